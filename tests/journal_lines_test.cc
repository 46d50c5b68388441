// The journal's lines as every reader takes them: each line's check, one
// reader of a line's head, the same lines forward and backward whatever a
// cut, a tool or an editor left, and run ids that stay unique.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "driver/run.h"
#include "inspect/inspect.h"
#include "journal/fold.h"
#include "journal/history.h"
#include "journal/line_format.h"
#include "journal/log_lines.h"
#include "memory_host.h"
#include "test_support.h"

namespace qt {
namespace {

using quorvane::BackwardLines;
using quorvane::FileHandle;
using quorvane::ForwardLines;
using quorvane::OpenMode;

constexpr const char* kLog = "C:\\EZY\\USERS\\QUORVANE.LOG";
constexpr const char* kArchive = "C:\\EZY\\USERS\\QUORVANE.OLD";
constexpr const char* kLogKey = "C:/EZY/USERS/QUORVANE.LOG";
constexpr const char* kArchiveKey = "C:/EZY/USERS/QUORVANE.OLD";

// A line read, and where it starts.
struct LineRead {
  std::string line;
  uint64_t start;
  bool operator==(const LineRead&) const = default;
};

// The lines of bytes, read from the start and from the end (reversed to
// the file's order).
std::vector<LineRead> Forward(const std::string& bytes) {
  MemoryHost host;
  host.Put("C:\\F", B(bytes));
  FileHandle file = FileHandle::Open(&host, "C:\\F", OpenMode::kReadOnly);
  std::vector<LineRead> lines;
  ForwardLines reader(&file);
  for (std::string_view line; reader.Next(&line);) {
    lines.push_back({std::string(line), reader.start()});
  }
  return lines;
}
std::vector<LineRead> Backward(const std::string& bytes, uint64_t begin = 0) {
  MemoryHost host;
  host.Put("C:\\F", B(bytes));
  FileHandle file = FileHandle::Open(&host, "C:\\F", OpenMode::kReadOnly);
  std::vector<LineRead> lines;
  BackwardLines reader(&file, begin, bytes.size());
  std::string_view line;
  for (uint64_t start = 0; reader.Previous(&line, &start);) {
    lines.push_back({std::string(line), start});
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}
std::vector<std::string> TextsOf(const std::vector<LineRead>& lines) {
  std::vector<std::string> texts;
  for (const LineRead& read : lines) texts.push_back(read.line);
  return texts;
}

// The issue's cases and the line ends a SysOp's tools leave: forward and
// backward hand these lines, and no others.
TEST(JournalLinesTest, EveryLineEndATableOfFilesReadAlikeBothWays) {
  const std::string overlong(quorvane::kLongestLine + 1, 'x');
  const struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF, a torn last line", "A\r\nB\r\nTORN", {"A", "B"}},
      {"CR LF, a torn last line of one byte", "A\r\nB\r\nX", {"A", "B"}},
      {"a torn line between its CR and its LF", "A\r\nB\r", {"A"}},
      {"LF", "A\nB\nC\n", {"A", "B", "C"}},
      {"CR CR LF", "A\r\r\nB\r\r\n", {"A", "B"}},
      {"mixed", "A\nB\r\nC\r\r\nD\n", {"A", "B", "C", "D"}},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "A\r\nB\r\n",
       {"A", "B"}},
      {"a byte-order mark past the first line is a line's own",
       "A\r\n\xEF\xBB\xBF"
       "B\r\n",
       {"A",
        "\xEF\xBB\xBF"
        "B"}},
      {"a Ctrl-Z tail after the last line end", "A\r\nB\r\n\x1A", {"A", "B"}},
      {"a Ctrl-Z straight after the last line", "A\r\nB\x1A", {"A", "B"}},
      {"a Ctrl-Z tail, then a writer's line end and a line", "A\r\n\x1A\r\nB\r\n", {"A", "B"}},
      {"empty lines", "\r\n\nA\r\n\r\n", {"A"}},
      {"a line too long to be ours", "A\r\n" + overlong + "\r\nB\r\n", {"A", "B"}},
      {"a line too long at the start", overlong + "\nB\n", {"B"}},
      {"CR alone ends no line", "A\rB\rC\r", {}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextsOf(Forward(c.bytes)), c.lines);
    EXPECT_EQ(Backward(c.bytes), Forward(c.bytes));
  }
}

// Random files of lines, line ends of every form, torn tails, lines too
// long and blocks of NULs: both directions hand the same lines at the same
// offsets, and a jump to a line's start goes on from there.
TEST(JournalLinesTest, RandomFilesReadTheSameForwardAndBackward) {
  std::mt19937 random(47);
  const std::string ends[] = {"\r\n", "\n", "\r\r\n", "\r", "\x1A\r\n"};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int count = int(random() % 8);
    for (int i = 0; i < count; ++i) {
      const size_t size =
          random() % 9 == 0 ? quorvane::kLongestLine + random() % 40 : random() % 12;
      for (size_t b = 0; b < size; ++b) bytes += "ab \r\x1A\0"[random() % 6];
      bytes += ends[random() % 5];
    }
    if (random() % 2 == 0) bytes.resize(random() % (bytes.size() + 1));  // torn
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 200)));
    const std::vector<LineRead> forward = Forward(bytes);
    ASSERT_EQ(Backward(bytes), forward);
    // From a line's start: the lines before it, backward.
    if (!forward.empty()) {
      const LineRead& from = forward[random() % forward.size()];
      MemoryHost host;
      host.Put("C:\\F", B(bytes));
      FileHandle file = FileHandle::Open(&host, "C:\\F", OpenMode::kReadOnly);
      BackwardLines reader(&file, 0, bytes.size());
      ASSERT_TRUE(reader.JumpTo(from.start));
      std::vector<LineRead> before;
      std::string_view line;
      for (uint64_t start = 0; reader.Previous(&line, &start);)
        before.push_back({std::string(line), start});
      std::reverse(before.begin(), before.end());
      std::vector<LineRead> expected;
      for (const LineRead& read : forward) {
        if (read.start < from.start) expected.push_back(read);
      }
      EXPECT_EQ(before, expected);
    }
  }
}

