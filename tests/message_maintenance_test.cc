// The SysOp's message maintenance between two nights (a purge of the
// notice or the SysOp area, the headers and texts moved down and numbered
// anew, MSGFAST.BBS and MSGCOUNT.BBS rebuilt) never has a message posted
// twice nor a user left out: our messages are known by what their headers
// hold, wherever the purge moved them; every message a night takes as
// posted is in all three indexes; and the names a SysOp message lists are
// read back as its name lines wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "compose/sysop_messages.h"
#include "host/system_errors.h"
#include "journal/line_format.h"
#include "msgbase/message_base.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

const std::vector<std::string> kAliceBobDave = {"ALICE", "BOB", "DAVE"};

std::unique_ptr<BbsTree> TreeOf(const std::vector<std::string>& due) {
  auto tree = std::make_unique<BbsTree>(47);
  std::vector<User> users;
  for (const std::string& name : due) users.push_back({name, 20, kLongAgo});
  users.push_back({"LATER", 20, RegoWord(2030, 1, 1)});
  tree->Write(users);
  tree->WriteTemplate("Dear @FIRSTNAME@, you are at level @SECURITY@ now.\r\n");
  PostForeignMessages(tree->root(), {3, 2});
  return tree;
}

// A night (or an undo) of tree on the test host, at hour of the night's day.
int NightAt(const BbsTree& tree, int hour, const std::vector<std::string>& args = kArgs,
            std::string* out = nullptr) {
  TestHost host(tree.root());
  host.now.hour = hour;
  const int status = RunInProcess(tree, &host, args);
  if (out != nullptr) *out = host.out + host.err;
  return status;
}

// The night of tree stopped by an I/O error at its nth write of a level.
void StopAtLevelWrite(const BbsTree& tree, int nth) {
  TestHost host(tree.root());
  host.now.hour = 9;
  FaultHost faults(&host);
  faults.error = quorvane::kIoError;
  int seen = 0;
  faults.before = [&](long n, const std::string& kind, std::string_view path) {
    if (kind == "write" && path.ends_with("\\USERS.BBS") && ++seen == nth) faults.fail_at = n;
  };
  ASSERT_EQ(RunInProcess(tree, &faults, kArgs), quorvane::kIoError) << host.out;
}

// The journal's lines, each split at its blanks: date, time, run, kind, fields.
std::vector<std::vector<std::string>> JournalLines(const BbsTree& tree) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream journal(ReadText(tree.journal_path()));
  for (std::string line; std::getline(journal, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    lines.push_back(words);
  }
  return lines;
}

// The journal without its lines of kinds: what a damaged journal or a
// power cut that took them leaves.
void DropJournalLines(const BbsTree& tree, const std::vector<std::string>& kinds) {
  std::istringstream journal(ReadText(tree.journal_path()));
  std::string kept;
  for (std::string line; std::getline(journal, line);) {
    std::string_view whole(line);
    if (whole.ends_with('\r')) whole.remove_suffix(1);
    const std::optional<quorvane::LineHead> head = quorvane::HeadOf(whole);
    const std::string kind = head ? std::string(head->word) : std::string();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kept += line + "\n";
  }
  WriteText(tree.journal_path(), kept);
}

uint16_t LevelOf(const BbsTree& tree, size_t record) {
  return U16(ReadFile(tree.users_path()), record * 128 + 88);
}

// A night killed while it writes its levels (ALICE's written, BOB's and
// DAVE's not), then a purge of the notice area that removes a message
// before the notices: the next night knows each notice by what it holds
// and settles every user once (nobody noticed twice, nobody's intent
// dropped), each named in one summary; the nights after change nothing;
// and an undo of the stopped night finds all three.
TEST(MessageMaintenanceTest, APurgeOfTheNoticeAreaAfterAStopLeavesEachUserSettledOnce) {
  auto tree = TreeOf(kAliceBobDave);
  StopAtLevelWrite(*tree, 2);
  ASSERT_EQ(LevelOf(*tree, 0), 10);
  ASSERT_EQ(LevelOf(*tree, 1), 20);
  const std::string stopped = LastRunId(*tree);
  PurgeMessages(tree->root(), Purge::kNoticesBefore);
  int hour = 10;
  ExpectTheNightsAfter(tree->root(), Expected{kAliceBobDave, {}},
                       [&] { return NightAt(*tree, hour++); });
  for (const auto& line : JournalLines(*tree)) {
    if (line.size() > 3 && line[3] == "dropped") ADD_FAILURE() << "an intent dropped";
  }
  std::string out;
  EXPECT_EQ(NightAt(*tree, 20, {"C:\\EZY", "--undo", stopped}, &out), 0);
  for (size_t record = 0; record < 3; ++record) EXPECT_EQ(LevelOf(*tree, record), 20) << out;
}

