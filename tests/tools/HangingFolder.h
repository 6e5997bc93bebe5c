#pragma once
// A folder that hangs on request like a network folder whose server stopped
// answering: a FUSE file system (the vv_hangfs helper, a child process)
// mounted over a scratch folder passes everything through, and while hung
// every write and every stat of a file in it waits until it is released.
#include <sys/types.h>

#include <string>

#include "tests/tools/TestUtil.h"

namespace vvtest {

class HangingFolder {
 public:
  // Mounts at once; Mounted() tells whether that worked.
  HangingFolder();
  // Releases what hangs, unmounts and ends the helper.
  ~HangingFolder();
  HangingFolder(const HangingFolder&) = delete;
  HangingFolder& operator=(const HangingFolder&) = delete;

  // Why the folder cannot be had here ("" when it can): no FUSE device, no
  // helper built (libfuse3 missing), or the mount refused.
  static std::string Unavailable();

  bool Mounted() const { return mounted; }
  // The mounted folder.
  const std::string& path() const { return mountPoint; }
  // The folder behind it, which never hangs.
  std::string backingPath() const { return dir.file("backing"); }
  // From now on writes and stats wait (true) or go on (false).
  void Hang(bool on);

 private:
  TempDir dir{"vvhang"};
  std::string mountPoint;
  pid_t pid = -1;
  bool mounted = false;
};

}  // namespace vvtest