// A line's check: a line of this version is believed whole and only
// whole; cut at any byte, one byte of it changed, or its check changed, no
// reader believes it: ParseLine and HeadOf, the one codec, alike. A line
// of the version before (no check) is read as it always was.
TEST(JournalLinesTest, ALineIsBelievedWholeOrNotAtAllByEveryReader) {
  const std::string rest =
      "R20261222102031-7 lowered covers=R20261221010000-3 record=4 area=3 msg=9 old=20 "
      "name=HUGO HOLM";
  // The check is the CRC-32 of zlib and ZIP (its check value).
  EXPECT_EQ(quorvane::LineCheck("1234", "56789"), 0xCBF43926u);
  const std::string line = quorvane::LineOf("2026-12-22 10:20:31", rest);
  const auto believed = [](const std::string& text) {
    const bool parsed = quorvane::ParseLine(text).has_value();
    EXPECT_EQ(quorvane::HeadOf(text).has_value(), parsed) << text;
    return parsed;
  };
  ASSERT_TRUE(believed(line));
  const std::optional<quorvane::LineHead> head = quorvane::HeadOf(line);
  EXPECT_TRUE(head->checked);
  EXPECT_EQ(head->owner, "R20261221010000-3");
  EXPECT_EQ(head->rest, rest);
  EXPECT_EQ(quorvane::UnescapeLogText(*quorvane::ParseLine(line)->values.name), "HUGO HOLM");
  for (size_t cut = 0; cut < line.size(); ++cut) {
    EXPECT_FALSE(believed(line.substr(0, cut))) << "cut at " << cut;
  }
  for (size_t at = 0; at < line.size(); ++at) {
    std::string edited = line;
    edited[at] = edited[at] == 'X' ? 'Y' : 'X';
    EXPECT_FALSE(believed(edited)) << "changed at " << at;
  }
  // The version before: no check, read as it was; a torn "#" no check.
  const std::string old = "2026-12-22 10:20:31 " + rest;
  EXPECT_TRUE(believed(old));
  EXPECT_FALSE(quorvane::HeadOf(old)->checked);
  EXPECT_FALSE(believed("2026-12-22 10:20:31 #1234 " + rest));
  // A stamp that is none, whatever follows: nothing, to both.
  EXPECT_FALSE(believed("2026-13-22 10:20:31 " + rest));
  EXPECT_FALSE(believed(quorvane::LineOf("2026-13-22 10:20:31", rest)));
}

