// quorvane-inspect check: the user files and the message base.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "bbsdata/records.h"
#include "host/ascii.h"
#include "host/error.h"
#include "inspect/inspector.h"
#include "journal/journal.h"
#include "msgbase/area_paths.h"
#include "msgbase/base_check.h"

namespace quorvane {

// Checks a BBS directory's user files, then its journal files and message base, printing a line
// per finding. Faults in one stage don't stop the next: they add up in problems_, which alone
// decides between the closing "No problems found" with status 0 and the count with
// kInspectProblems. Notes are tallied apart and leave the status as it is.
void Inspector::CheckUsers() {
  const std::string base = paths_.user_base;
  const std::optional<uint64_t> users = SizeOf(base + "USERS.BBS");
  const std::optional<uint64_t> ext = SizeOf(base + "USERSEXT.BBS");
  if (!users) Problem(base + "USERS.BBS: cannot be opened");
  if (!ext) Problem(base + "USERSEXT.BBS: cannot be opened");
  if (users && *users % UserRecord::kSize != 0) {
    Problem(base + "USERS.BBS: length " + std::to_string(*users) +
            " is not a whole number of 128-byte records");
  }
  if (ext && *ext % UserExtRecord::kSize != 0) {
    Problem(base + "USERSEXT.BBS: length " + std::to_string(*ext) +
            " is not a whole number of 320-byte records");
  }
  // Whole records are compared, a partial last one dropped by the division: 1280 bytes of users
  // make 10, 3000 bytes of extensions make 9, so this is reported besides the uneven length.
  // Surplus extension records pass.
  if (users && ext && *ext / UserExtRecord::kSize < *users / UserRecord::kSize) {
    Problem(base + "USERSEXT.BBS: " + std::to_string(*ext / UserExtRecord::kSize) +
            " records for " + std::to_string(*users / UserRecord::kSize) + " users");
  }
}

int Inspector::Check(const std::vector<std::string>& args) {
  if (args.size() != 1) throw Error::Usage("check: give BBSDIR");
  Load(args[0]);
  CheckUsers();
  // The journal and its archive, read whole.
  if (const std::optional<Journal> journal = JournalOf(host_, paths_.user_base, constant_)) {
    for (const char* name : {"QUORVANE.LOG", "QUORVANE.OLD"}) {
      const std::string path = journal->dir + name;
      if (const std::optional<std::string> why = WhyUnreadable(host_, path, UINT64_MAX)) {
        Problem(journal->HostPath(name) + ": cannot be read: " + *why);
      }
    }
  }
  MessageBaseCheck check(host_, paths_.msg_base);
  uint64_t notes = 0;
  check.Run([&](const Finding& finding) {
    // A finding that counts no problems is a note. Any other adds its own count, so one printed
    // line may raise the total by several.
    if (finding.problems == 0) {
      Line("Note: " + finding.text);
      ++notes;
    } else {
      Line(finding.text);
      problems_ += finding.problems;
    }
  });
  // An area nearly full, told as the night tells it, from the headers the
  // check counted.
  check.ForEachArea([&](uint16_t area, uint64_t headers) {
    // An empty text means the area has nothing to tell.
    const std::string full = NearlyFullText(area, headers);
    if (full.empty()) return;
    Line("Note: " + full + ": pack or purge it with the BBS's message maintenance");
    ++notes;
  });
  const uint64_t messages = check.messages();
  if (problems_ == 0) {
    Line("No problems found: " + Plural(messages, "message") + " in " +
         Plural(check.areas(), "area") + "." +
         (notes == 0   ? ""
          : notes == 1 ? " One note."
                       : " " + std::to_string(notes) + " notes."));
    return 0;
  }
  // Notes were printed as they came, but their number is left out here.
  Line(Plural(problems_, "problem") + " found.");
  return kInspectProblems;
}

}  // namespace quorvane
