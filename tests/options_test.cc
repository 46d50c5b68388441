/*
 * Checks how the command line becomes an Options value, and which words stop the run before it
 * starts. Nearly every test goes through one helper that splits the raw arguments at blanks and
 * control codes and then parses the words; the help, version and splitting functions are called
 * directly. A refusal comes back as an Error, so the failure tests compare its exact text, and
 * changing the wording of a message means changing the row here. The tests share no state and can
 * run in any order.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include "host/error.h"

namespace quorvane {
namespace {

// Splitting comes first, so an argument such as "-L 10" reaches ParseOptions as the two words "-L"
// and "10". An Error thrown while parsing passes straight through to the caller.
Options Parse(std::vector<std::string> args) { return ParseOptions(SplitWords(args)); }

TEST(OptionsTest, Defaults) {
  // -E has to be given even here, since parsing is refused without it; the other values checked
  // below are what parsing fills in by itself.
  const Options o = Parse({"D:\\EZY", "-E20"});
  EXPECT_EQ(o.bbs_dir, "D:\\EZY\\");
  EXPECT_EQ(o.drop_level, 1);
  EXPECT_EQ(o.only_level, 20);
  EXPECT_EQ(o.user_area, 1);
  EXPECT_EQ(o.sysop_area, 1);
  // Both levels given: a night that raises is the SysOp's to ask for.
  EXPECT_EQ(Parse({"D", "-E0", "-L10"}).drop_level, 10);
  // Level 0 is a valid choice when it is written out: -E0 is taken, while leaving -E off is an
  // error. The two cases must stay distinct, so 0 cannot serve as the mark for "not given".
  EXPECT_EQ(Parse({"D", "-E0"}).only_level, 0);
}

// A night without -E would take the users at level 0 and raise them to -L
// (or to the default 1): it is refused, with what -E does.
TEST(OptionsTest, ANightWithoutTheLevelToLowerIsRefused) {
  // Each row pairs the words with the level the message must end in. That level is printed in
  // decimal whatever form it was typed in: -L$14 is 1*16 + 4, so the text says 20. With no -L the
  // default of 1 is named.
  for (const auto& [args, level] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"D"}, "1"},
           {{"D", "-L10", "-U2", "-S1", "--quiet"}, "10"},
           {{"D", "-N", "-L$14"}, "20"},
       }) {
    try {
      Parse(args);
      // Reached only if Parse returned. ADD_FAILURE records the failure without leaving the loop,
      // so the remaining rows are still tried.
      ADD_FAILURE() << args.size() << " words were taken";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), Error::Kind::kUsage);
      EXPECT_EQ(error.message(),
                "-E is missing: -E picks the level of the users a night lowers, as in -E20 -L10 "
                "(the users at level 20 drop to level 10); without it the night would raise "
                "every user at level 0 to level " +
                    level);
    }
  }
}

// The undo's option in the forms a SysOp types: any case, "/" or "--", the
// id attached with "=" or as the next word, the id in any case.
TEST(OptionsTest, TheUndoInEveryForm) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"D", "--undo", "R20261222010000-4711"},
           {"D", "/undo", "R20261222010000-4711"},
           {"D", "/UNDO", "r20261222010000-4711"},
           {"D", "--undo=R20261222010000-4711"},
           {"D", "--Undo=r20261222010000-4711", "-N"},
       }) {
    // Lower-case input is compared with the upper-case id, so the parser must store the id in one
    // case, not as typed.
    EXPECT_EQ(Parse(args).undo, "R20261222010000-4711") << args[1];
  }
  // Four ways to give no usable id: nothing after the option, nothing after "=", another option
  // where the id belongs, and a word that lacks the form of an id. -N must not be swallowed as the
  // id, and all four get the same message.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"D", "/undo"}, {"D", "--undo="}, {"D", "--undo", "-N"}, {"D", "/undo", "20261222"}}) {
    try {
      Parse(args);
      ADD_FAILURE() << args.back() << " was taken";
    } catch (const Error& error) {
      EXPECT_EQ(error.message(),
                "--undo needs the id of a run, as quorvane-inspect runs lists it (--undo "
                "R20261222102031-4711)");
    }
  }
}

TEST(OptionsTest, FormsThatWorkKeepWorking) {
  struct Case {
    std::vector<std::string> args;
    // The rows are filled by position: -L's value comes before -E's, then -U and -S. A row that
    // leaves out -L, -U or -S expects 1 there, so it checks the default as well.
    uint16_t drop, only, user, sysop;
    bool dry_run;
    const char* why;
  } const cases[] = {
      {{"D", "-L100", "-E200", "-U3", "-S1"}, 100, 200, 3, 1, false, "the usage example"},
      {{"D", "-l100", "-E0"}, 100, 0, 1, 1, false, "lower-case letter"},
      {{"D", "/L100", "-E0"}, 100, 0, 1, 1, false, "slash"},
      {{"D", "/l100", "-E0"}, 100, 0, 1, 1, false, ""},
      {{"D", "-L$64", "-E0"}, 100, 0, 1, 1, false, "hexadecimal"},
      {{"D", "-L+7", "-E0"}, 7, 0, 1, 1, false, "a sign"},
      {{"D", "-L$FFFF", "-E0"}, 65535, 0, 1, 1, false, "the highest level"},
      {{"D", "-L", "10", "-E0"}, 10, 0, 1, 1, false, "the number as the next word"},
      {{"D", "-L 10", "/e 20", "-U", "$3"}, 10, 20, 3, 1, false, "split at the blank too"},
      {{"D", "-L5", "-L7", "-E0"}, 7, 0, 1, 1, false, "a later option wins"},
      {{"D", "-u1536", "/s$600", "-E0"}, 1, 0, 1536, 1536, false, ""},
      {{"D", "-N", "-E5"}, 1, 5, 1, 1, true, "dry run"},
      {{"D", "-E5", "/n"}, 1, 5, 1, 1, true, ""},
      {{"D", "--dry-run", "-E0"}, 1, 0, 1, 1, true, ""},
  };
  // The warning days have no column in the table, so they are checked here, in decimal and in
  // hexadecimal ($1E is 1*16 + 14 = 30).
  EXPECT_EQ(Parse({"D", "-E20"}).warn_days, 0);  // no warnings unless asked for
  EXPECT_EQ(Parse({"D", "-W7", "-E20"}).warn_days, 7);
  EXPECT_EQ(Parse({"D", "/w$1E", "-E20"}).warn_days, 30);
  for (const Case& c : cases) {
    const Options o = Parse(c.args);
    EXPECT_EQ(o.drop_level, c.drop) << c.why;
    EXPECT_EQ(o.only_level, c.only) << c.why;
    EXPECT_EQ(o.user_area, c.user) << c.why;
    EXPECT_EQ(o.sysop_area, c.sysop) << c.why;
    EXPECT_EQ(o.dry_run, c.dry_run) << c.why;
  }
}

// Rows that must be refused and near misses that must be accepted share one table, which shows
// where the line between them runs.
TEST(OptionsTest, WordsThatAreNotUnderstoodStopTheRun) {
  const std::string unknown =
      " (options are -L -E -U -S -W -N --quiet --undo --keep-report, see quorvane --help)";
  // The large numbers are picked to expose narrowing. Cut to 16 bits, 65556 would become 20 and
  // 65538 would become 2, both plausible values, so the range check has to see the full number.
  // -2147483649 is one below the smallest 32-bit signed integer and is reported as unreadable, not
  // as out of range.
  struct Case {
    std::vector<std::string> args;
    // The full text expected, with "Error: " in front; empty means the words must be accepted.
    std::string message;
  } const cases[] = {
      {{"D", "-L"}, "Error: -L needs a number, as in -L10 or -L 10"},
      {{"D", "-L", "-E20"}, "Error: -L needs a number, as in -L10 or -L 10"},
      {{"D", "/e"}, "Error: -E needs a number, as in -E10 or -E 10"},
      {{"D", "-W"}, "Error: -W needs a number, as in -W10 or -W 10"},
      {{"D", "-Lx"},
       "Error: Cannot read the number in -Lx: -L needs a number, as in -L10 or -L 10"},
      {{"D", "-E20x"},
       "Error: Cannot read the number in -E20x: -E needs a number, as in -E10 or -E 10"},
      {{"D", "-E=20"},
       "Error: Cannot read the number in -E=20: -E needs a number, as in -E10 or -E 10"},
      {{"D", "-U+"},
       "Error: Cannot read the number in -U+: -U needs a number, as in -U10 or -U 10"},
      {{"D", "-S$"},
       "Error: Cannot read the number in -S$: -S needs a number, as in -S10 or -S 10"},
      {{"D", "-E-2147483649"},
       "Error: Cannot read the number in -E-2147483649: -E needs a number, as in -E10 or -E 10"},
      // Every number fits what it means, or is refused: nothing wraps.
      {{"D", "-E65556"},
       "Error: -E65556 is out of range: -E takes a security level from 0 to 65535"},
      {{"D", "-L-1"}, "Error: -L-1 is out of range: -L takes a security level from 0 to 65535"},
      {{"D", "-L", "70000"},
       "Error: -L 70000 is out of range: -L takes a security level from 0 to 65535"},
      {{"D", "-U65538"}, "Error: -U65538 is out of range: -U takes a message area from 1 to 1536"},
      {{"D", "-U0"}, "Error: -U0 is out of range: -U takes a message area from 1 to 1536"},
      {{"D", "-S99999"}, "Error: -S99999 is out of range: -S takes a message area from 1 to 1536"},
      {{"D", "-W99999999"},
       "Error: -W99999999 is out of range: -W takes a number of days from 0 to 3650"},
      {{"D", "-W3651"}, "Error: -W3651 is out of range: -W takes a number of days from 0 to 3650"},
      {{"D", "-L$FFFFFFFF"},
       "Error: -L$FFFFFFFF is out of range: -L takes a security level from 0 to 65535"},
      {{"D", "-L20", "-E20"},
       "Error: -L20 and -E20 are the same level: nothing would change, and every night would "
       "post the same notices"},
      {{"D", "-E1"},
       "Error: -L1 and -E1 are the same level: nothing would change, and every night would post "
       "the same notices"},
      // The directory comes first.
      {{"-L10", "-E20", "-U2", "-S1", "C:\\EZY"},
       "Error: The BBS directory comes first, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1"},
      {{"-L10", "-E20", "-U2", "-S1"},
       "Error: The BBS directory comes first, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1"},
      {{"/s1", "C:\\EZY"},
       "Error: The BBS directory comes first, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1"},
      {{"--dry-run", "C:\\EZY"},
       "Error: The BBS directory comes first, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1"},
      {{"/srv/bbs", "-E20"}, ""},  // a host path is no option
      {{"D", "--undo", "R20261222010000-1", "-N"}, ""},
      {{"D", "--undo", "R20261222010000-1", "-L10"},
       "Error: --undo takes the run's own levels and areas: give only the directory, --undo ID, "
       "-N, --quiet and --keep-report FILE"},
      {{"D", "--quiet", "-L10", "-E20"}, ""},
      {{"D:\\EZY\\CONFIG.EZY", "-L10", "-E20"},
       "Error: D:\\EZY\\CONFIG.EZY is the file: give the directory that holds CONFIG.EZY, as in "
       "QUORVANE C:\\EZY -L10 -E20 -U3 -S1"},
      {{"CONFIG.EZYS", "-L10", "-E20"}, ""},
      {{"D", "--undo"},
       "Error: --undo needs the id of a run, as quorvane-inspect runs lists it (--undo "
       "R20261222102031-4711)"},
      {{"D", "--level=10"}, "Error: Unknown option --level=10" + unknown},
      {{"D", "-X5"}, "Error: Unknown option -X5" + unknown},
      {{"D", "--E5"}, "Error: Unknown option --E5" + unknown},
      {{"D", "E5"}, "Error: Unknown option E5" + unknown},
      {{"D", "100"}, "Error: Unknown option 100" + unknown},
      {{"D", "-"}, "Error: Unknown option -" + unknown},
      {{"D", "/"}, "Error: Unknown option /" + unknown},
      {{"D", "-Nx"}, "Error: Unknown option -Nx" + unknown},
      {{"D", "-n", "-E20"}, ""},  // a dry run, no error: the table's control row
      {{"D", "-L10", "-E20", "--dryrun"},
       "Error: Unknown option --dryrun: did you mean --dry-run?" + unknown},
      {{"D", "--quite"}, "Error: Unknown option --quite: did you mean --quiet?" + unknown},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.args);
      // A row that expects an error fails here, because its message is not empty.
      EXPECT_EQ(c.message, "") << c.args.back() << " was taken";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), Error::Kind::kUsage) << c.message;
      // The prefix is added here, not by Error. It also makes a row with an empty message fail if
      // Parse throws, since the left side is never empty.
      EXPECT_EQ("Error: " + error.message(), c.message);
    }
  }
}

TEST(OptionsTest, HelpAndVersionWords) {
  for (const char* word : {"-h", "-H", "-?", "/?", "/h", "/H", "--help"}) {
    EXPECT_TRUE(IsHelpWord(word)) << word;
  }
  // The whole word must match. The single letter is taken in either case, but --help only in lower
  // case, unlike --undo, which parsing takes in any case.
  for (const char* word : {"-help", "help", "--HELP", "-hh", "?"}) {
    EXPECT_FALSE(IsHelpWord(word)) << word;
  }
  EXPECT_TRUE(IsVersionWord("--version"));
  EXPECT_FALSE(IsVersionWord("-v"));
}

// A separator is added only when the path lacks one, and it follows the path's style: a backslash
// after D:\EZY, a slash after /srv/bbs. Either kind at the end counts as present.
TEST(OptionsTest, DirectoryGetsOneSeparator) {
  EXPECT_EQ(Parse({"D:\\EZY", "-E20"}).bbs_dir, "D:\\EZY\\");
  EXPECT_EQ(Parse({"D:\\EZY\\", "-E20"}).bbs_dir, "D:\\EZY\\");
  EXPECT_EQ(Parse({"D:/EZY/", "-E20"}).bbs_dir, "D:/EZY/");
  // A host path keeps the separators it was given with.
  EXPECT_EQ(Parse({"/srv/bbs", "-E20"}).bbs_dir, "/srv/bbs/");
  EXPECT_EQ(Parse({"/srv/bbs/", "-E20"}).bbs_dir, "/srv/bbs/");
}

TEST(OptionsTest, SplitsAtEveryCodeUpTo32) {
  // The escapes end where the text is cut: "\x01" then "d".
  const std::string ctrl_a = std::string("\tc\x01") + "d";
  const std::string del = std::string("f\x7F") + "g";
  // Runs of separators leave no empty words: the leading tab, the empty argument and the trailing
  // blank (code 32) add nothing. Code 1 splits "c" from "d", while code 127 lies above the limit
  // and stays inside its word.
  const std::vector<std::string> words = SplitWords({"a b", ctrl_a, "", "e\x20", del});
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c", "d", "e", del}));
}

}  // namespace
}  // namespace quorvane
