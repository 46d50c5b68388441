// What a run tells the SysOp as it goes: the usage screen, the subjects
// of its messages, the report's lines.
#ifndef QUORVANE_DRIVER_REPORT_H_
#define QUORVANE_DRIVER_REPORT_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/cp437.h"
#include "common/version.h"

namespace quorvane {

inline constexpr std::string_view kNoticeSubject = "Expiry Notice";
inline constexpr std::string_view kWarningSubject = "Expiry Warning";
inline const std::string kBullet = std::string(" ") + kSmallSquare;
inline const std::string kUserBullet = std::string("   ") + kSmallSquare;

// The usage screen.
inline constexpr std::string_view kUsage[] = {
    " Usage: QUORVANE <directory of CONFIG.EZY> [-L???] [-U???] [-S???] [-E???]",
    "                 [-W?] [-N] [--quiet] [--keep-report FILE]",
    "        QUORVANE <directory of CONFIG.EZY> --undo ID [-N]",
    "        QUORVANE --version",
    "",
    " -L         Drop expired users to security level ??? (default 1)",
    " -E         Only update users with security level ??? (needed: no default)",
    " -U         Post expiry message to user in area ??? (default 1)",
    " -S         Post expiry message to SysOp in area ??? (default 1)",
    " -W         Warn users whose RegoDate comes within ? days (default 0: none)",
    " -N         Dry run: show what a run would do, write nothing (--dry-run)",
    " --quiet    Print nothing when all goes well; errors and warnings still go",
    "            to standard error (for cron)",
    " --undo ID  Put back the levels that the run ID lowered (quorvane-inspect",
    "            runs lists the ids), e.g. QUORVANE D:\\EZY --undo R20261222010000-4711",
    " --keep-report FILE",
    "            Also append the report and its exit status to FILE, the oldest",
    "            nights dropped past 1 MiB (a scheduled task's nights)",
    "",
    "            The notice is read from USERMSG.TXT, the warning from",
    "            USERWARN.TXT, both in the current directory.",
    "",
    " e.g.       QUORVANE D:\\EZY -L100 -E200 -U3 -S1",
    "            Drop expired users (who have security level 200 and have",
    "            expired) down to security level 100, post a message to",
    "            the user in area 3, and one to the SysOp in area 1.",
    "",
    "            More in man quorvane; preview a run with quorvane-inspect.",
    "            A DOS path on drive X: is looked up in the host directory",
    "            that the variable QUORVANE_DRIVE_X names.",
    "",
};

class Report {
 public:
  Report(Console* console, Host* host) : console_(console), host_(host) {}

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
    Status(bullet, {std::string_view(text)});
  }
  // The same of a text in pieces, written as they are: a night tells of
  // each user it finds, and joins no string to do it.
  void Status(const std::string& bullet, std::initializer_list<std::string_view> text) {
    console_->Write(kLightBlue, bullet);
    for (const std::string_view piece : text) console_->Write(kWhite, piece);
    console_->NewLine();
  }
  // A status line the SysOp must read even when the report is not kept (a
  // user left alone, a journal not rotated): also on standard error, so
  // that a scheduler mails it; once when both streams are one file.
  void Warning(const std::string& bullet, const std::string& text) {
    Status(bullet, text);
    if (!console_->silent() && host_->ErrIsOut()) return;
    std::string_view words = text;
    while (!words.empty() && words.front() == ' ') words.remove_prefix(1);
    host_->WriteErr("quorvane: " + Cp437ToUtf8(words) + "\n");
  }
  // An error that ends the run: the report's lines, and the same on
  // standard error (see Warning).
  void Stop(const std::string& message, const std::string& why) {
    Status(kBullet, " " + message);
    if (!why.empty()) Status(kBullet, " " + why);
    console_->Rule();
    console_->Finish();
    if (!console_->silent() && host_->ErrIsOut()) return;
    std::string err = "quorvane: " + Cp437ToUtf8(message) + "\n";
    if (!why.empty()) err += "quorvane: " + Cp437ToUtf8(why) + "\n";
    host_->WriteErr(err);
  }

 private:
  Console* console_;
  Host* host_;
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_REPORT_H_
