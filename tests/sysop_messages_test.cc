#include "compose/sysop_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/system_errors.h"
#include "memory_host.h"
#include "test_host.h"

namespace quorvane {
namespace {

// The summary's text for names, with CR LF shown as "\n".
std::string Summary(const std::vector<std::string>& names, uint16_t drop = 10, uint16_t area = 3) {
  NameList list;
  for (const std::string& name : names) {
    list.Reserve(1);
    list.Add(name);
  }
  std::string text;
  WriteSummaryText(list, drop, area, [&text](std::string_view piece) { text += piece; });
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      shown += '\n';
      ++i;
    } else {
      EXPECT_NE(text[i], '\r');
      EXPECT_NE(text[i], '\n');
      shown += text[i];
    }
  }
  return shown;
}

// The name lines alone.
std::vector<std::string> NameLines(const std::vector<std::string>& names) {
  const std::string text = Summary(names);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Three lines before the name lines, five after them.
  return std::vector<std::string>(lines.begin() + 3, lines.end() - 5);
}

TEST(SysopSummaryTest, ThreeUsers) {
  EXPECT_EQ(Summary({"USER ONE", "USER TWO", "USER THREE"}),
            "The following users have had their security dropped down to 10 due to the\n"
            "expiry of their regodates:\n"
            "\n"
            "USER ONE, USER TWO & USER THREE\n"
            "\n"
            " They have been notified of \n"
            "their loss of access via area #3.\n"
            "\n"
            "-- Quorvane v1.00a\n");
}

TEST(SysopSummaryTest, OneUserIsSingular) {
  EXPECT_EQ(Summary({"USER ONE"}, 0, 65535),
            "The following user has had his/her security dropped down to 0 due to the\n"
            "expiry of his/her regodate:\n"
            "\n"
            "USER ONE\n"
            "\n"
            " He/she has been notified of \n"
            "his/her loss of access via area #65535.\n"
            "\n"
            "-- Quorvane v1.00a\n");
}

TEST(SysopSummaryTest, NameLineBreaking) {
  const std::string a20(20, 'a'), b20(20, 'b'), c20(20, 'c'), d20(20, 'd'), e20(20, 'e');
  EXPECT_EQ(NameLines({"ONE", "TWO"}), (std::vector<std::string>{"ONE & TWO"}));
  EXPECT_EQ(NameLines({a20, b20, c20, d20, e20}),
            (std::vector<std::string>{a20 + ", " + b20 + ", " + c20, d20 + " & " + e20}));

  const std::string n1(35, '1'), n2(35, '2'), n3(35, '3'), n4(35, '4'), n5(35, '5');
  EXPECT_EQ(NameLines({n1, n2, n3, n4}),
            (std::vector<std::string>{n1 + ", " + n2, n3 + " & " + n4}));
  EXPECT_EQ(NameLines({n1, n2, n3, n4, n5}),
            (std::vector<std::string>{n1 + ", " + n2, n3 + ", " + n4, n5}));

  // A pending line of 42 characters (", " 20 ", " 18) and a name of 35 share
  // a line of 77; as the last name, with " & ", of 78. At 43 it moves on.
  const std::string a18(18, 'a'), a19(19, 'a');
  EXPECT_EQ(NameLines({a20, a18, n1, n2}),
            (std::vector<std::string>{a20 + ", " + a18 + ", " + n1, n2}));
  EXPECT_EQ((a20 + ", " + a18 + ", " + n1).size(), 77u);
  EXPECT_EQ(NameLines({a20, a18, n1}), (std::vector<std::string>{a20 + ", " + a18 + " & " + n1}));
  EXPECT_EQ((a20 + ", " + a18 + " & " + n1).size(), 78u);
  EXPECT_EQ(NameLines({a20, a19, n1}), (std::vector<std::string>{a20 + ", " + a19, n1}));
}

TEST(SysopSummaryTest, StrippingAndEmptyNames) {
  // Leading blanks, commas and "&" of a line's first name go with its separator.
  EXPECT_EQ(NameLines({"  &  X", "Y"}), (std::vector<std::string>{"X & Y"}));
  // The passes run once each, in order: a comma after an "&" stays.
  EXPECT_EQ(NameLines({" ,&  X", "Y"}), (std::vector<std::string>{",&  X & Y"}));
  EXPECT_EQ(NameLines({""}), (std::vector<std::string>{""}));
  // Trailing blanks stay.
  EXPECT_EQ(NameLines({"A ", "B "}), (std::vector<std::string>{"A  & B "}));
}