// A night whose clock is stepped back a few seconds, or an hour, each time
// it has made an intent durable (a time server setting a fast clock right,
// the hour a summer time ends), stopped while it writes its levels
// (ALICE's written) or once its summary is posted (the work file cannot be
// erased): its notices are stamped before its start, its summary before
// its intent. The next night finds each one all the same and settles every
// user once, nobody noticed twice, the summary posted once; an undo of the
// stopped night then finds every notice and puts all three back.
TEST(MessageMaintenanceTest, MessagesStampedBeforeTheirIntentsAreFoundAllTheSame) {
  for (const int back : {4, 3600}) {
    for (const bool at_the_levels : {true, false}) {
      SCOPED_TRACE(std::to_string(back) + (at_the_levels ? " at the levels" : " at the erase"));
      auto tree = TreeOf(kAliceBobDave);
      TestHost host(tree->root());
      host.now.hour = 9;
      FaultHost faults(&host);
      faults.error = quorvane::kIoError;
      int levels = 0;
      faults.before = [&](long n, const std::string& kind, std::string_view path) {
        if (kind == "sync" && path.ends_with("QUORVANE.LOG")) {
          const quorvane::LocalTime was = host.now;
          host.now = quorvane::LocalTime{was.year,
                                         was.month,
                                         was.day,
                                         was.hour - back / 3600,
                                         was.minute - back % 3600 / 60,
                                         was.second - back % 60};
        }
        if (at_the_levels ? kind == "write" && path.ends_with("\\USERS.BBS") && ++levels == 2
                          : kind == "erase" && path.ends_with("SYSOPMSG.TXT")) {
          faults.fail_at = n;
        }
      };
      ASSERT_NE(RunInProcess(*tree, &faults, kArgs), 0) << host.out;
      ASSERT_EQ(LevelOf(*tree, 0), 10);
      ASSERT_EQ(LevelOf(*tree, 1), at_the_levels ? 20 : 10);
      const std::string stopped = LastRunId(*tree);
      int hour = 10;
      ExpectTheNightsAfter(tree->root(), Expected{kAliceBobDave, {}},
                           [&] { return NightAt(*tree, hour++); });
      std::string out;
      EXPECT_EQ(NightAt(*tree, 20, {"C:\\EZY", "--undo", stopped}, &out), 0);
      for (size_t record = 0; record < 3; ++record) EXPECT_EQ(LevelOf(*tree, record), 20) << out;
    }
  }
}

// A night, a purge of the notice area that moves every notice down and
// numbers it anew, then an undo: every user is put back (his notice found
// by what it holds, not at the number the journal names), once; a second
// undo finds the run undone.
TEST(MessageMaintenanceTest, AnUndoAfterAPurgeRestoresEveryUser) {
  auto tree = TreeOf(kAliceBobDave);
  ASSERT_EQ(NightAt(*tree, 9), 0);
  const std::string id = LastRunId(*tree);
  PurgeMessages(tree->root(), Purge::kNoticesBefore);
  std::string out;
  EXPECT_EQ(NightAt(*tree, 10, {"C:\\EZY", "--undo", id}, &out), 0);
  for (size_t record = 0; record < 3; ++record) EXPECT_EQ(LevelOf(*tree, record), 20) << out;
  for (const auto& line : JournalLines(*tree)) {
    if (line.size() > 3 && line[3] == "unrestored") ADD_FAILURE() << "a user left alone\n" << out;
  }
  EXPECT_EQ(NameCounts(tree->msg_dir(), 2, "Restored User(s)"),
            (std::map<std::string, int>{{"ALICE", 1}, {"BOB", 1}, {"DAVE", 1}}));
  EXPECT_EQ(NightAt(*tree, 11, {"C:\\EZY", "--undo", id}, &out), 0);
  EXPECT_NE(out.find("The run was undone already"), std::string::npos) << out;
}

