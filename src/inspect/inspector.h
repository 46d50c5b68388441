// The commands of quorvane-inspect, each in a file of its own (users.cc,
// upcoming.cc, runs.cc, report.cc, area.cc, check.cc, sample.cc) over what they share
// here: the BBS as quorvane reads it, the report's lines, and the words of
// quorvane's own command line.
#ifndef QUORVANE_INSPECT_INSPECTOR_H_
#define QUORVANE_INSPECT_INSPECTOR_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "bbsdata/records.h"
#include "common/cp437.h"
#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

inline constexpr int kInspectProblems = 1;
inline constexpr int kInspectUsage = 2;

class Inspector {
 public:
  explicit Inspector(Host* host) : host_(host) {}

  int Users(const std::vector<std::string>& args);
  int Area(const std::vector<std::string>& args);
  int Check(const std::vector<std::string>& args);
  int Upcoming(const std::vector<std::string>& args);
  int Runs(const std::vector<std::string>& args);
  int Report(const std::vector<std::string>& args);
  int Sample(const std::vector<std::string>& args);

 private:
  // Text of the BBS (code page 437) as UTF-8, control bytes as glyphs.
  void Out(const std::string& utf8) { host_->WriteOut(utf8); }
  void Line(const std::string& cp437) { Out(Cp437ToUtf8(cp437) + "\n"); }

  // The BBS directory as quorvane forms it from its first argument.
  void Load(const std::string& arg) {
    LoadBbsConfig(host_, BbsDirectory(arg), &config_, &constant_);
    paths_ = StoredDirectories(BbsDirectory(arg), config_);
  }
  void Problem(const std::string& text) {
    Line(text);
    ++problems_;
  }
  // Size of the file at path, or nullopt when it cannot be opened.
  std::optional<uint64_t> SizeOf(const std::string& path) {
    FileHandle file;
    if (FileHandle::TryOpen(host_, path, OpenMode::kReadOnly, &file) != 0) return std::nullopt;
    return file.Size();
  }
  void CheckUsers();
  // Every user at level as a night with that -E sees him today, a block
  // of the user files at a time: visit(record, user, days) with days 0 for
  // one whose RegoDate has come (tonight's run expires him), 1..within for
  // one whose RegoDate comes within that many days; others are passed over.
  void ForEachComing(uint16_t level, int32_t within,
                     const std::function<void(uint64_t, const uint8_t*, int32_t)>& visit);

  Host* host_;
  ConfigRecord config_;
  BbsPaths paths_;  // CONFIG.EZY's directories as the night uses them
  ConstantRecord constant_;
  uint64_t problems_ = 0;
};

struct RunHistory;
// The state of a run as runs and report word it, appended to *out in UTF-8:
// undone, undone in part, stopped, stopped STATUS (REASON), or done.
void AppendRunState(std::string* out, const RunHistory& run);

// A whole number of text from low to high, or a usage Error naming what.
uint32_t ParseNumber(const std::string& text, const char* what, uint32_t low, uint32_t high);

// The words of users and upcoming: BBSDIR, -E, -W, -D, and quorvane's own
// words, so that its command line can be pasted here as it stands.
struct RunWords {
  std::string dir;
  std::optional<uint16_t> only_level;
  uint16_t warn_days = 0;
  uint32_t look_ahead = 28;
};

RunWords ParseRunWords(const char* command, const std::vector<std::string>& args);

}  // namespace quorvane

#endif  // QUORVANE_INSPECT_INSPECTOR_H_
