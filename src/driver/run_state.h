// The state of one run: made once by the driver, which owns it and hands it
// to what needs it.
#ifndef QUORVANE_DRIVER_RUN_STATE_H_
#define QUORVANE_DRIVER_RUN_STATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "bbsdata/records.h"
#include "host/host.h"

namespace quorvane {

// Sender of every message we post.
inline constexpr std::string_view kFromName = "Quorvane v1.00a";

// The command line's settings.
struct Options {
  std::string bbs_dir;      // ends in a backslash once the options are read
  uint16_t drop_level = 1;  // -L
  uint16_t only_level = 0;  // -E
  uint16_t user_area = 1;   // -U
  uint16_t sysop_area = 1;  // -S
};

// The names of the users expired in this run, in walk order, each kept as
// its CountedString of capacity 35: 36 bytes a name and nothing else.
class ExpiredNames {
 public:
  static constexpr size_t kEntrySize = 36;

  // Makes room for one more name; throws std::bad_alloc when there is none,
  // so that Add, done after the user's record is written, cannot fail.
  void ReserveOne();
  void Add(std::string_view name);

  size_t size() const { return bytes_.size() / kEntrySize; }
  std::string_view operator[](size_t i) const {
    const char* entry = bytes_.data() + i * kEntrySize;
    return std::string_view(entry + 1, uint8_t(entry[0]));
  }

 private:
  std::vector<char> bytes_;
};

struct RunState {
  explicit RunState(Host* h) : host(h) {}

  Host* host;
  Options options;
  ConfigRecord config;
  ConstantRecord constant;
  UserRecord user;  // the pair of the user being expired

  UserExtRecord user_ext;
  std::unique_ptr<UserFiles> user_files;  // open for the walk only
  int32_t today_day = 0;
  ExpiredNames expired_names;

  uint32_t expired_count() const { return uint32_t(expired_names.size()); }
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_RUN_STATE_H_