// The runs a disk's journal and archive tell: read forward (every line of
// the archive, then of the journal, through one fold) and backward (the
// history, as runs and --undo read it), each run's id, start, how it ended
// and whom it lowered.
struct Told {
  std::string started;
  bool ended;
  std::vector<std::string> lowered;
  bool operator==(const Told&) const = default;
};
using ToldRuns = std::map<std::string, Told>;

Told TellOf(const quorvane::RunHistory& run) {
  Told told{run.started, run.ended, {}};
  for (const quorvane::LoggedUser& user : run.lowered) told.lowered.push_back(user.name);
  std::sort(told.lowered.begin(), told.lowered.end());
  return told;
}

quorvane::Journal MemoryJournal() {
  return quorvane::Journal{"C:\\EZY\\USERS\\", quorvane::BbsIdentity{1, 2, "/memory/C:/EZY/USERS"},
                           ""};
}

ToldRuns FoldOf(const std::vector<std::string>& lines) {
  quorvane::LogReader reader;
  for (const std::string& line : lines) reader.Take(line);
  ToldRuns runs;
  for (const quorvane::RunHistory& run : quorvane::HistoryOf(&reader)) runs[run.id] = TellOf(run);
  return runs;
}

ToldRuns ForwardRuns(const MemoryHost::Disk& disk) {
  MemoryHost host(disk);
  std::vector<std::string> lines;
  for (const char* path : {kArchive, kLog}) {
    FileHandle file;
    if (FileHandle::TryOpen(&host, path, OpenMode::kReadOnly, &file) != 0) continue;
    quorvane::ForEachLogLine(&file, [&](std::string_view line) { lines.emplace_back(line); });
  }
  return FoldOf(lines);
}

ToldRuns BackwardRuns(const MemoryHost::Disk& disk) {
  MemoryHost host(disk);
  ToldRuns runs;
  quorvane::ForEachRunNewestFirst(&host, MemoryJournal(), [&](const quorvane::RunHistory& run) {
    EXPECT_EQ(runs.count(run.id), 0u) << run.id << " told twice";
    runs[run.id] = TellOf(run);
  });
  return runs;
}

// The whole lines of a file's bytes as its writer wrote them (CR LF),
// those that end at or before cut.
std::vector<std::string> WholeLinesBefore(const Bytes& bytes, size_t cut) {
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos && end + 2 <= cut;
       at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}
std::vector<std::string> WholeLinesOf(const MemoryHost::Disk& disk, const char* key) {
  const auto it = disk.files.find(key);
  return it == disk.files.end() ? std::vector<std::string>{}
                                : WholeLinesBefore(it->second.current, SIZE_MAX);
}

const std::vector<std::string> kArgs3 = {"C:\\EZY", "-L10", "-E20", "-U3", "-S2"};

int Night(MemoryHost::Disk* disk, quorvane::LocalTime now,
          const std::vector<std::string>& args = kArgs3, std::string* out = nullptr) {
  MemoryHost host(*disk);
  host.now = now;
  const int status = quorvane::RunQuorvane(args, &host);
  *disk = host.disk;
  if (out != nullptr) *out = host.out + host.err;
  return status;
}

int InspectOn(const MemoryHost::Disk& disk, const std::vector<std::string>& args,
              std::string* out = nullptr) {
  MemoryHost host(disk);
  const int status = quorvane::RunInspect(args, &host);
  if (out != nullptr) *out = host.out + host.err;
  return status;
}

// A night on disk stopped by a power cut after its notices were posted and
// before its levels were written (every write since the last sync lost).
void CutBeforeTheLevels(MemoryHost::Disk* disk, quorvane::LocalTime now) {
  MemoryHost clean(*disk);
  clean.now = now;
  ASSERT_EQ(quorvane::RunQuorvane(kArgs3, &clean), 0) << clean.err;
  const auto write =
      std::find(clean.touched.begin(), clean.touched.end(), "write C:/EZY/USERS/USERS.BBS");
  ASSERT_NE(write, clean.touched.end());
  MemoryHost cut(*disk);
  cut.now = now;
  cut.cut_after = long(write - clean.touched.begin());
  quorvane::RunQuorvane(kArgs3, &cut);
  *disk = cut.Survivor([](const std::string&, long) { return false; });
}

