// The run log reader, from any bytes: no crash, what it keeps holds together,
// and a line we write for a name of any bytes reads back as that name.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "journal/journal.h"
#include "journal/line_format.h"
#include "journal/reader.h"
#include "journal/runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // MemoryHost identifies every directory as device 1, inode 2, and serves
  // the same bytes at every path: the journal, its archive, and the logs
  // of the version before.
  const Journal ours{"C:\\EZY\\USERS\\", BbsIdentity{1, 2, "/bbs"}, ""};
  {
    MemoryHost host(bytes);
    const RunLogState state = ReadRunLog(&host, ours, 0);
    std::set<std::string> ids;
    for (const PendingRun& run : state.pending) {
      FUZZ_CHECK(!run.users.empty());
      FUZZ_CHECK(ids.insert(run.id).second);
      FUZZ_CHECK(run.started.size() == 19);
    }
  }
  // The fuzz bytes as a name, after whatever the log held before (its torn
  // last line ended first, as the writer does), in a run of an id those
  // bytes do not hold: no two runs have one id (the start's second and
  // the process), so the bytes may not speak for this run.
  const std::string name = bytes.substr(0, 35);
  std::string id;
  for (long pid = 77;; ++pid) {
    id = "R20261222102031-" + std::to_string(pid);
    if (bytes.find(id) == std::string::npos) break;
  }
  const std::string stamp = "2026-12-22 10:20:31 " + id + " ";
  std::string log = bytes;
  if (log.size() < 2 || log.compare(log.size() - 2, 2, "\r\n") != 0) log += "\r\n";
  log += stamp + "start L=10 E=20 U=3 S=2 W=0 bbs=1:2 home=/bbs dir=C:\\EZY\\\r\n";
  for (const char* record : {"4", "5"}) {
    log += stamp + "notice record=" + record +
           " old=20 new=10 area=3 at=0 name=" + EscapeLogText(name) + "\r\n";
  }
  log += stamp + "lowered record=4 area=3 msg=1 name=" + EscapeLogText(name) + "\r\n";
  MemoryHost host(log);
  const RunLogState state = ReadRunLog(&host, ours, 0);
  bool found = false;
  for (const PendingRun& run : state.pending) {
    if (run.id != id) continue;
    found = true;
    FUZZ_CHECK(run.users.size() == 1);
    FUZZ_CHECK(run.users[0].name == name && run.users[0].done);
    FUZZ_CHECK(run.users[0].record == 4 && run.users[0].new_level == 10);
  }
  FUZZ_CHECK(found);
  // Record 5's intent is still open; record 4's is done.
  size_t open = 0;
  for (const OpenIntent& intent : state.open) {
    if (intent.run != id) continue;
    ++open;
    FUZZ_CHECK(intent.record == 5 && intent.name == name && intent.old_level == 20);
  }
  FUZZ_CHECK(open == 1);
  return 0;
}
