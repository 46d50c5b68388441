// quorvane-inspect sample: a small BBS to try things on.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "common/file_handle.h"
#include "host/error.h"
#include "inspect/inspector.h"
#include "inspect/sample_bbs.h"

namespace quorvane {

// Reads all the words first, then looks for a BBS already in the folder, and only then writes, so
// a usage Error leaves no files behind.
int Inspector::Sample(const std::vector<std::string>& args) {
  std::string dir;
  uint32_t users = 12;
  for (size_t i = 0; i < args.size(); ++i) {
    // A --users that ends the line has no value to take: it fails this test and, starting with a
    // dash, the folder test too, so it ends in the usage Error. Given twice, the last count holds.
    if (args[i] == "--users" && i + 1 < args.size()) {
      users = ParseNumber(args[++i], "user count", 1, 10000000);
    } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
      dir = args[i];
    } else {
      throw Error::Usage("sample: unexpected argument " + args[i]);
    }
  }
  if (dir.empty()) throw Error::Usage("sample: no DIR given");
  FileHandle existing;
  // 0 means the file opened, so a configuration is there already; this has to come before
  // WriteSampleBbs.
  if (FileHandle::TryOpen(host_, dir + "/EZY/CONFIG.EZY", OpenMode::kReadOnly, &existing) == 0) {
    // The command line is right: the folder is not one to write in.
    Fatal("sample: " + dir + " holds a BBS already: name a folder without one");
  }
  const SampleSummary summary = WriteSampleBbs(host_, dir, users, host_->Now());
  Out("Wrote a sample BBS of " + std::to_string(summary.users) + " users under " + dir + "; " +
      std::to_string(summary.due) + " of them are due at level 20.\n");
  Out("Try it:\n");
  Out("  export QUORVANE_DRIVE_C=" + dir + "\n");
  // Four backslashes here print as two, which a POSIX shell reads as one: quorvane gets C:\EZY.
  Out("  cd " + dir + " && quorvane C:\\\\EZY -L10 -E20 -U2 -S1\n");
  return 0;
}

}  // namespace quorvane