// Quiet nights of one day from hour on, their lines as a night writes
// them, appended to the journal until it is past its bound. Their BBS
// directory is a long one (as it was typed), so that a few of them fill
// the journal: a cut's nights read few lines.
void QuietNightsInto(MemoryHost::Disk* disk, int day, int hour) {
  std::string dir = "C:\\EZY";
  while (dir.size() < 2000) dir += "\\A%20DIRECTORY%20AS%20TYPED";
  std::string quiet;
  for (int i = 0; quiet.size() < 70 * 1024; ++i) {
    char stamp[32], id[48];
    std::snprintf(stamp, sizeof stamp, "2026-12-%02d %02d:%02d:%02d", day, hour + i / 3600,
                  i / 60 % 60, i % 60);
    std::snprintf(id, sizeof id, "R202612%02d%02d%02d%02d-%d", day, hour + i / 3600, i / 60 % 60,
                  i % 60, i);
    const std::string at = std::string(stamp) + " " + id + " ";
    quiet += at + "start L=10 E=20 U=3 S=2 W=0 home=/memory/C:/EZY/USERS dir=" + dir + "\r\n" + at +
             "end lowered=0 done\r\n";
  }
  MemoryHost::FileData& log = disk->files[kLogKey];
  if (log.current.empty()) {
    quiet = "2026-12-01 00:00:00 - journal home=/memory/C:/EZY/USERS\r\n" + quiet;
  }
  const std::string sealed = SealedLines(quiet);
  log.current.insert(log.current.end(), sealed.begin(), sealed.end());
  log.durable = log.current;
}

// A BBS whose archive holds quiet nights, then a night that lowered three
// users with blanks in their names, stopped before its levels and finished
// by the next night's redo (a line for each user), then quiet nights
// again; whose journal holds the night that rotated them there, which
// lowered a fourth user the same way. The two nights' ids.
std::string LastStartOf(const MemoryHost::Disk& disk) {
  std::string id;
  for (const std::string& line : WholeLinesOf(disk, kLogKey)) {
    const std::optional<quorvane::LineHead> head = quorvane::HeadOf(line);
    if (head && head->kind == quorvane::LineKind::kStart) id = std::string(head->id);
  }
  return id;
}
MemoryHost::Disk AnArchiveAndAJournal(std::string* first_id, std::string* second_id) {
  BbsTree tree(47);
  tree.Write({{"ANNA MARIA BERG", 20, kLongAgo},
              {"HUGO HOLM", 20, kLongAgo},
              {"KEPT AT THIRTY", 30, kLongAgo},
              {"OLE O OLSEN", 20, kLongAgo},
              {"DAG DUE LATER", 20, RegoWord(2026, 12, 21)}});
  tree.WriteTemplate("Dear @FIRSTNAME@.\r\n");
  MemoryHost::Disk disk;
  disk.Load(tree.root());
  QuietNightsInto(&disk, 19, 1);
  CutBeforeTheLevels(&disk, {2026, 12, 20, 1, 0, 0});
  *first_id = LastStartOf(disk);
  EXPECT_EQ(Night(&disk, {2026, 12, 20, 1, 30, 0}), 0);  // rotates, and redoes the first
  QuietNightsInto(&disk, 20, 2);
  // Rotates, and is stopped before the level of DAG DUE LATER, which the
  // next night writes.
  CutBeforeTheLevels(&disk, {2026, 12, 21, 1, 0, 0});
  *second_id = LastStartOf(disk);
  EXPECT_EQ(Night(&disk, {2026, 12, 21, 1, 30, 0}), 0);
  EXPECT_NE(disk.files.count(kArchiveKey), 0u);
  return disk;
}

