// The history of any bytes, as the journal and as its archive at once, the
// archive read backwards: no crash, no run handed twice, every stamp a
// whole one.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "journal/runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // MemoryHost identifies every directory as device 1, inode 2, and serves
  // the same bytes at every path.
  const Journal ours{"C:\\EZY\\USERS\\", BbsIdentity{1, 2, "/bbs"}, ""};
  MemoryHost host(bytes);
  std::set<std::string> handed;
  ForEachRunNewestFirst(&host, ours, [&](const RunHistory& run) {
    FUZZ_CHECK(handed.insert(run.id).second);
    FUZZ_CHECK(run.started.size() == 19);
  });
  return 0;
}
