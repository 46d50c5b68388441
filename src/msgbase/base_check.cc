/*
 * Reads a message base through read-only handles and hands what is wrong with it to a callback as
 * findings. FindAreas fills areas_ from directory listings. CheckArea then walks an area's headers
 * and texts, leaving its header count, ToName CRCs and whether its last message is ours.
 * CheckIndexes holds the index files against those results, so it has to run last. Apart from a
 * directory that cannot be listed, findings go through an AreaReport, which limits the lines told
 * and sums up the rest when it leaves scope, so its scope decides where that summary falls.
 */
#include "msgbase/base_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/coding.h"
#include "common/version.h"
#include "host/ascii.h"
#include "host/dos_path.h"
#include "host/error.h"
#include "msgbase/message_indexes.h"
#include "msgbase/name_crc.h"

namespace quorvane {
namespace {

std::string Number(uint64_t value) { return std::to_string(value); }

// Tells the problems of one file, the first shown of them, and
// counts the rest.
class AreaReport {
 public:
  AreaReport(const std::function<void(const Finding&)>& report, size_t shown)
      : report_(report), shown_(shown) {}
  // The summary is told on leaving scope, so an early return in the caller still gets it. With 20
  // shown and 23 problems, 20 lines come first and then one Finding whose problems field is 3,
  // which keeps the sum over the findings exact. It is marked behind only if the untold ones all
  // came through Behind.
  ~AreaReport() {
    if (untold_ > 0) {
      report_(Finding{untold_, "... and " + Number(untold_) + " more problems of the same file",
                      !untold_other_});
    }
  }
  // A copy would tell the same untold rest a second time from its own destructor.
  AreaReport(const AreaReport&) = delete;
  AreaReport& operator=(const AreaReport&) = delete;

  // The text is built only when it is told.
  template <typename Text>
  void Problem(Text text) {
    if (told_ < shown_) {
      ++told_;
      report_(Finding{1, text()});
    } else {
      ++untold_;
      untold_other_ = true;
    }
  }
  // The same for an index behind the headers.
  template <typename Text>
  void Behind(Text text) {
    // Draws on the same told_ allowance as Problem, so the two kinds together stay within shown_.
    if (told_ < shown_) {
      ++told_;
      report_(Finding{1, text(), true});
    } else {
      ++untold_;
    }
  }
  // Carries 0 problems and leaves told_ alone, so a note is told even when the allowance is used
  // up and never takes a problem's line.
  void Note(const std::string& text) { report_(Finding{0, text}); }