// Cut the journal or the archive at every byte of its last line and of a
// line inside it, and at every 4 KiB page boundary: forward and backward
// read the same runs and users as the whole lines before the cut, the torn
// line believed by neither; the nights after (each starting its own line
// after the torn one), runs, users and an undo of the night whose line was
// torn agree with them: it puts back exactly the users the journal says
// it lowered, by their whole names.
// The sweep in four slices that run side by side: the journal or the
// archive, cut in its last line and its pages, or inside.
class CutSweepTest : public testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(CutSweepTest, ACutAtAnyByteCostsOnlyTheLineItTore) {
  const auto [of_archive, inside_only] = GetParam();
  std::string first_id, second_id;
  const MemoryHost::Disk whole = AnArchiveAndAJournal(&first_id, &second_id);
  // The undo is of the night whose line the cut tears.
  const std::string undone_id = of_archive ? first_id : second_id;
  ASSERT_FALSE(HasFailure());
  const std::set<std::string> names = {"ANNA MARIA BERG", "HUGO HOLM", "OLE O OLSEN",
                                       "DAG DUE LATER"};
  size_t cuts = 0, undos_that_restored = 0;
  {
    const char* const key = of_archive ? kArchiveKey : kLogKey;
    const Bytes& bytes = whole.files.at(key).current;
    const std::string text(bytes.begin(), bytes.end());
    // The last line, a line inside (a user's line: a name to tear), the
    // pages.
    std::set<size_t> at;
    const size_t last = text.rfind("\r\n", text.size() - 3) + 2;
    for (size_t i = last; i <= text.size() && !inside_only; ++i) at.insert(i);
    // A redo's line of a user: HUGO HOLM's in the archive, DAG DUE
    // LATER's in the journal.
    const size_t inside = std::string(key) == kLogKey
                              ? text.find(" lowered covers=")
                              : text.find("name=HUGO HOLM\r\n", text.find(" lowered covers="));
    ASSERT_NE(inside, std::string::npos) << UnsealedText(text);
    const size_t from = text.rfind("\r\n", inside) + 2, to = text.find("\r\n", inside) + 2;
    for (size_t i = from; i <= to && inside_only; ++i) at.insert(i);
    for (size_t i = 4096; i < text.size() && !inside_only; i += 4096) at.insert(i);
    for (const size_t cut : at) {
      SCOPED_TRACE(std::string(key) + " cut at " + std::to_string(cut));
      ++cuts;
      MemoryHost::Disk disk = whole;
      Bytes& file = disk.files[key].current;
      file.resize(cut);
      disk.files[key].durable = file;
      std::vector<std::string> lines = key == std::string(kArchiveKey)
                                           ? WholeLinesBefore(bytes, cut)
                                           : WholeLinesOf(whole, kArchiveKey);
      for (const std::string& line : key == std::string(kLogKey) ? WholeLinesBefore(bytes, cut)
                                                                 : WholeLinesOf(whole, kLogKey)) {
        lines.push_back(line);
      }
      const ToldRuns expected = FoldOf(lines);
      ASSERT_EQ(ForwardRuns(disk), expected);
      ASSERT_EQ(BackwardRuns(disk), expected);
      // The nights after, runs, users and an undo; after a cut of the
      // archive, the night rotates, appending to it after the torn line.
      if (key == std::string(kArchiveKey)) QuietNightsInto(&disk, 21, 2);
      ASSERT_EQ(Night(&disk, {2026, 12, 22, 1, 0, 0}), 0);
      const ToldRuns after = ForwardRuns(disk);
      ASSERT_EQ(BackwardRuns(disk), after);
      for (const auto& [id, told] : after) {
        for (const std::string& name : told.lowered) EXPECT_EQ(names.count(name), 1u) << name;
        const auto was = expected.find(id);
        if (was != expected.end() && was->second.ended) {
          EXPECT_EQ(told, was->second) << id;
        }
      }
      std::string listed;
      ASSERT_EQ(InspectOn(disk, {"runs", "C:\\EZY"}, &listed), 0) << listed;
      for (const auto& [id, told] : after) {
        EXPECT_NE(listed.find(id + " "), std::string::npos) << id << "\n" << listed;
      }
      std::string users;
      EXPECT_EQ(InspectOn(disk, {"users", "C:\\EZY"}, &users), 0) << users;
      std::string undo;
      const int undone =
          Night(&disk, {2026, 12, 23, 1, 0, 0}, {"C:\\EZY", "--undo", undone_id}, &undo);
      const auto first = after.find(undone_id);
      if (first == after.end()) {
        EXPECT_EQ(undone, 1) << undo;
        continue;
      }
      EXPECT_EQ(undone, 0) << undo;
      undos_that_restored += first->second.lowered.empty() ? 0 : 1;
      // Exactly the users the journal says the night lowered are back.
      TempDir dir;
      disk.Store(dir.path());
      const Bytes users_file = ReadFile(dir.path() + "/EZY/USERS/USERS.BBS");
      for (size_t r = 0; r * 128 < users_file.size(); ++r) {
        const std::string name = Counted(users_file, r * 128);
        const bool lowered =
            std::count(first->second.lowered.begin(), first->second.lowered.end(), name) != 0;
        if (name == "KEPT AT THIRTY") continue;
        EXPECT_EQ(U16(users_file, r * 128 + 88), lowered ? 20 : 10) << name;
      }
      if (HasFailure()) return;
    }
  }
  // Most cuts leave the night's users to put back: the undo is tried.
  EXPECT_GT(undos_that_restored, cuts / 2);
  std::printf("cuts: %zu, undos that restored: %zu\n", cuts, undos_that_restored);
}

