// Texts and a command line that cannot mislead: the option grammar both
// programs share, record fields that cannot break a message text, files
// opened as they are used, errors on both streams, and bounds on huge input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "driver/run.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

// Every refused form, in both programs: its status and its message, and
// nothing opened (no log, no file changed).
TEST(TextsTest, EveryOptionFormInBothPrograms) {
  BbsTree tree(61);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  const auto before = Snapshot(tree.root());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // a piece of standard error
  } const quorvane_cases[] = {
      {{"C:\\EZY", "-E65556"},
       1,
       "Error: -E65556 is out of range: -E takes a security level from 0 to 65535"},
      {{"C:\\EZY", "-U65538"}, 1, "Error: -U65538 is out of range: -U takes a message area"},
      {{"C:\\EZY", "-S99999"}, 1, "Error: -S99999 is out of range: -S takes a message area"},
      {{"C:\\EZY", "-W99999999"}, 1, "-W takes a number of days from 0 to 3650"},
      {{"C:\\EZY", "-L20", "-E20"}, 1, "Error: -L20 and -E20 are the same level"},
      {{"-L10", "-E20", "-U2", "-S1", "C:\\EZY"},
       1,
       "Error: The BBS directory comes first, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1"},
      {{"-L10", "-E20", "-U2", "-S1"}, 1, "Error: The BBS directory comes first"},
      {{"C:\\EZY", "-L", "x"}, 1, "Error: -L needs a number, as in -L10 or -L 10"},
  };
  for (const Case& c : quorvane_cases) {
    const RunResult r = RunQuorvane(c.args, tree.work_dir(), tree.root(), kNow);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  const Case inspect_cases[] = {
      {{"users", "C:\\EZY", "-E", "70000"},
       2,
       "users: -E 70000 is out of range: -E takes a security level from 0 to 65535"},
      {{"users", "C:\\EZY", "-E20", "-W99999999"}, 2, "-W takes a number of days from 0 to 3650"},
      {{"upcoming", "C:\\EZY", "-E20", "-D0"}, 2, "-D0 is out of range"},
      {{"users", "C:\\EZY", "-E"}, 2, "users: -E needs a number, as in -E10 or -E 10"},
      {{"users", "C:\\EZY", "-S0"}, 2, "-S0 is out of range: -S takes a message area"},
  };
  for (const Case& c : inspect_cases) {
    const RunResult r = RunInspect(c.args, tree.work_dir(), tree.root(), kNow);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The same words that work: -L 10 as -L10, in both.
  const RunResult preview = RunInspect({"users", "C:\\EZY", "-L", "10", "-E", "20", "-U", "3"},
                                       tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_TRUE(Snapshot(tree.root()) == before);
  const RunResult run = RunQuorvane({"C:\\EZY", "-L", "10", "-E", "20", "-U", "3", "-S", "2"},
                                    tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 1u);
}

// A name holding CR, LF or NUL: the summary names it with blanks (so no
// line is split and the text is not cut short), the notice's macros carry
// no control byte, and the header keeps the name as stored.
TEST(TextsTest, ControlBytesOfANameReachNoText) {
  BbsTree tree(62);
  const std::string cr_name = "JOHN SMITH\rJANE DOE";
  const std::string lf_name = "LINE\nFEED";
  const std::string nul_name = std::string("NUL") + '\0' + "NAME";
  tree.Write({{cr_name, 20, kLongAgo, "a\x1b[2J", "b\x7f"},
              {lf_name, 20, kLongAgo},
              {nul_name, 20, kLongAgo},
              {"LAST ONE", 20, kLongAgo}});
  tree.WriteTemplate("Dear @FULLNAME@ (@FIRSTNAME@) @ALIAS@ @LOCATION@\r\n");
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{
                {"JOHN SMITH JANE DOE", 1}, {"LINE FEED", 1}, {"NUL NAME", 1}, {"LAST ONE", 1}}));
  const std::vector<Posted> notices = ReadArea(tree.msg_dir(), 3);
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0].to, cr_name);
  EXPECT_EQ(notices[2].to, nul_name);
  EXPECT_EQ(notices[0].text, "Dear JOHN SMITH JANE DOE (JOHN) a [2J b \r");
  for (const Posted& notice : notices) {
    for (size_t i = 0; i + 1 < notice.text.size(); ++i) {
      EXPECT_GE(uint8_t(notice.text[i]), 32) << notice.to << " at " << i;
    }
  }
}

// Files that are only read may be read-only; one that is written may not.
TEST(TextsTest, FilesOnlyReadMayBeReadOnly) {
  BbsTree tree(63);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  for (const char* file :
       {"EZY/CONFIG.EZY", "EZY/CONSTANT.EZY", "EZY/USERS/USERSEXT.BBS", "work/USERMSG.TXT"}) {
    fs::permissions(tree.Host(file), fs::perms::owner_read | fs::perms::group_read);
  }
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 10);
  fs::permissions(tree.users_path(), fs::perms::owner_read);
  const RunResult refused = RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("is read-only, and it must be opened for writing"), std::string::npos)
      << refused.out;
}

