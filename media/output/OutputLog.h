#pragma once
// Log lines about one stream output: each begins with "output <id>: ".
#include <string>

#include "core/Log.h"

// The beginning of every log line about that output, for texts built whole
// (the ones written through a repeat gate).
std::string OutputLogPrefix(int outputId);

// level: LOG_ERROR, LOG_WARN, LOG_INFO or LOG_DEBUG; format and what follows
// make the rest of the line.
void LogOutput(int level, int outputId, const char* format, ...) __attribute__((format(printf, 3, 4)));