INSTANTIATE_TEST_SUITE_P(Slices, CutSweepTest, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "Archive" : "Journal") +
                                  (std::get<1>(info.param) ? "Inside" : "LastLineAndPages");
                         });

// Three nights in one second, all process 4242, the second a long one
// (its journal lines far past 16 KiB) and, in the second case, rotating a
// journal grown past its bound: three ids, three runs listed, each run's
// users its own.
TEST(JournalLinesTest, SameSecondRunsOfOneProcessHaveTheirOwnIdsAcrossALongNight) {
  for (const bool rotating : {false, true}) {
    SCOPED_TRACE(rotating ? "the second night rotates" : "no rotation");
    BbsTree tree(48);
    std::vector<User> users;
    for (int i = 0; i < 300; ++i)
      users.push_back({"USER NUMBER " + std::to_string(i), 20, kLongAgo});
    tree.Write(users);
    tree.WriteTemplate("x\r\n");
    MemoryHost::Disk disk;
    disk.Load(tree.root());
    const quorvane::LocalTime second{2026, 12, 22, 3, 4, 5};
    const auto raise_all = [&] {
      Bytes& file = disk.files["C:/EZY/USERS/USERS.BBS"].current;
      for (size_t r = 0; r * 128 < file.size(); ++r) file[r * 128 + 88] = 20;
      disk.files["C:/EZY/USERS/USERS.BBS"].durable = file;
    };
    // Each night lowers all 300, then they are raised again. Rotating, the
    // journal holds older nights almost up to its bound, so that the first
    // night takes it past it and the second rotates it, and the third
    // again.
    if (rotating) {
      std::string old;
      for (int i = 0; old.size() < 50 * 1024; ++i) {
        const std::string at = "2026-12-01 01:00:00 R20261201010000-" + std::to_string(i) + " ";
        old += at + "start L=10 E=20 U=3 S=2 W=0 dir=C:\\EZY\\\r\n" + at + "end lowered=0 done\r\n";
      }
      MemoryHost put(disk);
      put.Put(kLog,
              B(SealedLines("2026-12-01 00:00:00 - journal home=/memory/C:/EZY/USERS\r\n" + old)));
      disk = put.disk;
    }
    const auto archive_size = [&] {
      const auto it = disk.files.find(kArchiveKey);
      return it == disk.files.end() ? size_t(0) : it->second.current.size();
    };
    ASSERT_EQ(Night(&disk, second), 0);
    EXPECT_EQ(archive_size(), 0u);
    raise_all();
    ASSERT_EQ(Night(&disk, second), 0);  // a long night
    const size_t archived = archive_size();
    EXPECT_EQ(archived > 0, rotating);
    raise_all();
    ASSERT_EQ(Night(&disk, second), 0);
    EXPECT_EQ(archive_size() > archived, false);  // the nights of this second stay
    std::vector<std::string> ids;
    for (const std::string& line : WholeLinesOf(disk, kLogKey)) {
      const std::optional<quorvane::LineHead> head = quorvane::HeadOf(line);
      if (head && head->kind == quorvane::LineKind::kStart &&
          head->stamp.starts_with("2026-12-22")) {
        ids.emplace_back(head->id);
      }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"R20261222030405-4242", "R20261222030405-4242-2",
                                             "R20261222030405-4242-3"}));
    const ToldRuns runs = BackwardRuns(disk);
    ASSERT_EQ(runs, ForwardRuns(disk));
    ASSERT_EQ(runs.count("R20261222030405-4242"), 1u);
    EXPECT_EQ(runs.at("R20261222030405-4242").lowered.size(), 300u);
    EXPECT_EQ(runs.at("R20261222030405-4242-2").lowered.size(), 300u);
    EXPECT_EQ(runs.at("R20261222030405-4242-3").lowered.size(), 300u);
  }
}

