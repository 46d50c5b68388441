#include "msgbase/message_base.h"

#include <array>
#include <cerrno>
#include <stdexcept>

#include "common/coding.h"
#include "common/packed_date_time.h"
#include "common/run_error.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_header.h"
#include "msgbase/message_indexes.h"

namespace quorvane {
namespace {

// Longest line of a stored message text.
constexpr size_t kMaxStoredLine = 79;

// The most bytes a text file can hold: TextStart and TextLength are 32-bit.
constexpr uint64_t kMaxTextFileSize = uint64_t(1) << 32;

[[noreturn]] void AreaFull(uint16_t area) {
  Fatal("Error: Message area " + std::to_string(area) + " is full",
        "Pack or purge that area with the BBS's message maintenance; the next run carries on "
        "where this one stopped");
}

}  // namespace

void MessageText::AddLine(std::string_view line) {
  const size_t keep = std::min(line.size(), kMaxStoredLine);
  for (size_t i = 0; i < keep; ++i) bytes_.push_back(line[i] == '\0' ? ' ' : uint8_t(line[i]));
  bytes_.push_back('\r');
}

MessageText MessageText::OfLines(const std::vector<std::string>& lines) {
  MessageText text;
  for (const std::string& line : lines) text.AddLine(line);
  return text;
}

std::vector<uint8_t> MessageText::Closed() const {
  std::vector<uint8_t> bytes;
  bytes.reserve(bytes_.size() + 1);
  bytes = bytes_;
  bytes.push_back(0);
  return bytes;
}

void CheckAreaNumber(uint16_t area) {
  if (area < kFirstArea || area > kLastArea) {
    Fatal("Error: Invalid message area " + std::to_string(area));
  }
}

AreaLock::~AreaLock() {
  if (file_ != nullptr) {
    try {
      file_->UnlockRange(0, 0);
    } catch (const RunError&) {
    }
  }
}

void AreaLock::Release() {
  FileHandle* file = file_;
  file_ = nullptr;
  if (file != nullptr) file->UnlockRange(0, 0);
}

MessageBase::MessageBase(Host* host, std::string msg_base_dir, LockWait wait)
    : host_(host), msg_base_dir_(std::move(msg_base_dir)), wait_(std::move(wait)) {}

MessageBase::~MessageBase() = default;  // FileHandle closes, ignoring errors

MessageBase::Area& MessageBase::OpenArea(uint16_t area) {
  CheckAreaNumber(area);
  if (const auto it = areas_.find(area); it != areas_.end()) return it->second;
  const AreaPaths paths = AreaPathsFor(msg_base_dir_, area);
  Area open;
  open.header_file = FileHandle::Open(host_, paths.header_file, OpenMode::kOpenOrCreate);
  // A full area is refused before anything is written to it.
  if (open.header_file.Size() / MessageHeader::kSize >= kMaxMessagesPerArea) AreaFull(area);
  open.text_file = FileHandle::Open(host_, paths.text_file, OpenMode::kOpenOrCreate);
  const uint64_t text_size = open.text_file.Size();
  if (text_size >= kMaxTextFileSize) AreaFull(area);
  return areas_.emplace(area, std::move(open)).first->second;
}

void MessageBase::OpenIndexes() {
  if (fast_index_.is_open()) return;
  fast_index_ = FileHandle::Open(host_, msg_base_dir_ + "MSGFAST.BBS", OpenMode::kOpenOrCreate);
  area_flags_ = FileHandle::Open(host_, msg_base_dir_ + "MSGEXPRT.BBS", OpenMode::kOpenOrCreate);
  area_counts_ = FileHandle::Open(host_, msg_base_dir_ + "MSGCOUNT.BBS", OpenMode::kOpenOrCreate);
}

void MessageBase::CheckArea(uint16_t area) { OpenArea(area); }

AreaLock MessageBase::LockArea(uint16_t area) {
  Area& files = OpenArea(area);
  files.header_file.LockWhole(wait_);
  return AreaLock(&files.header_file, area);
}

uint64_t MessageBase::WholeSize(FileHandle* file, uint64_t record_size, bool* torn) {
  // A writer that does not lock may be in the middle of its append: Linux
  // grows the size a page at a time, so a header that crosses a page
  // boundary can be seen half-way. Such a tail becomes whole within
  // microseconds; one that stays torn for this long is a short write that
  // nobody will finish.
  constexpr unsigned kPollMillis = 2;
  constexpr uint64_t kPatienceMillis = 500;
  uint64_t size = file->Size();
  *torn = false;
  if (size % record_size == 0) return size;
  const uint64_t start = host_->MonotonicMillis();
  while (host_->MonotonicMillis() - start < kPatienceMillis) {
    host_->SleepMillis(kPollMillis);
    size = file->Size();
    if (size % record_size == 0) return size;
  }
  *torn = true;
  return size;
}

uint16_t MessageBase::Post(const Envelope& envelope, const std::vector<std::string>& lines) {
  const MessageText text = MessageText::OfLines(lines);
  AreaLock lock = LockArea(envelope.area);
  const uint16_t number = Post(lock, envelope, text);
  lock.Release();
  return number;
}

uint16_t MessageBase::Post(const AreaLock& lock, const Envelope& envelope,
                           const MessageText& message_text) {
  const uint16_t area = envelope.area;
  if (lock.area() != area) throw std::logic_error("posting into an area not locked");
  Area& files = OpenArea(area);
  const std::vector<uint8_t> text = message_text.Closed();

  MessageHeader header;
  header.stamp = PackDateTime(host_->Now());
  header.to_name = envelope.to.substr(0, MessageHeader::kNameCapacity);
  header.from_name = envelope.from.substr(0, MessageHeader::kNameCapacity);
  header.subject = envelope.subject.substr(0, MessageHeader::kSubjectCapacity);

  // The count as it is now, not as it was at the last posting: another
  // program may have posted since.
  bool torn_headers = false;
  const uint64_t header_size = WholeSize(&files.header_file, MessageHeader::kSize, &torn_headers);
  const uint64_t count = header_size / MessageHeader::kSize;
  if (count >= kMaxMessagesPerArea) AreaFull(area);

  // The whole text is stored before its header exists: a failure up to
  // here leaves at most text that no header points at.
  const uint64_t text_start = files.text_file.AppendLocated(text);
  if (text_start + text.size() > kMaxTextFileSize) AreaFull(area);
  header.text_start = uint32_t(text_start);
  header.text_length = uint32_t(text.size());

  const std::array<uint8_t, MessageHeader::kSize> header_bytes = header.Encode();
  uint64_t header_at = count * MessageHeader::kSize;
  if (!torn_headers) {
    // The number is where the header really landed: a program that writes
    // without locking may have appended a header since the count was read.
    header_at = files.header_file.AppendLocated(header_bytes);
  } else {
    // A torn record at the end that stayed torn (a short write of some
    // earlier posting) is overwritten, as a reader of whole records would
    // place the next one.
    files.header_file.Write(header_at, header_bytes);
  }
  const uint64_t number = header_at / MessageHeader::kSize + 1;
  if (number > kMaxMessagesPerArea) AreaFull(area);
  const uint16_t message_number = uint16_t(number);

  OpenIndexes();
  const std::array<uint8_t, FastIndexEntry::kSize> entry =
      FastIndexEntry::For(header.to_name, area, message_number).Encode();
  if (!fast_index_checked_) {
    // The same for a torn entry, once: from then on every entry we append
    // is whole, or the run has stopped.
    bool torn = false;
    const uint64_t fast_size = WholeSize(&fast_index_, FastIndexEntry::kSize, &torn);
    fast_index_checked_ = true;
    if (torn) {
      fast_index_.Write(fast_size / FastIndexEntry::kSize * FastIndexEntry::kSize, entry);
    } else {
      fast_index_.Append(entry);
    }
  } else {
    fast_index_.Append(entry);
  }

  // AreaFlags: only this area's byte is written, and not at all when it is
  // set already; a short file is first made whole, its missing bytes zero.
  // A failing read is an error: writing back zeros for bytes that could not
  // be read would wipe the other areas' flags.
  std::array<uint8_t, kAreaFlagsSize> flags{};
  const size_t flags_read = area_flags_.Read(0, flags);
  if (flags_read < kAreaFlagsSize) {
    flags[AreaFlagOffset(area)] = 1;
    area_flags_.Write(0, flags);
  } else if (flags[AreaFlagOffset(area)] != 1) {
    const uint8_t set = 1;
    area_flags_.Write(AreaFlagOffset(area), std::span(&set, 1));
  }

  // AreaCounts: only this area's word, likewise. Whether the record is
  // whole is known from the first posting on: AreaCounts is one record of
  // a fixed size that only grows to it (a short file is made whole then),
  // unlike the header and text files, whose ends are read afresh each time.
  std::array<uint8_t, 2> word;
  PutU16(word, 0, message_number);
  if (area_counts_whole_) {
    area_counts_.Write(AreaCountOffset(area), word);
  } else {
    std::array<uint8_t, kAreaCountsSize> counts{};
    if (area_counts_.Read(0, counts) < kAreaCountsSize) {
      PutU16(counts, AreaCountOffset(area), message_number);
      area_counts_.Write(0, counts);
    } else {
      area_counts_.Write(AreaCountOffset(area), word);
    }
    area_counts_whole_ = true;
  }
  return message_number;
}

void MessageBase::Close() {
  for (auto& [area, files] : areas_) {
    files.header_file.Close();
    files.text_file.Close();
  }
  areas_.clear();
  fast_index_.Close();
  area_flags_.Close();
  area_counts_.Close();
}

}  // namespace quorvane
