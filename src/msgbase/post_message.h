// Posting one message into an area of the message base.
#ifndef QUORVANE_MSGBASE_POST_MESSAGE_H_
#define QUORVANE_MSGBASE_POST_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/run_state.h"

namespace quorvane {

enum class Expansion {
  kMacros,  // a SysOp's template: lines are read as DOS text, macros filled
  kNone,    // a file we wrote: lines go in exactly as written
};

// Appends the lines of template_file (each cut to 79 characters and ended
// with CR, the text closed by one NUL) to the area's text file, then the
// header that locates them to the area's header file, then brings
// MSGFAST.BBS, MSGEXPRT.BBS and MSGCOUNT.BBS up to date. The header is only
// written once the whole text is stored, so the BBS never sees a partial
// message. Every file is opened and closed within the call.
//
// Ends the run through Fatal when the area is not 1..1536, when its header
// file already holds 65535 messages (before anything is written to it), when
// its text file would pass 4 GiB (the header is then not written), or when
// the template cannot be opened; every other failure throws RunError.
void PostMessage(RunState* run, std::string_view to_name, std::string_view from_name,
                 std::string_view subject, uint16_t area, const std::string& template_file,
                 Expansion expansion);

// Ends the run through Fatal ("Error: Invalid message area N") unless area
// is one that the message base has a slot for, 1..1536.
void CheckAreaNumber(uint16_t area);

// Opens (creating when missing) the area's header and text files, checks
// that the area can take another message, and closes them again; fails as
// PostMessage does. Lets a run make sure early that a later posting into
// the area cannot fail for a missing or full area.
void CheckAreaCanPost(RunState* run, uint16_t area);

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_POST_MESSAGE_H_