 private:
  // Held by reference: the callback must outlive this object, since the destructor may still call
  // it.
  const std::function<void(const Finding&)>& report_;
  size_t shown_;
  size_t told_ = 0;
  uint64_t untold_ = 0;
  bool untold_other_ = false;  // an untold problem is not an index behind
};

}  // namespace

MessageBaseCheck::MessageBaseCheck(Host* host, std::string msg_base_dir, size_t shown_per_file)
    : host_(host),
      base_(std::move(msg_base_dir)),
      shown_per_file_(shown_per_file),
      block_(new uint8_t[kBlockSize]) {}

// Meant for one call per object: messages_ and an area's to_crcs are added to and not reset. The
// areas are visited in number order, as the map is sorted by number.
void MessageBaseCheck::Run(const std::function<void(const Finding&)>& report) {
  FindAreas(report);
  for (auto& [number, area] : areas_) CheckArea(&area, report);
  CheckIndexes(report);
}

void MessageBaseCheck::FindAreas(const std::function<void(const Finding&)>& report) {
  // Sixteen listings, not a probe of every one of the 1536 areas.
  for (unsigned d = 1; d <= (kLastArea + 99) / 100; ++d) {
    const std::string directory = base_ + "AREA" + std::to_string(d) + "\\";
    std::vector<std::string> names;
    const int error = host_->ListDirectory(directory, &names);
    // A directory that does not exist is no problem, since a base need not have areas in that
    // range. Another error is told, and the walk goes on with the next directory.
    if (IsNotFound(error)) continue;
    if (error != 0) {
      report(Finding{1, directory + ": cannot be walked (" + ErrorText(error) + ")"});
      continue;
    }
    for (const std::string& name : names) {
      // MHnnnnn.BBS, in any case, for an area of this directory.
      if (name.size() != 11 || !SameNameIgnoringCase(name.substr(0, 2), "MH") ||
          !SameNameIgnoringCase(name.substr(7), ".BBS")) {
        continue;
      }
      const std::optional<uint64_t> number = ReadDecimal(std::string_view(name).substr(2, 5));
      if (!number || *number < kFirstArea || *number > kLastArea) continue;
      const AreaPaths paths = AreaPathsFor(base_, uint16_t(*number));
      // A header file counts only in the directory its number belongs to: MH00100.BBS in AREA1
      // (100 / 100 is 1), MH00101.BBS in AREA2 (1.01 rounded up). One lying elsewhere is passed
      // over without a finding.
      if (paths.directory != directory) continue;
      std::string text_name = name;
      // The text file's name follows the case of the listed header name, so mh00001.bbs pairs with
      // mt00001.bbs. Building both from the listed name matters where the host tells upper from
      // lower case.
      text_name[1] = name[1] == 'h' ? 't' : 'T';
      areas_[uint16_t(*number)].paths =
          AreaPaths{directory, directory + name, directory + text_name};
    }
  }
}

void MessageBaseCheck::CheckArea(AreaState* area,
                                 const std::function<void(const Finding&)>& report) {
  // One allowance for the whole area: headers, overlaps and missing NULs share it.
  AreaReport tell(report, shown_per_file_);
  const std::string& header_file = area->paths.header_file;
  const std::string& text_file = area->paths.text_file;
  FileHandle headers;
  if (const int error = FileHandle::TryOpen(host_, header_file, OpenMode::kReadOnly, &headers);
      error != 0) {
    tell.Problem([&] { return header_file + ": cannot be opened (" + ErrorText(error) + ")"; });
    // The area stays in areas_ with 0 headers, so index entries and counts that name it are told
    // later as naming too much.
    return;
  }
  const uint64_t size = headers.Size();
  if (size % MessageHeader::kSize != 0) {
    tell.Note(header_file + ": a torn header of " + Number(size % MessageHeader::kSize) +
              " bytes at the end, which readers pass over and the next posting mends");
  }
  // The division drops a torn tail, so from here on only whole headers count.
  area->headers = size / MessageHeader::kSize;
  messages_ += area->headers;
  if (area->headers > kMaxMessagesPerArea) {
    tell.Problem([&] {
      return header_file + ": holds " + Number(area->headers) +
             " headers, more than a message number can count (65535)";
    });
  }
  // Headers past 65535 are counted in messages_ but not looked at, as no index entry can name
  // them.
  const uint64_t count = std::min<uint64_t>(area->headers, kMaxMessagesPerArea);
  FileHandle texts;
  // If the text file cannot be opened, whatever the reason, there is no line for that itself; each
  // header checked is told as having its text outside.
  const bool have_texts = FileHandle::TryOpen(host_, text_file, OpenMode::kReadOnly, &texts) == 0;
  const uint64_t text_size = have_texts ? texts.Size() : 0;

  // Where each text lies, to find texts that overlap and to check each
  // text's last byte in one pass over the text file.
  struct Span {
    // end is one past the text's last byte, so texts that merely touch (one ends at 500, the next
    // starts at 500) do not overlap.
    uint64_t start, end;
    uint32_t number;
  };
  std::vector<Span> spans;
  spans.reserve(size_t(count));
  area->to_crcs.reserve(size_t(count));
  // The fields a check needs, read where they lie in each block of
  // headers: no header is decoded whole, no name copied.
  ForEachRecord(
      &headers, MessageHeader::kSize, 0, count, Block(),
      [&](uint64_t index, std::span<const uint8_t> header) {
        const uint64_t number = index + 1;
        // The byte at the offset is the name's length and the characters follow it. A damaged
        // length is cut to the field's capacity, or the view would run on into the fields behind.
        const size_t to_length =
            std::min<size_t>(header[MessageHeader::kToNameOffset], MessageHeader::kNameCapacity);
        // Pushed before the text is judged, whatever the verdict, so that to_crcs[k] stays the CRC
        // of message k + 1; CheckFastEntries indexes it that way.
        area->to_crcs.push_back(UpperNameCrc(std::string_view(
            reinterpret_cast<const char*>(header.data()) + MessageHeader::kToNameOffset + 1,
            to_length)));
        // For an overfull area this is message 65535, not the last header of the file. kFromName
        // is cut to the field's capacity because a stored name cannot be longer.
        if (number == count) {
          const size_t from_length = std::min<size_t>(header[MessageHeader::kFromNameOffset],
                                                      MessageHeader::kNameCapacity);
          area->last_is_ours =
              std::string_view(
                  reinterpret_cast<const char*>(header.data()) + MessageHeader::kFromNameOffset + 1,
                  from_length) == kFromName.substr(0, MessageHeader::kNameCapacity);
        }
        const uint64_t start = GetU32(header, MessageHeader::kTextStartOffset);
        const uint64_t length = GetU32(header, MessageHeader::kTextLengthOffset);
        // Added in 64 bits: a start of 4294967290 and a length of 10 give 4294967300, where 32
        // bits would wrap to 4 and look as if it lay inside the file.
        const uint64_t end = start + length;
        const TextPlace place = PlaceOfText(start, length, have_texts ? text_size : 0);
        if (!have_texts || place == TextPlace::kOutside) {
          tell.Problem([&] {
            return header_file + ": message " + Number(number) + ": its text lies outside " +
                   text_file;
          });
        } else if (place == TextPlace::kEmpty) {
          tell.Problem([&] {
            return header_file + ": message " + Number(number) + ": its text does not end in NUL";
          });
        } else {
          // Only texts not already told of get a span, so the passes below do not tell the same
          // message twice, and end - 1 is a byte of the text.
          spans.push_back(Span{start, end, uint32_t(number)});
        }
      });
  // Headers mostly lie in the order of their texts: sorted only when not.
  const auto by_start = [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.number < b.number;
  };
  if (!std::is_sorted(spans.begin(), spans.end(), by_start)) {
    std::sort(spans.begin(), spans.end(), by_start);
  }
  // The furthest end so far and the message it belongs to, not just the previous span: with texts
  // at 0-100, 10-20 and 50-60, the third misses the second but still overlaps the first. A
  // reach_number of 0 means no span has been seen.
  uint64_t reach = 0;
  uint32_t reach_number = 0;
  for (const Span& span : spans) {
    if (reach_number != 0 && span.start < reach) {
      tell.Problem([&] {
        return header_file + ": message " + Number(span.number) +
               ": its text overlaps the text of message " + Number(reach_number);
      });
    }
    if (span.end > reach) {
      reach = span.end;
      reach_number = span.number;
    }
  }
  // The last byte of every text, in order of position (the spans are
  // sorted by start, and their ends follow for texts that do not overlap),
  // a block at a time.
  const std::span<uint8_t> block = Block();
  uint64_t block_start = 0, block_end = 0;
  std::vector<uint32_t> without_nul;
  for (const Span& span : spans) {
    const uint64_t offset = span.end - 1;
    // The block is refilled starting at the byte wanted, so the ends that follow within 128 KiB
    // need no further read. The test against block_start is for overlapping texts, where a later
    // start can have an earlier end.
    if (offset < block_start || offset >= block_end) {
      block_start = offset;
      block_end = block_start + texts.Read(block_start, block);
    }
    // An offset still past block_end means the read came up short; such a text is told as lacking
    // its NUL, and the block's stale bytes are not looked at.
    if (offset >= block_end || block[size_t(offset - block_start)] != kTextEnd) {
      without_nul.push_back(span.number);
    }
  }
  // Found in order of position, told in order of message number, so the lines shown are for the
  // lowest numbers.
  std::sort(without_nul.begin(), without_nul.end());
  for (const uint32_t number : without_nul) {
    tell.Problem([&] {
      return header_file + ": message " + Number(number) + ": its text does not end in NUL";
    });
  }
}

void MessageBaseCheck::CheckIndexes(const std::function<void(const Finding&)>& report) {
  // Each area found, by number: an entry is looked up without a search.
  std::vector<const AreaState*> by_number(kLastArea + 1, nullptr);
  // The pointers stay good because nothing is added to areas_ after FindAreas. Slot 0 is unused,
  // so that an area's number is its index.
  for (const auto& [number, area] : areas_) by_number[number] = &area;
  // Which messages of each area have an MSGFAST.BBS entry.
  std::vector<std::vector<bool>> indexed(kLastArea + 1);
  for (const auto& [number, area] : areas_) {
    indexed[number].assign(size_t(std::min<uint64_t>(area.headers, kMaxMessagesPerArea)), false);
  }
  const std::string fast_path = base_ + "MSGFAST.BBS";
  // Has to come before CheckEveryMessageIndexed, which reads the marks made here.
  CheckFastEntries(report, by_number, &indexed, fast_path);
  CheckEveryMessageIndexed(report, indexed, fast_path);
  CheckCountsAndFlags(report, by_number);
}

void MessageBaseCheck::CheckFastEntries(const std::function<void(const Finding&)>& report,
                                        const std::vector<const AreaState*>& by_number,
                                        std::vector<std::vector<bool>>* indexed,
                                        const std::string& fast_path) {
  const auto count_of = [&by_number](uint16_t area) { return HeadersOf(by_number, area); };
  FileHandle fast;
  // No finding of its own if MSGFAST.BBS does not open: no message gets marked, so the next step
  // tells them all as lacking an entry.
  if (FileHandle::TryOpen(host_, fast_path, OpenMode::kReadOnly, &fast) == 0) {
    AreaReport tell(report, shown_per_file_);
    const uint64_t size = fast.Size();
    if (size % FastIndexEntry::kSize != 0) {
      tell.Note(fast_path + ": a torn entry of " + Number(size % FastIndexEntry::kSize) +
                " bytes at the end, which readers pass over and the next posting mends");
    }
    const uint64_t total = size / FastIndexEntry::kSize;
    ForEachRecord(&fast, FastIndexEntry::kSize, 0, total, Block(),
                  [&](uint64_t index, std::span<const uint8_t> bytes) {
                    const FastIndexEntry e = FastIndexEntry::Decode(bytes);
                    const auto which = [&] {
                      return fast_path + ": entry " + Number(index + 1) + " (area " +
                             Number(e.area) + ", message " + Number(e.message_number) + ")";
                    };
                    // Past this test by_number[e.area] is not null, since a count of at least 1
                    // comes only from an area found, and e.message_number - 1 is a valid index
                    // into its vectors. Number 0 is turned away because it would index before
                    // their start.
                    if (e.area < kFirstArea || e.area > kLastArea || e.message_number == 0 ||
                        e.message_number > count_of(e.area)) {
                      tell.Problem([&] { return which() + " names no header"; });
                      return;
                    }
                    // The message is marked before its CRC is compared: an entry with the wrong
                    // name is one problem, not also a missing entry. A second entry for the same
                    // message just sets the mark again.
                    const AreaState& area = *by_number[e.area];
                    (*indexed)[e.area][e.message_number - 1] = true;
                    if (e.to_name_crc != area.to_crcs[e.message_number - 1]) {
                      tell.Problem([&] {
                        // The name is read back only for the problem's line.
                        FileHandle headers =
                            FileHandle::Open(host_, area.paths.header_file, OpenMode::kReadOnly);
                        std::array<uint8_t, MessageHeader::kSize> bytes;
                        headers.ReadExact(uint64_t(e.message_number - 1) * MessageHeader::kSize,
                                          bytes);
                        return which() + ": its ToNameCrc does not match the header's ToName " +
                               MessageHeader::Decode(bytes).to_name;
                      });
                    }
                  });
  }
}

void MessageBaseCheck::CheckEveryMessageIndexed(const std::function<void(const Finding&)>& report,
                                                const std::vector<std::vector<bool>>& indexed,
                                                const std::string& fast_path) {
  // One allowance across the areas, as the file that falls short is MSGFAST.BBS, even though the
  // lines open with a header file's name.
  AreaReport tell(report, shown_per_file_);
  for (const auto& [number, area] : areas_) {
    const std::string& header_file = area.paths.header_file;
    for (size_t k = 0; k < indexed[number].size(); ++k) {
      if (indexed[number][k]) continue;
      tell.Behind([&] {
        std::string text = header_file;
        text.append(": message ").append(Number(k + 1)).append(" has no entry in ");
        return text.append(fast_path).append(", so the BBS may never show it");
      });
    }
  }
}

void MessageBaseCheck::CheckCountsAndFlags(const std::function<void(const Finding&)>& report,
                                           const std::vector<const AreaState*>& by_number) {
  const auto count_of = [&by_number](uint16_t area) { return HeadersOf(by_number, area); };
  // Missing or short, MSGCOUNT.BBS and MSGEXPRT.BBS read as zeros, as the
  // BBS reads them.
  FileHandle count_file;
  const std::string count_path = base_ + "MSGCOUNT.BBS";
  std::array<uint8_t, kAreaCountsSize> words{};
  if (FileHandle::TryOpen(host_, count_path, OpenMode::kReadOnly, &count_file) == 0) {
    count_file.Read(0, words);
  }
  FileHandle flag_file;
  const std::string flag_path = base_ + "MSGEXPRT.BBS";
  std::array<uint8_t, kAreaFlagsSize> flags{};
  if (FileHandle::TryOpen(host_, flag_path, OpenMode::kReadOnly, &flag_file) == 0) {
    flag_file.Read(0, flags);
  }
  {
    // Scoped so that the summary for MSGCOUNT.BBS is told before the first line about
    // MSGEXPRT.BBS.
    AreaReport tell(report, shown_per_file_);
    // Goes through the slots of the file rather than the areas found, so a count left for an area
    // without a header file is told too.
    for (uint16_t area = kFirstArea; area <= kLastArea; ++area) {
      const uint16_t word = GetU16(words, AreaCountOffset(area));
      // Capped because the word is 16 bits: for an area of 70000 headers a count of 65535 is as
      // high as it can go, and is not behind.
      const uint64_t headers = std::min<uint64_t>(count_of(area), kMaxMessagesPerArea);
      const auto text = [&] {
        return count_path + ": area " + Number(area) + " counts " + Number(word) +
               " messages, its header file holds " + Number(count_of(area));
      };
      // With 10 headers, a count of 12 promises messages that are not there and is a problem, a
      // count of 8 is an index behind, and 10 is told not at all.
      if (word > count_of(area)) {
        tell.Problem(text);
      } else if (word < headers) {
        tell.Behind(text);
      }
    }
  }
  AreaReport tell(report, shown_per_file_);
  for (const auto& [number, area] : areas_) {
    const uint64_t headers = area.headers;
    // A value other than 0 passes as set. An area without headers is skipped as well, since
    // last_is_ours is set only while reading a last header.
    if (!area.last_is_ours || flags[AreaFlagOffset(number)] != 0) continue;
    tell.Behind([&, number = number] {
      return flag_path + ": area " + Number(number) + " holds " + Number(headers) +
             " messages, the last of them ours, and its flag is not set";
    });
  }
}

}  // namespace quorvane
