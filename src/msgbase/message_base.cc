#include "msgbase/message_base.h"

#include <array>
#include <cerrno>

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
  Fatal("Error: Message area " + std::to_string(area) + " is full");
}

// Holds the area's header file lock for one posting. A posting that fails
// releases it on the way out (errors ignored: the run is ending anyway).
class PostingLock {
 public:
  explicit PostingLock(FileHandle* file) : file_(file) { file_->LockForWrite(); }
  PostingLock(const PostingLock&) = delete;
  PostingLock& operator=(const PostingLock&) = delete;
  ~PostingLock() {
    if (file_ != nullptr) {
      try {
        file_->Unlock();
      } catch (const RunError&) {
      }
    }
  }
  void Release() {
    FileHandle* file = file_;
    file_ = nullptr;
    file->Unlock();
  }

 private:
  FileHandle* file_;
};

// The bytes of a message text: each line cut to 79 and ended with CR, then
// one NUL.
std::vector<uint8_t> TextBytes(const std::vector<std::string>& lines) {
  std::vector<uint8_t> text;
  for (const std::string& line : lines) {
    const size_t keep = std::min(line.size(), kMaxStoredLine);
    text.insert(text.end(), line.begin(), line.begin() + long(keep));
    text.push_back('\r');
  }
  text.push_back(0);
  return text;
}

}  // namespace

void CheckAreaNumber(uint16_t area) {
  if (area < kFirstArea || area > kLastArea) {
    Fatal("Error: Invalid message area " + std::to_string(area));
  }
}

MessageBase::MessageBase(Host* host, std::string msg_base_dir, Access access)
    : host_(host), msg_base_dir_(std::move(msg_base_dir)), access_(access) {}

MessageBase::~MessageBase() = default;  // FileHandle closes, ignoring errors

MessageBase::Area& MessageBase::OpenArea(uint16_t area) {
  CheckAreaNumber(area);
  if (const auto it = areas_.find(area); it != areas_.end()) return it->second;
  const AreaPaths paths = AreaPathsFor(msg_base_dir_, area);
  Area open;
  uint64_t header_size = 0, text_size = 0;
  if (access_ == Access::kWrite) {
    open.header_file = FileHandle::Open(host_, paths.header_file, OpenMode::kOpenOrCreate);
    header_size = open.header_file.Size();
    // A full area is refused before anything is written to it.
    if (header_size / MessageHeader::kSize >= kMaxMessagesPerArea) AreaFull(area);
    open.text_file = FileHandle::Open(host_, paths.text_file, OpenMode::kOpenOrCreate);
    text_size = open.text_file.Size();
  } else {
    // What the real run would create may be missing, but not its directory:
    // the real run would fail there with the directory's error.
    const auto open_read_only = [&](const std::string& path, FileHandle* handle) -> uint64_t {
      int error = FileHandle::TryOpen(host_, path, OpenMode::kReadOnly, handle);
      if (error == 0) return handle->Size();
      if (error == ENOENT) error = host_->CheckDirectory(paths.directory);
      if (error != 0) throw RunError{error, "opening", path};
      return 0;
    };
    header_size = open_read_only(paths.header_file, &open.header_file);
    text_size = open_read_only(paths.text_file, &open.text_file);
    if (header_size / MessageHeader::kSize >= kMaxMessagesPerArea) AreaFull(area);
  }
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

uint16_t MessageBase::Post(const Envelope& envelope, const std::vector<std::string>& lines) {
  const uint16_t area = envelope.area;
  Area& files = OpenArea(area);
  const std::vector<uint8_t> text = TextBytes(lines);

  MessageHeader header;
  header.stamp = PackDateTime(host_->Now());
  header.to_name = envelope.to.substr(0, MessageHeader::kNameCapacity);
  header.from_name = envelope.from.substr(0, MessageHeader::kNameCapacity);
  header.subject = envelope.subject.substr(0, MessageHeader::kSubjectCapacity);

  PostingLock lock(&files.header_file);
  // The count as it is now, not as it was at the last posting: another
  // program may have posted since.
  const uint64_t header_size = files.header_file.Size();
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
  if (header_size % MessageHeader::kSize == 0) {
    // The number is where the header really landed: a program that writes
    // without locking may have appended a header since the count was read.
    header_at = files.header_file.AppendLocated(header_bytes);
  } else {
    // A torn record at the end (a short write of some earlier posting) is
    // overwritten, as a reader of whole records would place the next one.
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
    const uint64_t fast_size = fast_index_.Size();
    fast_index_checked_ = true;
    if (fast_size % FastIndexEntry::kSize != 0) {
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
  lock.Release();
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
