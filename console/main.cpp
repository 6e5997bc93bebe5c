// The Velvanet console program.
#include "console/ui/ConsoleApp.h"
#include "platform/HeapTuning.h"

int main(int argc, char** argv) {
  StartWithoutHeapThreadCaches(argv);
  return vvconsole::RunConsole(argc, argv);
}
