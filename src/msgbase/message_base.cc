#include "msgbase/message_base.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "common/coding.h"
#include "common/packed_date_time.h"
#include "host/error.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_header.h"
#include "msgbase/message_indexes.h"

namespace quorvane {
namespace {

// Longest line of a stored message text.
constexpr size_t kMaxStoredLine = 79;

// The most bytes a text file can hold: a header's TextStart and
// TextLength are 32-bit, so no text may reach past 4,294,967,295 bytes.
constexpr uint64_t kMaxTextFileSize = 0xFFFFFFFFu;

[[noreturn]] void AreaFull(uint16_t area) { MessageBase::Full(area); }

}  // namespace

void MessageBase::Full(uint16_t area) {
  Fatal("Error: Message area " + std::to_string(area) + " is full",
        "Pack or purge that area with the BBS's message maintenance; the next run carries on "
        "where this one stopped");
}

void OutgoingBatch::Begin(std::string_view to, std::string_view from, std::string_view subject,
                          uint16_t area) {
  to = to.substr(0, MessageHeader::kNameCapacity);
  from = from.substr(0, MessageHeader::kNameCapacity);
  subject = subject.substr(0, MessageHeader::kSubjectCapacity);
  messages_.push_back(Message{texts_.size(), names_.size(), uint8_t(to.size()),
                              uint8_t(from.size()), uint8_t(subject.size()), area});
  names_.append(to).append(from).append(subject);
  texts_.push_back(kTextEnd);  // the text's closing NUL, kept last
}

void OutgoingBatch::AddLine(std::string_view line) {
  // In the place of the NUL that closes the text: the line, CR, the NUL.
  // Copied in as it is (not into room first cleared), then a NUL of its
  // own made a blank.
  const size_t keep = std::min(line.size(), kMaxStoredLine);
  const size_t start = texts_.size() - 1;
  texts_.pop_back();
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  texts_.insert(texts_.end(), bytes, bytes + keep);
  uint8_t* const stored = texts_.data() + start;
  for (void* nul = std::memchr(stored, 0, keep); nul != nullptr;
       nul = std::memchr(stored, 0, keep)) {
    *static_cast<uint8_t*>(nul) = ' ';
  }
  texts_.push_back('\r');
  texts_.push_back(kTextEnd);
}

void OutgoingBatch::AddStoredLines(std::string_view stored) {
  // In the place of the NUL that closes the text, which follows them.
  texts_.pop_back();
  const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
  texts_.insert(texts_.end(), bytes, bytes + stored.size());
  texts_.push_back(kTextEnd);
}

std::string OutgoingBatch::StoredLines() const {
  return std::string(texts_.begin(), texts_.end() - 1);
}

void OutgoingBatch::Add(const Envelope& envelope, const std::vector<std::string>& lines) {
  Begin(envelope.to, envelope.from, envelope.subject, envelope.area);
  for (const std::string& line : lines) AddLine(line);
}

void OutgoingBatch::Clear() {
  texts_.clear();
  names_.clear();
  messages_.clear();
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
    } catch (const Error&) {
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
  const uint64_t header_size = open.header_file.Size();
  open.header_created = header_size == 0;
  // A full area is refused before anything is written to it.
  if (header_size / MessageHeader::kSize >= kMaxMessagesPerArea) AreaFull(area);
  open.text_file = FileHandle::Open(host_, paths.text_file, OpenMode::kOpenOrCreate);
  const uint64_t text_size = open.text_file.Size();
  open.text_created = text_size == 0;
  if (text_size >= kMaxTextFileSize) AreaFull(area);
  return areas_.emplace(area, std::move(open)).first->second;
}

void MessageBase::OpenIndexes() {
  if (fast_index_.is_open()) return;
  fast_index_ = FileHandle::Open(host_, msg_base_dir_ + "MSGFAST.BBS", OpenMode::kOpenOrCreate);
  fast_created_ = fast_index_.Size() == 0;
  area_flags_ = FileHandle::Open(host_, msg_base_dir_ + "MSGEXPRT.BBS", OpenMode::kOpenOrCreate);
  flags_created_ = area_flags_.Size() == 0;
  area_counts_ = FileHandle::Open(host_, msg_base_dir_ + "MSGCOUNT.BBS", OpenMode::kOpenOrCreate);
  counts_created_ = area_counts_.Size() == 0;
}

void MessageBase::CheckArea(uint16_t area) { OpenArea(area); }

void MessageBase::CheckWritable(std::initializer_list<uint16_t> areas) {
  std::vector<std::string> paths;
  for (const uint16_t area : areas) {
    CheckAreaNumber(area);
    const AreaPaths files = AreaPathsFor(msg_base_dir_, area);
    paths.push_back(files.header_file);
    paths.push_back(files.text_file);
  }
  for (const char* index : {"MSGFAST.BBS", "MSGEXPRT.BBS", "MSGCOUNT.BBS"}) {
    paths.push_back(msg_base_dir_ + index);
  }
  for (const std::string& path : paths) {
    if (const int error = host_->CheckOpen(path, OpenMode::kOpenOrCreate); error != 0) {
      FailToOpen(host_, error, path, OpenMode::kOpenOrCreate);
    }
  }
}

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

uint64_t MessageBase::HeaderCount(const AreaLock& lock) {
  Area& files = OpenArea(lock.area());
  bool torn = false;
  return WholeSize(&files.header_file, MessageHeader::kSize, &torn) / MessageHeader::kSize;
}

void MessageBase::SyncNew(FileHandle* file, bool* created) {
  file->Sync();
  // A file that was empty when it was opened may have been made by this
  // run: its name is durable only once its directory is synced.
  if (*created) {
    if (const int error = host_->SyncDirectoryOf(file->path()); error != 0) {
      throw Error::Failure(error, "syncing the directory of", file->path());
    }
    *created = false;
  }
}

std::vector<uint16_t> MessageBase::PostBatch(const AreaLock& lock, const OutgoingBatch& batch) {
  const uint16_t area = lock.area();
  Area& files = OpenArea(area);
  const size_t n = batch.size();
  if (n == 0) return {};

  // The count as it is now, not as it was at the last posting: another
  // program may have posted since.
  bool torn_headers = false;
  const uint64_t header_size = WholeSize(&files.header_file, MessageHeader::kSize, &torn_headers);
  const uint64_t count = header_size / MessageHeader::kSize;
  if (count + n > kMaxMessagesPerArea) AreaFull(area);

  // All the texts in one write, made durable before any header exists: a
  // failure or a power cut up to here leaves at most text that no header
  // points at, never a header that points at missing text. Texts that
  // would carry the file past what a header can point at are the area's
  // full stop before anything is appended (and checked again where they
  // landed: a writer that takes no lock may have appended since).
  const std::vector<uint8_t>& texts = batch.texts_;
  if (!HasRoomFor(lock, batch)) AreaFull(area);
  const uint64_t text_start = files.text_file.AppendLocated(texts);
  if (text_start + texts.size() > kMaxTextFileSize) AreaFull(area);
  SyncNew(&files.text_file, &files.text_created);

  // The headers that locate them, in one write.
  const uint32_t stamp = PackDateTime(host_->Now());
  const std::string_view names = batch.names_;
  const auto to_name = [&](const OutgoingBatch::Message& message) {
    return names.substr(message.names_start, message.to_size);
  };
  // Into the buffer kept from batch to batch (each header is written
  // whole); the messages' from-name and subject, the same for most of a
  // batch, made into a header once, each message's own fields over it.
  std::vector<uint8_t>& headers = header_buffer_;
  headers.resize(n * MessageHeader::kSize);
  std::array<uint8_t, MessageHeader::kSize> prototype{};
  std::string_view prototype_from, prototype_subject;
  for (size_t i = 0; i < n; ++i) {
    const OutgoingBatch::Message& message = batch.messages_[i];
    if (message.area != area) throw std::logic_error("posting into an area not locked");
    const size_t end = i + 1 < n ? batch.messages_[i + 1].text_start : texts.size();
    const size_t from_start = message.names_start + message.to_size;
    const std::string_view from = names.substr(from_start, message.from_size);
    const std::string_view subject =
        names.substr(from_start + message.from_size, message.subject_size);
    if (i == 0 || from != prototype_from || subject != prototype_subject) {
      MessageHeader::EncodeInto(prototype, 0, 0, stamp, {}, from, subject);
      prototype_from = from;
      prototype_subject = subject;
    }
    MessageHeader::EncodeLike(
        std::span(headers).subspan(i * MessageHeader::kSize, MessageHeader::kSize), prototype,
        uint32_t(text_start + message.text_start), uint32_t(end - message.text_start),
        to_name(message));
  }
  uint64_t header_at = count * MessageHeader::kSize;
  if (!torn_headers) {
    // The numbers are where the headers really landed: a program that
    // writes without locking may have appended a header since the count
    // was read.
    header_at = files.header_file.AppendLocated(headers);
  } else {
    // A torn record at the end that stayed torn (a short write of some
    // earlier posting) is overwritten, as a reader of whole records would
    // place the next one.
    files.header_file.Write(header_at, headers);
  }
  const uint64_t first = header_at / MessageHeader::kSize + 1;
  if (first + n - 1 > kMaxMessagesPerArea) AreaFull(area);
  SyncNew(&files.header_file, &files.header_created);
  std::vector<uint16_t> numbers(n);
  for (size_t i = 0; i < n; ++i) numbers[i] = uint16_t(first + i);

  OpenIndexes();
  std::vector<uint8_t>& entries = entry_buffer_;
  entries.resize(n * FastIndexEntry::kSize);
  for (size_t i = 0; i < n; ++i) {
    const auto entry = FastIndexEntry::For(to_name(batch.messages_[i]), area, numbers[i]).Encode();
    std::memcpy(entries.data() + i * FastIndexEntry::kSize, entry.data(), entry.size());
  }
  AppendFastEntries(entries);
  SetAreaFlagAndCount(area, numbers.back());
  return numbers;
}

bool MessageBase::HasRoomFor(const AreaLock& lock, const OutgoingBatch& batch) {
  Area& files = OpenArea(lock.area());
  const uint64_t text_size = files.text_file.Size();
  return text_size <= kMaxTextFileSize && batch.texts_.size() <= kMaxTextFileSize - text_size;
}

void MessageBase::AppendFastEntries(std::span<const uint8_t> entries) {
  if (!fast_index_checked_) {
    // A torn entry at the end, once: from then on every entry we append is
    // whole, or the run has stopped.
    bool torn = false;
    const uint64_t fast_size = WholeSize(&fast_index_, FastIndexEntry::kSize, &torn);
    fast_index_checked_ = true;
    if (torn) {
      fast_index_.Write(fast_size / FastIndexEntry::kSize * FastIndexEntry::kSize, entries);
      SyncNew(&fast_index_, &fast_created_);
      return;
    }
  }
  fast_index_.Append(entries);
  SyncNew(&fast_index_, &fast_created_);
}

void MessageBase::SetAreaFlagAndCount(uint16_t area, uint16_t message_number) {
  // AreaFlags: only this area's byte is written, and not at all when it is
  // set already; a short file is first made whole, its missing bytes zero.
  // A failing read is an error: writing back zeros for bytes that could not
  // be read would wipe the other areas' flags.
  std::array<uint8_t, kAreaFlagsSize> flags{};
  const size_t flags_read = area_flags_.Read(0, flags);
  if (flags_read < kAreaFlagsSize) {
    flags[AreaFlagOffset(area)] = 1;
    area_flags_.Write(0, flags);
    SyncNew(&area_flags_, &flags_created_);
  } else if (flags[AreaFlagOffset(area)] != 1) {
    const uint8_t set = 1;
    area_flags_.Write(AreaFlagOffset(area), std::span(&set, 1));
    SyncNew(&area_flags_, &flags_created_);
  }

  // AreaCounts: only this area's word, likewise. Whether the record is
  // whole is known from the first posting on: AreaCounts is one record of
  // a fixed size that only grows to it (a short file is made whole then),
  // unlike the header and text files, whose ends are read afresh each time.
  //
  // Another writer of this message base (a mail editor) takes a POSIX
  // write lock of the area's word while it posts, and writes the count
  // under it; it need not lock the header file. So the word is written
  // under the same lock, waited for within the area lock's bound, and
  // what it says is the area's whole headers as they stand under it (at
  // least our last message): a message the other posted after ours, its
  // count written while we waited, keeps its place in the count. A short
  // file is locked whole while it is made whole; a whole one (nearly
  // always) only at this area's word, from the run's first posting on: a
  // writer posting in another area keeps us waiting for nothing.
  if (!area_counts_whole_ && area_counts_.Size() >= kAreaCountsSize) area_counts_whole_ = true;
  const uint64_t word_at = AreaCountOffset(area);
  const uint64_t locked_at = area_counts_whole_ ? word_at : 0;
  const uint64_t locked_length = area_counts_whole_ ? 2 : 0;
  area_counts_.LockRange(locked_at, locked_length, wait_);
  Area& files = OpenArea(area);
  const uint64_t headers =
      std::min<uint64_t>(files.header_file.Size() / MessageHeader::kSize, kMaxMessagesPerArea);
  const uint16_t count = uint16_t(std::max<uint64_t>(message_number, headers));
  std::array<uint8_t, 2> word;
  PutU16(word, 0, count);
  if (area_counts_whole_) {
    area_counts_.Write(word_at, word);
  } else {
    std::array<uint8_t, kAreaCountsSize> counts{};
    if (area_counts_.Read(0, counts) < kAreaCountsSize) {
      PutU16(counts, word_at, count);
      area_counts_.Write(0, counts);
    } else {
      area_counts_.Write(word_at, word);
    }
    area_counts_whole_ = true;
  }
  SyncNew(&area_counts_, &counts_created_);
  area_counts_.UnlockRange(locked_at, locked_length);
}

// Whether header is the message wanted (to, from and subject as posted) on
// a whole text: within the text file, closed by its NUL.
bool MessageBase::IsWholeMessage(Area* files, uint64_t text_size, const MessageHeader& header,
                                 const Envelope& want) {
  if (header.to_name != want.to.substr(0, MessageHeader::kNameCapacity) ||
      header.from_name != want.from.substr(0, MessageHeader::kNameCapacity) ||
      header.subject != want.subject.substr(0, MessageHeader::kSubjectCapacity)) {
    return false;
  }
  if (PlaceOfText(header.text_start, header.text_length, text_size) != TextPlace::kWithin) {
    return false;
  }
  uint8_t last = 1;
  files->text_file.Read(uint64_t(header.text_start) + header.text_length - 1, std::span(&last, 1));
  return last == kTextEnd;
}

std::vector<uint16_t> MessageBase::FindPosted(const AreaLock& lock, uint64_t from_header,
                                              const std::vector<Envelope>& wanted) {
  Area& files = OpenArea(lock.area());
  std::vector<uint16_t> found(wanted.size(), 0);
  bool torn = false;
  const uint64_t count = std::min<uint64_t>(
      WholeSize(&files.header_file, MessageHeader::kSize, &torn) / MessageHeader::kSize,
      kMaxMessagesPerArea);
  const uint64_t text_size = files.text_file.Size();
  // Our headers of one batch were appended in one write, in the order
  // asked for: each wanted message is the first match after the one
  // before it.
  size_t next = 0;
  ForEachHeader(&files.header_file, std::min(from_header, count), count,
                [&](uint64_t number, const MessageHeader& header) {
                  if (next >= wanted.size()) return;
                  if (IsWholeMessage(&files, text_size, header, wanted[next])) {
                    found[next++] = uint16_t(number);
                  }
                });
  return found;
}

void MessageBase::ForEachOursSince(
    const AreaLock& lock, uint32_t since, uint16_t after, Envelope wanted, Any any,
    const std::function<void(uint16_t, const MessageHeader&, Area*)>& visit) {
  Area& files = OpenArea(lock.area());
  bool torn = false;
  const uint64_t count = std::min<uint64_t>(
      WholeSize(&files.header_file, MessageHeader::kSize, &torn) / MessageHeader::kSize,
      kMaxMessagesPerArea);
  const uint64_t text_size = files.text_file.Size();
  ForEachHeader(&files.header_file, 0, count, [&](uint64_t number, const MessageHeader& header) {
    if (header.stamp < since && number <= after) return;
    if (any == Any::kRecipientAndSubject) {
      wanted.to = header.to_name;
      wanted.subject = header.subject;
    }
    if (IsWholeMessage(&files, text_size, header, wanted)) visit(uint16_t(number), header, &files);
  });
}

void MessageBase::ForEachWholeSince(const AreaLock& lock, const Envelope& wanted, uint32_t since,
                                    const std::function<void(uint16_t, std::string_view)>& visit,
                                    uint16_t after) {
  std::string text;
  ForEachOursSince(lock, since, after, wanted, Any::kNothing,
                   [&](uint16_t number, const MessageHeader& header, Area* files) {
                     text.resize(header.text_length);
                     const size_t got = files->text_file.Read(
                         header.text_start,
                         std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
                     text.resize(got > 0 ? got - 1 : 0);  // without the NUL
                     visit(number, text);
                   });
}

void MessageBase::ForEachFromSince(
    const AreaLock& lock, std::string_view from, uint32_t since,
    const std::function<void(uint16_t, std::string_view, std::string_view, uint32_t)>& visit,
    uint16_t after) {
  ForEachOursSince(lock, since, after, Envelope{"", std::string(from), "", lock.area()},
                   Any::kRecipientAndSubject,
                   [&](uint16_t number, const MessageHeader& header, Area*) {
                     visit(number, header.to_name, header.subject, header.stamp);
                   });
}

bool MessageBase::IsPosted(const AreaLock& lock, uint16_t number, const Envelope& wanted) {
  Area& files = OpenArea(lock.area());
  bool torn = false;
  const uint64_t count =
      WholeSize(&files.header_file, MessageHeader::kSize, &torn) / MessageHeader::kSize;
  if (number == 0 || number > count) return false;
  std::array<uint8_t, MessageHeader::kSize> bytes{};
  files.header_file.ReadExact(uint64_t(number - 1) * MessageHeader::kSize, bytes);
  return IsWholeMessage(&files, files.text_file.Size(), MessageHeader::Decode(bytes), wanted);
}

void MessageBase::EnsureIndexed(const AreaLock& lock,
                                const std::vector<std::pair<uint16_t, std::string>>& posted) {
  if (posted.empty()) return;
  const uint16_t area = lock.area();
  OpenIndexes();
  // The entries already there, read once: a power cut may have kept the
  // headers and lost some of their index entries.
  std::set<uint16_t> indexed;
  bool torn = false;
  const uint64_t entries =
      WholeSize(&fast_index_, FastIndexEntry::kSize, &torn) / FastIndexEntry::kSize;
  std::vector<uint8_t> block(64 * 1024 * FastIndexEntry::kSize);
  ForEachRecord(&fast_index_, FastIndexEntry::kSize, 0, entries, block,
                [&](uint64_t, std::span<const uint8_t> bytes) {
                  const FastIndexEntry e = FastIndexEntry::Decode(bytes);
                  if (e.area == area) indexed.insert(e.message_number);
                });
  std::vector<uint8_t> missing;
  uint16_t highest = 0;
  for (const auto& [number, to] : posted) {
    highest = std::max(highest, number);
    if (indexed.count(number) != 0) continue;
    const auto entry = FastIndexEntry::For(to, area, number).Encode();
    missing.insert(missing.end(), entry.begin(), entry.end());
  }
  if (!missing.empty()) AppendFastEntries(missing);
  // The count is never lowered: it names the area's last message, which
  // is the last whole header now.
  bool torn_headers = false;
  const uint64_t headers =
      WholeSize(&OpenArea(area).header_file, MessageHeader::kSize, &torn_headers) /
      MessageHeader::kSize;
  highest = uint16_t(std::max<uint64_t>(highest, std::min<uint64_t>(headers, kMaxMessagesPerArea)));
  std::array<uint8_t, 2> word{};
  if (area_counts_.Read(AreaCountOffset(area), word) == 2 && GetU16(word, 0) >= highest) {
    std::array<uint8_t, kAreaFlagsSize> flags{};
    if (area_flags_.Read(0, flags) == kAreaFlagsSize && flags[AreaFlagOffset(area)] == 1) return;
    highest = GetU16(word, 0);
  }
  SetAreaFlagAndCount(area, highest);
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
