/*
 * Turns a command line into one call on an Inspector, and the outcome into an exit status. The
 * first word picks the command and the words after it go to that command's method, while help and
 * version are answered without reading a BBS. Whatever is thrown on the way meets in a single
 * catch, which words it on the error stream and chooses between the two failing statuses. Output
 * is flushed before either return.
 */
#include "inspect/inspect.h"

#include <new>

#include "common/cp437.h"
#include "common/version.h"
#include "host/ascii.h"
#include "host/error.h"
#include "inspect/inspector.h"

namespace quorvane {
namespace {

// The command names stand here, in the dispatch of RunInspect and in its list for NearestWord; a
// new command has to be added to all three.
constexpr const char* kHelp =
    "Usage: quorvane-inspect COMMAND ARGUMENTS\n"
    "Looks at a BBS as quorvane sees it; changes nothing.\n"
    "\n"
    "  users BBSDIR [-E LEVEL]   list the users: record, name, level, RegoDate and\n"
    "                            days from today; with -E, mark those that\n"
    "                            'quorvane BBSDIR -ELEVEL' would expire today\n"
    "                            (-L, -U, -S, -N and --quiet of quorvane are\n"
    "                            taken too, and ignored)\n"
    "  users BBSDIR -E LEVEL -W DAYS\n"
    "                            also mark those a run with -W would warn\n"
    "  upcoming BBSDIR -E LEVEL [-D DAYS]\n"
    "                            how many users at the level lose access on each\n"
    "                            of the next DAYS days (28; weeks past 31), and\n"
    "                            how many tonight's run would expire\n"
    "  area BBSDIR N [--last K]  show the messages of area N (or its last K)\n"
    "  runs BBSDIR               the runs of the BBS, newest first, each with its\n"
    "                            id (what quorvane --undo takes), and a chart of\n"
    "                            users lowered and warned per month\n"
    "  report BBSDIR FILE        write FILE (- for standard output), one HTML page\n"
    "                            that stands alone: the nights per month, every\n"
    "                            run, who runs out in the coming 13 weeks at the\n"
    "                            last night's -E, and how full each area is\n"
    "  check BBSDIR              check the user files and the message base; exit\n"
    "                            status 1 when a problem is found\n"
    "  sample DIR [--users N]    write a small sample BBS under DIR (a new folder)\n"
    "\n"
    "BBSDIR is the directory of CONFIG.EZY, as given to quorvane. DOS paths on a\n"
    "drive X: are found through QUORVANE_DRIVE_X; QUORVANE_NOW sets today.\n"
    "Exit status: 0 done, 1 problems found or a file could not be read,\n"
    "2 bad usage. quorvane-inspect --version shows the version.\n";

}  // namespace

// The host is borrowed: the Inspector keeps the bare pointer, so it must outlive the call.
int RunInspect(const std::vector<std::string>& args, Host* host) {
  Inspector inspector(host);
  int status = 0;
  try {
    // Tested before anything else because the branches below read args[0].
    if (args.empty()) {
      host->WriteErr(kHelp);  // called wrongly: the usage goes with the errors
      status = kInspectUsage;
    } else if (args[0] == "--help" || args[0] == "-h") {
      host->WriteOut(kHelp);
    } else if (args[0] == "--version") {
      host->WriteOut("quorvane-inspect " + std::string(kVersion) + "\n");
    } else {
      const std::vector<std::string> rest(args.begin() + 1, args.end());
      // A help word anywhere after the command wins before the command runs, so "report DIR
      // --help" opens no page for writing. The command word itself is not looked at yet: an
      // unknown one with --help also prints the usage and returns 0.
      for (const std::string& arg : rest) {
        if (arg == "--help" || arg == "-h") {
          host->WriteOut(kHelp);
          host->FlushOut();
          return 0;
        }
      }
      // Comes after the help and version answers, which therefore do not depend on the clock
      // setting. An Error from here is reported like one from a command.
      CheckClockSetting(host);
      const std::string& command = args[0];
      if (command == "users") {
        status = inspector.Users(rest);
      } else if (command == "area") {
        status = inspector.Area(rest);
      } else if (command == "upcoming") {
        status = inspector.Upcoming(rest);
      } else if (command == "runs") {
        status = inspector.Runs(rest);
      } else if (command == "report") {
        status = inspector.Report(rest);
      } else if (command == "check") {
        status = inspector.Check(rest);
      } else if (command == "sample") {
        status = inspector.Sample(rest);
      } else {
        const std::string meant = NearestWord(
            command, {"users", "upcoming", "area", "runs", "report", "check", "sample"});
        throw Error::Usage("unknown command " + command +
                           (meant.empty() ? std::string() : ": did you mean " + meant + "?"));
      }
    }
  } catch (...) {
    // Every way an inspection ends early comes here, and only here.
    const Error error = CurrentError();
    // Only a usage error gives status 2 and the pointer to --help. Any other kind gives 1, the
    // same status Check returns when it has counted problems.
    const bool usage = error.kind() == Error::Kind::kUsage;
    std::string err = "quorvane-inspect: " + Cp437ToUtf8(error.message()) +
                      (usage ? " (see quorvane-inspect --help)\n" : "\n");
    // The cause, when there is one, gets a line of its own with the program's name repeated.
    if (!error.why().empty()) err += "quorvane-inspect: " + Cp437ToUtf8(error.why()) + "\n";
    host->WriteErr(err);
    status = usage ? kInspectUsage : kInspectProblems;
  }
  // Reached after a caught error too, so what a command wrote before it failed is still flushed.
  host->FlushOut();
  return status;
}

}  // namespace quorvane
