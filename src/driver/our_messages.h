// Our messages to users known by what their headers hold (our_messages.cc).
#ifndef QUORVANE_DRIVER_OUR_MESSAGES_H_
#define QUORVANE_DRIVER_OUR_MESSAGES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_state.h"

namespace quorvane {

// The whole notices and warnings we posted to one area since a time, read
// once under the area's lock: each known by whom it is addressed to, its
// subject and its stamp, not by where it stands. The BBS's message
// maintenance (a purge, a pack) moves headers and texts down and numbers
// them anew from 1, so the number a journal line names may now be
// another message's, and the one it named may have another number. A
// message that stands past the headers the area held when a run began its
// batch was posted since, whatever its stamp says: a clock set back after
// the run's start (a time server, the end of summer time) stamps a notice
// before it, and a purge moves a message down, never up.
class OurMessages {
 public:
  // Those stamped at or after since, or standing past the first after
  // headers.
  OurMessages(RunState* run, const AreaLock& lock, uint32_t since, uint16_t after);

  // The number of a message to name (as stored: cut to 35) with subject,
  // stamped at or after since or standing past the first after headers,
  // that no earlier Take took: hint when that is one, else the first; 0
  // when there is none. A message is taken once, so two intents never
  // settle on one message.
  uint16_t Take(std::string_view name, std::string_view subject, uint32_t since, uint16_t after,
                uint16_t hint);

 private:
  struct Message {
    uint16_t number;
    uint32_t stamp;
    bool taken;
  };
  // By recipient and subject, in order.
  std::map<std::pair<std::string, std::string>, std::vector<Message>> messages_;
};

// The packed stamp of a run's start (YYYY-MM-DD HH:MM:SS), the time from
// which its messages are looked for; 0 (every message) when unreadable.
uint32_t StampOfStart(const std::string& started);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_OUR_MESSAGES_H_
