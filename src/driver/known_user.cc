// A user known by who he is, not by his record number: what the redo and
// the undo look for before they write a level, since between two nights
// the SysOp's tools may pack, insert into or sort the user files.
#include "driver/known_user.h"

#include <string>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/counted_string.h"
#include "common/version.h"
#include "driver/report.h"
#include "msgbase/message_base.h"

namespace quorvane {

bool UserFinder::Holds(const UserRecord& user, const UserExtRecord& user_ext,
                       const KnownUser& who) {
  if (user.Name() != who.name.substr(0, UserRecord::kNameCapacity)) return false;
  if (!who.rego.empty() && RegoDateText(user_ext.RegoDate()) != who.rego) return false;
  for (const uint16_t level : who.levels) {
    if (user.Security() == level) return true;
  }
  return false;
}

Whereabouts UserFinder::Find(uint64_t record, const KnownUser& who) {
  UserRecord user;
  UserExtRecord user_ext;
  // The record the journal names is only where the look begins: another
  // that holds the same user (a twin of one name and RegoDate, a copy the
  // SysOp made, a sort that swapped two) makes the record named no more
  // his than the other, and neither is taken. So every record that holds
  // his name is read afresh, the names of the whole file read once for
  // all the users a night or an undo looks for.
  const bool whole = files_->ReadPair(record, &user, &user_ext);
  const bool named_holds = whole && Holds(user, user_ext, who);
  const uint16_t named_level = user.Security();
  if (!indexed_) {
    files_->ScanPairs([this](uint64_t number, const uint8_t* bytes, const uint8_t*) {
      by_name_[UserRecord::NameAt(bytes)].push_back(number);
    });
    indexed_ = true;
  }
  Whereabouts found{Whereabouts::kGone, record, 0, 0};
  if (named_holds) found = {Whereabouts::kFound, record, named_level, 1};
  const auto named = by_name_.find(who.name.substr(0, UserRecord::kNameCapacity));
  if (named == by_name_.end()) return found;
  if (found.holders == 0) found.kind = Whereabouts::kChanged;
  for (const uint64_t number : named->second) {
    if ((number == record && named_holds) || !files_->ReadPair(number, &user, &user_ext)) {
      continue;
    }
    if (!Holds(user, user_ext, who)) {
      if (found.holders == 0) found.level = user.Security();
      continue;
    }
    if (found.holders++ == 0) {
      found.record = number;
      found.level = user.Security();
    }
  }
  if (found.holders == 1) found.kind = Whereabouts::kFound;
  if (found.holders > 1) found.kind = Whereabouts::kAmbiguous;
  return found;
}

}  // namespace quorvane