// A clock set back: the journal's newest line is stamped later than now,
// and a run of this very second and process lies in the archive (its
// journal rotated since): the journal and the archive are read whole, and
// the new run takes the next free id.
TEST(JournalLinesTest, AClockSetBackStillGivesARunAnIdOfItsOwn) {
  BbsTree tree(50);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  MemoryHost::Disk disk;
  disk.Load(tree.root());
  const std::string head = "2026-12-01 00:00:00 - journal home=/memory/C:/EZY/USERS\r\n";
  const std::string at = "2026-12-22 03:04:05 R20261222030405-4242 ";
  MemoryHost put(disk);
  put.Put(kArchive, B(SealedLines(head + at + "start L=10 E=20 U=3 S=2 W=0 dir=C:\\EZY\\\r\n" + at +
                                  "end lowered=0 done\r\n")));
  put.Put(kLog, B(SealedLines("2026-12-22 04:00:00 - journal home=/memory/C:/EZY/USERS\r\n"
                              "2026-12-22 04:00:00 R20261222040000-9 start L=10 E=20 U=3 S=2 W=0 "
                              "dir=C:\\EZY\\\r\n"
                              "2026-12-22 04:00:00 R20261222040000-9 end lowered=0 done\r\n")));
  disk = put.disk;
  ASSERT_EQ(Night(&disk, {2026, 12, 22, 3, 4, 5}), 0);
  std::string id;
  for (const std::string& line : WholeLinesOf(disk, kLogKey)) {
    const std::optional<quorvane::LineHead> head_of = quorvane::HeadOf(line);
    if (head_of && head_of->kind == quorvane::LineKind::kStart) id = std::string(head_of->id);
  }
  EXPECT_EQ(id, "R20261222030405-4242-2");
}

// A BBS of two due users (ALPHA ONE, BRAVO TWO) and one not due, its
// night cut before the levels (CutBeforeTheLevels).
void TwoDueCutBeforeTheLevels(uint32_t seed, MemoryHost::Disk* stopped) {
  BbsTree tree(seed);
  tree.Write({{"ALPHA ONE", 20, kLongAgo},
              {"BRAVO TWO", 20, kLongAgo},
              {"LATER", 20, RegoWord(2030, 1, 1)}});
  tree.WriteTemplate("x\r\n");
  stopped->Load(tree.root());
  CutBeforeTheLevels(stopped, {2026, 12, 22, 10, 20, 31});
}

