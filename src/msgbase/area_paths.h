// Where an area's files lie under the message base directory: area n in
// AREAd\ with d = n / 100 rounded up, files MHnnnnn.BBS (headers) and
// MTnnnnn.BBS (texts) with n padded to five digits.
#ifndef QUORVANE_MSGBASE_AREA_PATHS_H_
#define QUORVANE_MSGBASE_AREA_PATHS_H_

#include <cstdint>
#include <string>

namespace quorvane {

// The areas that MSGEXPRT.BBS and MSGCOUNT.BBS have a slot for.
inline constexpr uint16_t kFirstArea = 1;
inline constexpr uint16_t kLastArea = 1536;
// Message numbers and counts are 16-bit.
inline constexpr uint32_t kMaxMessagesPerArea = 65535;

struct AreaPaths {
  std::string directory;    // e.g. C:\EZY\MSG\AREA1\ (with its backslash)
  std::string header_file;  // e.g. C:\EZY\MSG\AREA1\MH00001.BBS
  std::string text_file;    // e.g. C:\EZY\MSG\AREA1\MT00001.BBS
};

// msg_base_dir is joined as it stands, with no separator added.
AreaPaths AreaPathsFor(const std::string& msg_base_dir, uint16_t area);

// An area that holds 90% or more of the messages it can hold, told ahead of
// the night it fills: "Area 3 is nearly full: 60000 of 65535 messages, 5535
// more fit". Empty for an area with more room, and for a full one (the
// night stops on it when it posts there, and says what to do).
inline constexpr uint32_t kNearlyFullPercent = 90;
std::string NearlyFullText(uint16_t area, uint64_t messages);

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_AREA_PATHS_H_
