// What makes a message base sound, as every reader of it counts it: the one
// definition that quorvane-inspect check and the tests share.
//
// A problem is something a reader of the base would stumble on: a header
// whose text lies outside its text file or does not end in NUL, texts that
// overlap, an MSGFAST.BBS entry that names no header or the wrong name, a
// count above the area's headers, an area holding more headers than a
// message number can count, a torn record that is not at the very end, and
// an index behind the headers (Finding::behind). A
// note is something no reader stumbles on: a torn record at the very end of
// a header file or MSGFAST.BBS (what a short write or a killed posting
// leaves), which readers of whole records pass over and the next posting
// mends.
//
// Memory stays bounded whatever the sizes: headers are read in blocks,
// only the first 65,535 headers of an area (all that a message number can
// name) are kept, as their ToName CRC and where their text lies.
#ifndef QUORVANE_MSGBASE_BASE_CHECK_H_
#define QUORVANE_MSGBASE_BASE_CHECK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/file_handle.h"
#include "host/host.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_header.h"

namespace quorvane {

struct Finding {
  uint64_t problems = 1;  // how many problems the line tells of; 0: a note
  std::string text;
  // An index behind the headers: a message without its MSGFAST.BBS entry,
  // an area whose MSGCOUNT.BBS count falls short of its headers, or whose
  // last message is ours and whose MSGEXPRT.BBS flag is not set (a flag the
  // BBS's mail scan cleared after a later message of another program is
  // its own business, and not told). The BBS may never show such a message; a
  // posting stopped between its headers and its indexes leaves it, and the
  // next night mends it for every message of ours.
  bool behind = false;
};

// Checks the message base under msg_base_dir (joined as it stands),
// handing each finding to report in order: each area in turn, then the
// index files. At most shown_per_file problems of one file are told, then
// one line of how many more.
class MessageBaseCheck {
 public:
  MessageBaseCheck(Host* host, std::string msg_base_dir, size_t shown_per_file = 20);
  void Run(const std::function<void(const Finding&)>& report);

  // After Run: the whole messages of the areas that have a header file.
  uint64_t messages() const { return messages_; }
  size_t areas() const { return areas_.size(); }
  // After Run: each area found, with its whole headers, in order.
  void ForEachArea(const std::function<void(uint16_t, uint64_t)>& visit) const {
    for (const auto& [number, area] : areas_) visit(number, area.headers);
  }

 private:
  struct AreaState {
    AreaPaths paths;
    uint64_t headers = 0;           // whole headers in the file
    std::vector<uint32_t> to_crcs;  // of the first 65,535
    bool last_is_ours = false;      // its last message is from us
  };

  void FindAreas(const std::function<void(const Finding&)>& report);
  void CheckArea(AreaState* area, const std::function<void(const Finding&)>& report);
  void CheckIndexes(const std::function<void(const Finding&)>& report);
  // The steps of CheckIndexes: MSGFAST.BBS's entries against the headers
  // (by_number: each area found, by number), marking in *indexed the
  // messages that have one; the messages without one; MSGCOUNT.BBS's
  // counts and MSGEXPRT.BBS's flags.
  void CheckFastEntries(const std::function<void(const Finding&)>& report,
                        const std::vector<const AreaState*>& by_number,
                        std::vector<std::vector<bool>>* indexed, const std::string& fast_path);
  void CheckEveryMessageIndexed(const std::function<void(const Finding&)>& report,
                                const std::vector<std::vector<bool>>& indexed,
                                const std::string& fast_path);
  // How many headers area holds, by by_number: 0 for one not found.
  static uint64_t HeadersOf(const std::vector<const AreaState*>& by_number, uint16_t area) {
    return area <= kLastArea && by_number[area] != nullptr ? by_number[area]->headers : 0;
  }
  void CheckCountsAndFlags(const std::function<void(const Finding&)>& report,
                           const std::vector<const AreaState*>& by_number);

  // Every file is read through this one block: small enough to stay in
  // the processor's cache as the kernel copies into it, made once, and
  // not cleared (every byte used was read first).
  static constexpr size_t kBlockSize = 128 * 1024;
  std::span<uint8_t> Block() { return {block_.get(), kBlockSize}; }

  Host* host_;
  std::string base_;
  size_t shown_per_file_;
  std::unique_ptr<uint8_t[]> block_;
  std::map<uint16_t, AreaState> areas_;
  uint64_t messages_ = 0;
};

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_BASE_CHECK_H_