// An I/O error opening CONFIG.EZY is no missing file: the run stops with
// that error's number.
TEST(TextsTest, AnIoErrorIsNoMissingFile) {
  BbsTree tree(64);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  TestHost host(tree.root());
  FaultHost faults(&host);
  faults.fail_at = 1;
  faults.error = EIO;
  const fs::path old = fs::current_path();
  fs::current_path(tree.work_dir());
  const int status = quorvane::RunQuorvane(kArgs, &faults);
  fs::current_path(old);
  EXPECT_EQ(faults.failed_path, "C:\\EZY\\CONFIG.EZY");
  EXPECT_EQ(status, 5);
  EXPECT_EQ(host.out.find("Cannot locate"), std::string::npos) << host.out;
  EXPECT_NE(host.err.find("run-time error 5 opening C:\\EZY\\CONFIG.EZY"), std::string::npos)
      << host.err;
}

enum class Stream { kKept, kClosed, kDiscarded };

// Runs quorvane with its standard output and error each kept in a file,
// closed, or sent to /dev/null; returns what the kept ones hold.
RunResult RunWithStreams(const BbsTree& tree, Stream out, Stream err) {
  return RunChild(Child{QUORVANE_BINARY, kArgs, tree.work_dir(), tree.root(), kNow, {}, [out, err] {
                          for (const auto& [how, fd] : {std::pair{out, 1}, std::pair{err, 2}}) {
                            if (how == Stream::kClosed) {
                              ::close(fd);
                            } else if (how == Stream::kDiscarded) {
                              const int null = ::open("/dev/null", O_WRONLY);
                              ::dup2(null, fd);
                              ::close(null);
                            }
                          }
                        }});
}

TEST(TextsTest, EveryErrorIsSeenOnEitherStream) {
  struct Failure {
    const char* what;
    std::function<void(BbsTree&)> make;
    int status;
    std::string line;
  } const failures[] = {
      {"a Fatal", [](BbsTree& t) { fs::remove(t.work_dir() + "/USERMSG.TXT"); }, 1,
       "Error: Cannot locate USERMSG.TXT"},
      {"a run-time error",
       [](BbsTree& t) {
         WriteFile(t.msg_dir() + "/MSGFAST.BBS", {});
         fs::permissions(t.msg_dir() + "/MSGFAST.BBS", fs::perms::owner_read);
       },
       13, "run-time error 13 opening C:\\EZY\\MSG\\MSGFAST.BBS"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    for (const auto& [out, err] :
         {std::pair{Stream::kKept, Stream::kKept}, std::pair{Stream::kClosed, Stream::kKept},
          std::pair{Stream::kDiscarded, Stream::kKept}, std::pair{Stream::kKept, Stream::kClosed},
          std::pair{Stream::kKept, Stream::kDiscarded}}) {
      BbsTree tree(65);
      tree.Write({{"ALPHA", 20, kLongAgo}});
      tree.WriteTemplate("x\r\n");
      f.make(tree);
      const RunResult r = RunWithStreams(tree, out, err);
      EXPECT_EQ(r.status, f.status);
      const auto count = [&f](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(f.line); at != std::string::npos;
             at = text.find(f.line, at + 1)) {
          ++n;
        }
        return n;
      };
      if (out == Stream::kKept) {
        EXPECT_EQ(count(r.out), 1u) << r.out;
      }
      if (err == Stream::kKept) {
        EXPECT_EQ(count(r.err), 1u) << r.err;
      }
    }
  }
}

// The peak memory of a child process in KiB, and how many lines it
// printed.
struct Measured {
  int status = -1;
  long max_rss_kib = 0;
  size_t lines = 0;
};

Measured Measure(const std::string& binary, const std::vector<std::string>& args,
                 const BbsTree& tree) {
  const RunResult run =
      RunChild(Child{binary, args, tree.work_dir(), tree.root(), kNow, {}, [] { ::dup2(1, 2); }});
  Measured m;
  m.status = run.status;
  m.max_rss_kib = run.max_rss_kib;
  m.lines = size_t(std::count(run.out.begin(), run.out.end(), '\n'));
  return m;
}

TEST(TextsTest, HugeInputStaysWithinBounds) {
  BbsTree tree(66);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  // A header file of 2 GB that holds nothing (sparse): every header points
  // nowhere, far more than a message number can count.
  const std::string headers = tree.msg_dir() + "/AREA1/MH00007.BBS";
  WriteFile(headers, {});
  fs::resize_file(headers, uint64_t(2) << 30);
  const Measured check = Measure(QUORVANE_INSPECT_BINARY, {"check", "C:\\EZY"}, tree);
  EXPECT_EQ(check.status, 1);
  EXPECT_LE(check.lines, 1000u);
  if (!kSanitized) {
    EXPECT_LE(check.max_rss_kib, 64 * 1024);
  }
  // A template of 10 MB of blank lines: the run's memory stays bounded.
  std::string blank_lines;
  for (int i = 0; i < 5 * 1000 * 1000; ++i) blank_lines += "\r\n";
  WriteText(tree.work_dir() + "/USERMSG.TXT", blank_lines);
  const Measured run = Measure(QUORVANE_BINARY, kArgs, tree);
  EXPECT_EQ(run.status, 0);
  if (!kSanitized) {
    EXPECT_LE(run.max_rss_kib, 64 * 1024);
  }
  const std::vector<Posted> notice = ReadArea(tree.msg_dir(), 3);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].text, std::string(5 * 1000 * 1000, '\r'));
  std::printf(
      "peak memory: check of a 2 GB header file %ld KiB in %zu lines; a run with a 10 MB "
      "template %ld KiB\n",
      check.max_rss_kib, check.lines, run.max_rss_kib);
}

}  // namespace
}  // namespace qt