// What a power cut may take of one message's indexes: its MSGFAST.BBS
// entries, its area's count and its area's flag.
void LoseIndexes(const std::string& msg, uint16_t area, uint16_t number) {
  const Bytes fast = ReadFile(msg + "/MSGFAST.BBS");
  Bytes kept;
  for (size_t i = 0; i + 8 <= fast.size(); i += 8) {
    if (U16(fast, i + 4) != area || U16(fast, i + 6) != number) {
      kept.insert(kept.end(), fast.begin() + long(i), fast.begin() + long(i + 8));
    }
  }
  WriteFile(msg + "/MSGFAST.BBS", kept);
  Bytes counts = ReadFile(msg + "/MSGCOUNT.BBS");
  counts[2 * (area - 1u)] = counts[2 * (area - 1u) + 1] = 0;
  WriteFile(msg + "/MSGCOUNT.BBS", counts);
  Bytes flags = ReadFile(msg + "/MSGEXPRT.BBS");
  flags[area - 1u] = 0;
  WriteFile(msg + "/MSGEXPRT.BBS", flags);
}

// A message the journal lost the lines of, and the cut that took them took
// its indexes too (its MSGFAST.BBS entry, its area's count and flag): the
// next night finds it in the base (a summary by the cross-check of the
// SysOp area, a warning by its look at the notice area), posts nothing
// again, and makes sure of its three indexes, as it does for a message
// found from its intent: the BBS shows it to the SysOp, or to the user.
TEST(MessageMaintenanceTest, AMessageFoundInTheBaseIsInAllThreeIndexes) {
  struct Case {
    const char* what;
    std::vector<std::string> lost;  // the journal's kinds of line lost
    uint16_t area;
    std::string to, subject;
  };
  const std::vector<Case> cases = {
      {"a summary whose done line was lost", {"summary"}, 2, "Sysop Name", "Expired User(s)"},
      {"a warning whose lines were lost", {"warning", "posted"}, 3, "SOON", "Expiry Warning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = TreeOf({"ALICE"});
    std::vector<User> users = {{"ALICE", 20, kLongAgo}, {"SOON", 20, RegoWord(2026, 12, 25)}};
    tree->WriteUsers(users);
    WriteText(tree->work_dir() + "/USERWARN.TXT", "Renew soon, @FIRSTNAME@.\r\n");
    std::vector<std::string> args = kArgs;
    args.push_back("-W7");
    ASSERT_EQ(NightAt(*tree, 9, args), 0);
    DropJournalLines(*tree, c.lost);
    const std::string msg = tree->msg_dir();
    const std::vector<Posted> before = ReadArea(msg, c.area);
    uint16_t number = 0;
    for (const Posted& m : before) {
      if (m.to == c.to && m.subject == c.subject) number = uint16_t(m.number);
    }
    ASSERT_NE(number, 0);
    LoseIndexes(msg, c.area, number);

    std::string out;
    ASSERT_EQ(NightAt(*tree, 10, args, &out), 0);
    EXPECT_EQ(ReadArea(msg, c.area).size(), before.size()) << "posted again\n" << out;
    EXPECT_EQ(U16(ReadFile(msg + "/MSGCOUNT.BBS"), 2 * (c.area - 1u)), before.size());
    EXPECT_EQ(ReadFile(msg + "/MSGEXPRT.BBS")[c.area - 1u], 1);
    const Bytes fast = ReadFile(msg + "/MSGFAST.BBS");
    const Bytes entry = FastEntry(ToNameCrc(c.to), c.area, number);
    bool indexed = false;
    for (size_t i = 0; i + 8 <= fast.size(); i += 8) {
      indexed |= std::equal(entry.begin(), entry.end(), fast.begin() + long(i));
    }
    EXPECT_TRUE(indexed) << "no MSGFAST.BBS entry";
    EXPECT_EQ(MessageBaseProblems(msg), std::vector<std::string>{});
  }
}

// A summary that lists "TOM & JERRY" and "SMITH, JOHN" lists neither TOM
// nor JOHN: after the journal lost the summary's lines and the summary in
// the SysOp area is one that names only those two (the others' went with
// a purge), the next night posts TOM's and JOHN's, naming them once, and
// the night after posts nothing.
TEST(MessageMaintenanceTest, ANameInsideAnotherListedNameIsNotTakenAsListed) {
  auto tree = TreeOf({"TOM & JERRY", "TOM", "SMITH, JOHN", "JOHN"});
  ASSERT_EQ(NightAt(*tree, 9), 0);
  DropJournalLines(*tree, {"sumintent", "summary"});
  ASSERT_EQ(
      PurgeArea(tree->msg_dir(), 2, [](const Posted& m) { return m.subject == "Expired User(s)"; }),
      1u);
  {
    quorvane::NameList two;
    for (const char* name : {"TOM & JERRY", "SMITH, JOHN"}) {
      two.Reserve(1);
      two.Add(name);
    }
    std::string text;
    quorvane::WriteSummaryText(two, 10, 3, [&text](std::string_view piece) { text += piece; });
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    TestHost host(tree->root());
    host.now.hour = 9;
    host.now.minute = 50;  // after the night's start
    quorvane::MessageBase base(&host, "C:\\EZY\\MSG\\", quorvane::LockWait{});
    PostOne(&base, quorvane::Envelope{tree->sysop_name, "Quorvane v1.00a", "Expired User(s)", 2},
            lines);
    base.Close();
  }
  std::string out;
  ASSERT_EQ(NightAt(*tree, 10, kArgs, &out), 0) << out;
  const std::vector<Posted> area = ReadArea(tree->msg_dir(), 2);
  ASSERT_FALSE(area.empty());
  const Posted& last = area.back();
  ASSERT_EQ(last.subject, "Expired User(s)") << out;
  EXPECT_NE(last.text.find("\r\rTOM & JOHN\r\r"), std::string::npos) << last.text;
  const auto before = SnapshotWithoutLog(tree->root());
  EXPECT_EQ(NightAt(*tree, 11), 0);
  EXPECT_TRUE(SnapshotWithoutLog(tree->root()) == before) << "the night after posted again";
}

// quorvane-inspect check flags an index behind the headers: a message
// without its MSGFAST.BBS entry, an area's count short of its headers, and
// an area whose last message is ours and whose MSGEXPRT.BBS flag is not
// set; each is a problem (status 1), as the BBS may never show such a
// message. A flag cleared after another program's message is not (the
// BBS's mail scan clears the flags of what it exported).
TEST(MessageMaintenanceTest, TheCheckFlagsEveryIndexBehindTheHeaders) {
  auto tree = TreeOf({"ALICE"});
  ASSERT_EQ(NightAt(*tree, 9), 0);
  const std::string msg = tree->msg_dir();
  const auto check = [&] {
    return RunInspect({"check", "C:\\EZY"}, tree->work_dir(), tree->root());
  };
  ASSERT_EQ(check().status, 0) << check().out;
  const auto set_byte = [&](const char* file, size_t offset, uint8_t value) {
    Bytes bytes = ReadFile(msg + "/" + file);
    bytes[offset] = value;
    WriteFile(msg + "/" + file, bytes);
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string line;  // empty: no problem
  };
  const std::vector<Case> cases = {
      {"a message without its entry",
       [&] {
         Bytes fast = ReadFile(msg + "/MSGFAST.BBS");
         fast.resize(fast.size() - 8);  // the summary's, message 3 of area 2
         WriteFile(msg + "/MSGFAST.BBS", fast);
       },
       "MH00002.BBS: message 3 has no entry in "},
      {"a count below the headers", [&] { set_byte("MSGCOUNT.BBS", 4, 1); },
       "MSGCOUNT.BBS: area 3 counts 1 messages, its header file holds 3"},
      {"a flag not set after our message", [&] { set_byte("MSGEXPRT.BBS", 2, 0); },
       "MSGEXPRT.BBS: area 3 holds 3 messages, the last of them ours, and its flag is not set"},
      {"a flag cleared after another program's message",
       [&] {
         PurgeMessages(tree->root(), Purge::kNoticesAfter);
         set_byte("MSGEXPRT.BBS", 2, 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, Bytes> sound = Snapshot(tree->root());
    c.damage();
    const RunResult r = check();
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    for (const auto& [path, bytes] : sound) WriteFile(tree->Host(path), bytes);
  }
}

}  // namespace
}  // namespace qt