TEST(SysopSummaryTest, ThousandsOfNamesAllWrittenInOrder) {
  for (int count : {1000, 1500}) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("USER " + std::to_string(i));
    std::vector<std::string> found;
    int ampersands = 0;
    for (const std::string& line : NameLines(names)) {
      EXPECT_LE(line.size(), 78u);
      size_t start = 0;
      while (start <= line.size()) {
        const size_t comma = line.find(", ", start);
        const size_t amp = line.find(" & ", start);
        const size_t end = std::min(comma, amp);
        found.push_back(line.substr(start, end - start));
        if (end == std::string::npos) break;
        if (end == amp) ++ampersands;
        start = end + (end == amp ? 3 : 2);
      }
    }
    EXPECT_EQ(found, names);
    EXPECT_LE(ampersands, 1);
  }
}

// The work file, on a host in memory: written whole with CR LF line ends,
// read back line for line (a longer text an earlier run left is no part of
// it), erased once posted; a failing step is the run-time error of that
// step on SYSOPMSG.TXT, never a summary cut short.
TEST(SysopSummaryTest, TheWorkFileGoesThroughTheDiskWholeOrNotAtAll) {
  NameList names;
  for (const char* name : {"USER ONE", "USER TWO"}) {
    names.Reserve(1);
    names.Add(name);
  }
  std::string text;
  WriteSummaryText(names, 10, 3, [&text](std::string_view piece) { text += piece; });
  const LockWait wait{0, {}};
  qt::MemoryHost clean;
  clean.Put(kWorkFile, qt::B(std::string(text.size() + 40, 'x') + "\r\n"));  // left behind
  WorkFile work = WorkFile::Take(&clean, wait);
  const std::vector<std::string> lines = WriteSummaryWorkFile(&work, names, 10, 3);
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  EXPECT_EQ(joined, text);
  const qt::Bytes on_disk = clean.Current(kWorkFile);
  EXPECT_EQ(qt::Bytes(on_disk.begin(), on_disk.begin() + long(text.size())), qt::B(text));
  work.Erase();
  EXPECT_EQ(clean.disk.files.count(qt::MemoryHost::Key(kWorkFile)), 0u);

  const auto write_and_erase = [&](quorvane::Host* host) {
    WorkFile failing = WorkFile::Take(host, wait);
    const std::vector<std::string> got = WriteSummaryWorkFile(&failing, names, 10, 3);
    failing.Erase();
  };
  qt::MemoryHost counted;
  qt::FaultHost counter(&counted);
  write_and_erase(&counter);
  ASSERT_GT(counter.operations, 3);
  for (long k = 1; k <= counter.operations; ++k) {
    qt::MemoryHost host;
    qt::FaultHost faults(&host);
    faults.fail_at = k;
    faults.error = kIoError;
    try {
      write_and_erase(&faults);
      ADD_FAILURE() << "operation " << k << " (" << faults.failed_kind << ") failed unnoticed";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), Error::Kind::kRunTime) << faults.failed_kind;
      EXPECT_EQ(error.code(), kIoError) << faults.failed_kind;
      EXPECT_EQ(error.path(), kWorkFile) << faults.failed_kind;
    }
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The summary of names as the message base holds its text: each line the
// work file gave ended by CR.
std::string StoredSummary(const std::vector<std::string>& names) {
  NameList list;
  for (const std::string& name : names) {
    list.Reserve(1);
    list.Add(name);
  }
  std::string text, stored;
  WriteSummaryText(list, 10, 3, [&text](std::string_view piece) { text += piece; });
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    stored += text.substr(at, end - at) + "\r";
    at = end + 2;
  }
  return stored;
}