// A night stopped by a power cut after its notices were posted and before
// its levels were written, its journal then converted by a SysOp's tool:
// the next night reads it and finishes the night, each user lowered once
// with one notice. A journal whose lines end in CR alone, or in UTF-16,
// is said unreadable (on standard error and by quorvane-inspect check),
// and the night stops with nothing changed.
TEST(JournalLinesTest, AJournalConvertedByATransferOrAnEditorIsReadOrSaidUnreadable) {
  MemoryHost::Disk stopped;
  ASSERT_NO_FATAL_FAILURE(TwoDueCutBeforeTheLevels(49, &stopped));
  const Bytes journal = stopped.files.at(kLogKey).current;
  const std::string text(journal.begin(), journal.end());
  ASSERT_NE(text.find(" notice "), std::string::npos);
  const auto replace_ends = [&](const std::string& end) {
    std::string converted;
    for (const std::string& line : WholeLinesBefore(journal, SIZE_MAX)) converted += line + end;
    return converted;
  };
  std::string mixed;
  {
    int i = 0;
    const char* const ends[] = {"\n", "\r\n", "\r\r\n"};
    for (const std::string& line : WholeLinesBefore(journal, SIZE_MAX))
      mixed += line + ends[i++ % 3];
  }
  const struct Case {
    const char* what;
    std::string bytes;
    bool readable;
  } cases[] = {
      {"as written", text, true},
      {"LF", replace_ends("\n"), true},
      {"CR CR LF", replace_ends("\r\r\n"), true},
      {"mixed", mixed, true},
      {"a byte-order mark", "\xEF\xBB\xBF" + text, true},
      {"a Ctrl-Z tail", text + "\x1A", true},
      {"CR alone", replace_ends("\r"), false},
      {"UTF-16",
       [&] {
         std::string wide;
         for (const char c : text) wide += std::string(1, c) + '\0';
         return wide;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost::Disk disk = stopped;
    disk.files[kLogKey].current = disk.files[kLogKey].durable = B(c.bytes);
    std::string said;
    const int status = Night(&disk, {2026, 12, 23, 1, 0, 0}, kArgs3, &said);
    std::string checked;
    const int check = InspectOn(disk, {"check", "C:\\EZY"}, &checked);
    if (!c.readable) {
      EXPECT_EQ(status, 1) << said;
      EXPECT_NE(said.find("QUORVANE.LOG cannot be read"), std::string::npos) << said;
      EXPECT_EQ(disk.files.at(kLogKey).current, B(c.bytes)) << "the journal was changed";
      EXPECT_EQ(disk.files.at("C:/EZY/USERS/USERS.BBS").current,
                stopped.files.at("C:/EZY/USERS/USERS.BBS").current);
      EXPECT_NE(check, 0) << checked;
      EXPECT_NE(checked.find("QUORVANE.LOG: cannot be read"), std::string::npos) << checked;
      continue;
    }
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(checked.find("cannot be read"), std::string::npos) << checked;
    TempDir dir;
    disk.Store(dir.path());
    ExpectExactlyOnce(dir.path(), Expected{{"ALPHA ONE", "BRAVO TWO"}, {}});
  }
  // An archive so converted: the same, told of the archive.
  MemoryHost::Disk disk = stopped;
  disk.files[kArchiveKey] =
      MemoryHost::FileData{B(replace_ends("\r")), B(replace_ends("\r")), {}, true};
  std::string said, checked;
  EXPECT_EQ(Night(&disk, {2026, 12, 23, 1, 0, 0}, kArgs3, &said), 1) << said;
  EXPECT_NE(said.find("QUORVANE.OLD cannot be read"), std::string::npos) << said;
  EXPECT_EQ(disk.files.at(kLogKey).current, journal);
  EXPECT_NE(InspectOn(disk, {"check", "C:\\EZY"}, &checked), 0) << checked;
  EXPECT_NE(checked.find("QUORVANE.OLD: cannot be read"), std::string::npos) << checked;
}

// A lone CR that ends no line costs only the line it stands in: a stray
// CR typed into a line, or a line whose LF a power cut lost, the page
// after it left zeros (as a file system may after a cut). Neither is a
// journal converted to CR line ends, and neither stops the nights: the
// next night finishes the stopped one, each user lowered once with one
// notice, and quorvane-inspect check finds the journal readable.
TEST(JournalLinesTest, AStrayCrCostsOnlyItsLine) {
  MemoryHost::Disk stopped;
  ASSERT_NO_FATAL_FAILURE(TwoDueCutBeforeTheLevels(52, &stopped));
  const Bytes journal = stopped.files.at(kLogKey).current;
  const std::string text(journal.begin(), journal.end());
  const std::vector<std::string> lines = WholeLinesBefore(journal, SIZE_MAX);
  ASSERT_GE(lines.size(), 4u);
  std::string stray_in_journal_line;
  for (size_t i = 0; i < lines.size(); ++i) {
    stray_in_journal_line +=
        i == 0 ? lines[i].substr(0, 30) + "\r" + lines[i].substr(30) : lines[i];
    stray_in_journal_line += "\r\n";
  }
  // The posted line a power cut took, but for its LF, and the rest of its
  // page zeros.
  std::string unsynced = SealedLines(lines[2].substr(0, 20) + lines[2].substr(30, 21) +
                                     " posted area=3 at=0 first=1 count=2\r\n");
  unsynced.resize(unsynced.size() - 2);
  const std::string zeros(4096 - (text.size() + unsynced.size() + 1) % 4096, '\0');
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a stray CR inside the journal line", stray_in_journal_line},
      {"a line's LF lost, a page of zeros after it", text + unsynced + "\r" + zeros},
      {"a CR alone at the very end", text + "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost::Disk disk = stopped;
    disk.files[kLogKey].current = disk.files[kLogKey].durable = B(c.bytes);
    std::string checked;
    InspectOn(disk, {"check", "C:\\EZY"}, &checked);
    EXPECT_EQ(checked.find("cannot be read"), std::string::npos) << checked;
    std::string said;
    ASSERT_EQ(Night(&disk, {2026, 12, 23, 1, 0, 0}, kArgs3, &said), 0) << said;
    EXPECT_EQ(Night(&disk, {2026, 12, 24, 1, 0, 0}, kArgs3, &said), 0) << said;
    TempDir dir;
    disk.Store(dir.path());
    ExpectExactlyOnce(dir.path(), Expected{{"ALPHA ONE", "BRAVO TWO"}, {}});
  }
}

}  // namespace
}  // namespace qt
