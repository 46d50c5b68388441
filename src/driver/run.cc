#include "driver/run.h"

#include <new>
#include <string_view>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "common/console.h"
#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/run_error.h"
#include "compose/sysop_summary.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "msgbase/post_message.h"

namespace quorvane {
namespace {

constexpr int kFatalStatus = 1;
constexpr std::string_view kNoticeSubject = "Expiry Notice";
constexpr std::string_view kNoticeTemplate = "USERMSG.TXT";
const std::string kBullet = std::string(" ") + kSmallSquare;
const std::string kUserBullet = std::string("   ") + kSmallSquare;

constexpr std::string_view kUsage[] = {
    " Usage: QUORVANE <path to CONFIG.EZY> [-L???] [-U???] [-S???] [-E???]",
    "",
    " -L         Drop expired users to security level ???",
    " -E         Only update users with security level ???",
    " -U         Post expiry message to user in area ???",
    " -S         Post expiry message to SysOp in area ???",
    "",
    " e.g.       QUORVANE D:\\EZY -L100 -E200 -U3 -S1",
    "            Drop expired users (who have security level 200 and have",
    "            expired) down to security level 100, post a message to",
    "            the user in area 3, and one to the SysOp in area 1.",
    "",
    "            The documentation is included in the source code of this",
    "            program, which should have come with it in the",
    "            distribution archive.",
    "",
};

class Report {
 public:
  explicit Report(Console* console) : console_(console) {}

  void Banner() {
    console_->Write(kWhite,
                    std::string(" ") + std::string(kFromName) + ", by the Quorvane developers");
    console_->NewLine();
    console_->Rule();
  }
  void Usage() {
    for (std::string_view line : kUsage) {
      console_->Write(kWhite, line);
      console_->NewLine();
    }
  }
  // A status line: the bullet in light blue, the text in white.
  void Status(const std::string& bullet, const std::string& text) {
    console_->Write(kLightBlue, bullet);
    console_->Write(kWhite, text);
    console_->NewLine();
  }

 private:
  Console* console_;
};

// Lowers the current user, posts the notice, and only then writes the
// record: the record is the commit point of a user. A failure before it
// leaves the user as the BBS had it, to be found again by the next run.
void ExpireUser(RunState* run) {
  const Options& options = run->options;
  run->user.SetSecurity(options.drop_level);  // the notice shows the new level
  if (run->expired_count() == 0) {
    // The summary is posted after the walk; a missing or full SysOp area
    // must stop the run now, not after every user was lowered.
    CheckAreaCanPost(run, options.sysop_area);
  }
  try {
    run->expired_names.ReserveOne();
  } catch (const std::bad_alloc&) {
    throw RunError{kNoMemory, "allocating the name list", ""};
  }
  PostMessage(run, run->user.Name(), kFromName, kNoticeSubject, options.user_area,
              std::string(kNoticeTemplate), Expansion::kMacros);
  run->user_files->RewriteLast(run->user);
  run->expired_names.Add(run->user.Name());
}

int Run(const std::vector<std::string>& words, RunState* run, Report* report) {
  Host* host = run->host;
  run->options = ParseOptions(words);
  const Options& options = run->options;
  CheckAreaNumber(options.user_area);
  CheckAreaNumber(options.sysop_area);

  LoadBbsConfig(host, options.bbs_dir, &run->config, &run->constant);
  run->user_files = std::make_unique<UserFiles>(host, run->config.UserBaseDir());
  run->today_day = TodayDayNumber(host->Now());

  std::string version = " Using EzyCom v" + run->constant.VersionText();
  if (run->constant.Multiline()) version += " (multiline)";
  report->Status(kBullet, version);
  report->Status(kBullet, " Searching userfiles...");

  const ExpiryTest expiry(run->today_day, options.only_level);
  UserFiles& files = *run->user_files;
  while (files.Next()) {
    if (!expiry.Expired(files.user_bytes(), files.user_ext_bytes())) continue;
    // Only an expired user's pair is copied into the run's images, which the
    // notice's macros read; no other reader of them comes after the walk.
    files.CopyCurrent(&run->user, &run->user_ext);
    report->Status(kUserBullet, " Found expired RegoDate (" + run->user.Name() + ")");
    ExpireUser(run);
  }
  run->user_files->Close();
  run->user_files.reset();

  if (run->expired_count() > 0) ComposeSysopSummary(run);

  const uint32_t count = run->expired_count();
  report->Status(kBullet, " Found " + DecimalText(count) + " expired user" +
                              (count == 1 ? "" : "s") + ", done!");
  return 0;
}

}  // namespace

int RunQuorvane(const std::vector<std::string>& args, Host* host) {
  Console console(host);
  Report report(&console);
  const std::vector<std::string> words = SplitWords(args);
  int status = 0;
  try {
    report.Banner();
    if (words.empty()) {
      report.Usage();
      Fatal("Nothing done");
    }
    const bool help = words.size() == 1 && (words[0] == "--help" || words[0] == "/?");
    const bool version = words.size() == 1 && words[0] == "--version";  // the banner says it
    if (help) {
      report.Usage();
    } else if (!version) {
      RunState run(host);
      status = Run(words, &run, &report);
    }
    if (!version) console.Rule();
  } catch (const FatalError& fatal) {
    report.Status(kBullet, " " + fatal.message);
    console.Rule();
    status = kFatalStatus;
  } catch (const RunError& error) {
    console.Finish();
    host->WriteErr("quorvane: " + Cp437ToUtf8(error.Describe()) + "\n");
    status = error.code;
  } catch (const std::bad_alloc&) {
    console.Finish();
    host->WriteErr("quorvane: " + RunError{kNoMemory, "allocating memory", ""}.Describe() + "\n");
    status = kNoMemory;
  }
  console.Finish();
  return status;
}

}  // namespace quorvane
