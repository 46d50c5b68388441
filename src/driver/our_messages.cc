/*
 * Reads an area's notices and warnings once into lists by recipient and subject, from which each
 * Take claims one message for a journal intent. The taken marks live in the object, so batches
 * that share an area must share one object.
 */
#include "driver/our_messages.h"

#include <optional>

#include "common/packed_date_time.h"
#include "common/version.h"
#include "driver/report.h"
#include "host/local_time.h"
#include "msgbase/message_base.h"
#include "msgbase/message_header.h"

namespace quorvane {

OurMessages::OurMessages(RunState* run, const AreaLock& lock, uint32_t since, uint16_t after) {
  run->message_base().ForEachFromSince(
      lock, kFromName, since,
      [&](uint16_t number, std::string_view to, std::string_view subject, uint32_t stamp) {
        if (subject != kNoticeSubject && subject != kWarningSubject) return;
        messages_[{std::string(to), std::string(subject)}].push_back(Message{number, stamp, false});
      },
      after);
}

uint16_t OurMessages::Take(std::string_view name, std::string_view subject, uint32_t since,
                           uint16_t after, uint16_t hint) {
  const auto found = messages_.find(
      {std::string(name.substr(0, MessageHeader::kNameCapacity)), std::string(subject)});
  if (found == messages_.end()) return 0;
  Message* first = nullptr;
  for (Message& message : found->second) {
    // Tested again here because the scan may have used the earliest bounds of several runs; with
    // after 40, number 41 passes even when stamped before since.
    if (message.taken || (message.stamp < since && message.number <= after)) continue;
    if (message.number == hint) {
      first = &message;
      break;
    }
    // No break here: the hinted message may still come later in the list.
    if (first == nullptr) first = &message;
  }
  if (first == nullptr) return 0;
  first->taken = true;
  return first->number;
}

uint32_t StampOfStart(const std::string& started) {
  const std::optional<LocalTime> start = ReadStamp(started);
  return start ? PackDateTime(*start) : 0;
}

}  // namespace quorvane
