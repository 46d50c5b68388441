// A user known by who he is, not by his record number (known_user.cc).
#ifndef QUORVANE_DRIVER_KNOWN_USER_H_
#define QUORVANE_DRIVER_KNOWN_USER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/run_state.h"

namespace quorvane {

// Who a journal line says a user is, beyond the record number it names:
// the name as stored, the RegoDate (MM-DD-YYYY; empty in lines written
// before it was logged), and the levels his record may hold now.
struct KnownUser {
  std::string name;
  std::string rego;
  std::vector<uint16_t> levels;
};

// Where a user is now.
struct Whereabouts {
  enum Kind {
    kFound,      // at record
    kGone,       // no record holds his name
    kChanged,    // records hold his name, none his RegoDate and a level he may have
    kAmbiguous,  // more than one record holds him: none is touched
  } kind;
  uint64_t record = 0;  // kFound: where he is
  uint16_t level = 0;   // kFound, kChanged: what the record holds
  size_t holders = 0;   // how many records hold him
};

// Finds users in the user files by who they are: at the record the journal
// names when it still holds him, else the one record of the file that
// does (the file was packed, inserted into or sorted since). The names of
// the whole file are read once, at the first user not in his place.
class UserFinder {
 public:
  explicit UserFinder(UserFiles* files) : files_(files) {}
  Whereabouts Find(uint64_t record, const KnownUser& who);
  static bool Holds(const UserRecord& user, const UserExtRecord& user_ext, const KnownUser& who);

 private:
  UserFiles* files_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::vector<uint64_t>> by_name_;
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_KNOWN_USER_H_
