#include "media/output/OutputLog.h"

#include <cstdarg>
#include <cstdio>

std::string OutputLogPrefix(int outputId) { return "output " + std::to_string(outputId) + ": "; }

void LogOutput(int level, int outputId, const char* format, ...) {
  // As long as the log's own line: the prefix and the rest are cut where a
  // line written in one piece would have been.
  char rest[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(rest, sizeof(rest), format, args);
  va_end(args);
  Log(level, "%s%s", OutputLogPrefix(outputId).c_str(), rest);
}