// Which of the names looked for a summary of the names written lists, read
// back as its name lines wrote them: each name whole, never inside another,
// leading blanks and control bytes as the lines wrote them; where the
// form reads two ways (a name that holds a separator), only what every
// reading lists.
TEST(ListedNamesTest, EachNameIsComparedWholeAsTheNameLinesWroteIt) {
  struct Case {
    const char* what;
    std::vector<std::string> written, looked_for, listed;
  };
  const std::string c1 = "\x01";
  const std::vector<Case> cases = {
      {"a name inside another joined by &",
       {"TOM & JERRY"},
       {"TOM", "TOM & JERRY"},
       {"TOM & JERRY"}},
      // The lines read as TOM and JERRY as well, both looked for: neither
      // reading is sure, so nothing is (the message is posted again).
      {"a name joined by & that reads as two",
       {"TOM & JERRY"},
       {"TOM", "JERRY", "TOM & JERRY"},
       {}},
      {"a name inside another joined by a comma",
       {"SMITH, JOHN"},
       {"JOHN", "SMITH", "SMITH, JOHN"},
       {"SMITH, JOHN"}},
      {"two names", {"TOM", "JERRY"}, {"TOM", "JERRY"}, {"TOM", "JERRY"}},
      {"part of a name", {"TOMMY", "ATOM", "A TOM B"}, {"TOM", "TOMMY"}, {"TOMMY"}},
      {"a name with a separator, read two ways",
       {"TOM", "JERRY"},
       {"TOM", "JERRY", "TOM & JERRY"},
       {}},
      {"a separator inside a name among others",
       {"ANN", "SMITH, JOHN", "BOB"},
       {"ANN", "SMITH, JOHN", "JOHN", "BOB"},
       {"ANN", "SMITH, JOHN", "BOB"}},
      {"a leading blank first on the line", {" BOB", "ANN"}, {" BOB", "ANN"}, {" BOB", "ANN"}},
      {"a leading blank inside the line", {"ANN", " BOB", "CAT"}, {" BOB", "BOB"}, {" BOB"}},
      {"a control byte first on the line", {c1 + "EVE"}, {c1 + "EVE"}, {c1 + "EVE"}},
      {"a control byte inside the line",
       {"ANN", c1 + "EVE", "CAT"},
       {c1 + "EVE", "EVE"},
       {c1 + "EVE"}},
      {"an empty name alone", {""}, {""}, {""}},
      {"an empty name last", {"ANN", ""}, {"ANN", ""}, {"ANN", ""}},
      {"an empty name first", {"", "ANN", "BOB"}, {"", "ANN", "BOB"}, {"", "ANN", "BOB"}},
      {"an empty name not written", {"ANN", "BOB"}, {"", "ANN", "BOB"}, {"ANN", "BOB"}},
      {"a name never written", {"ANN"}, {"ANN", "BOB"}, {"ANN"}},
      {"the text after the names", {"ANN"}, {" They have been notified of ", "ANN"}, {"ANN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> listed(c.looked_for.size(), false);
    ListedNames(c.looked_for).Mark(StoredSummary(c.written), &listed);
    std::vector<std::string> got;
    for (size_t i = 0; i < listed.size(); ++i) {
      if (listed[i]) got.push_back(c.looked_for[i]);
    }
    EXPECT_EQ(got, c.listed);
  }
  // One name looked for alone: the rest of the lines are names of others.
  EXPECT_TRUE(ListsName(StoredSummary({"ANN", "BOB"}), "BOB"));
  EXPECT_FALSE(ListsName(StoredSummary({"ANN", "BOB"}), "BO"));
}

// Names first on a line after a break, and the last name alone on a line
// (its "&" stripped with the separator): 1,000 names over many lines, each
// listed, and none that was not written.
TEST(ListedNamesTest, AThousandNamesOverManyLinesAreEachListed) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    // Some of the longest a name can be, so that lines break at each width.
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i);
    names.push_back(i % 7 == 0 ? std::string(30, char('A' + i % 26)) + number
                               : "USER " + std::to_string(i));
  }
  const std::string text = StoredSummary(names);
  std::vector<std::string> looked_for = names;
  looked_for.push_back("USER 1000");
  looked_for.push_back("USER");
  std::vector<bool> listed(looked_for.size(), false);
  ListedNames(looked_for).Mark(text, &listed);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(listed[i]) << names[i];
  EXPECT_FALSE(listed[1000]);
  EXPECT_FALSE(listed[1001]);
  // Names of 35 characters, an odd number of them: the last stands alone.
  const std::vector<std::string> long_names = {std::string(35, 'X'), std::string(35, 'Y'),
                                               std::string(35, 'Z')};
  std::vector<bool> each(3, false);
  ListedNames(long_names).Mark(StoredSummary(long_names), &each);
  EXPECT_EQ(each, std::vector<bool>(3, true));
}

}  // namespace
}  // namespace quorvane
