#include "bbsdata/bbs_files.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/coding.h"
#include "host/dos_path.h"
#include "host/error.h"

namespace quorvane {

// Callers append file names without adding a separator, so one is guaranteed here. "/srv/bbs"
// becomes "/srv/bbs/" and "C:\EZY" becomes "C:\EZY\"; a path with neither separator, or with both,
// gets a backslash.
std::string BbsDirectory(const std::string& argument) {
  std::string dir = argument;
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir;
  // A host path keeps the separators it was given with: /srv/bbs/CONFIG.EZY,
  // not /srv/bbs\CONFIG.EZY.
  const bool host_path = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  dir += host_path ? '/' : '\\';
  return dir;
}

namespace {

// One directory of CONFIG.EZY as the night uses it (see StoredDirectories).
std::string StoredDirectory(const std::string& bbs_dir, const std::string& stored,
                            std::string_view what) {
  const std::string quoted = "\"" + stored + "\"";
  if (!stored.empty() && stored[0] == '/') {
    Fatal("Error: CONFIG.EZY gives the " + std::string(what) + " as " + quoted +
              ", a path of this host, not a DOS path of the BBS",
          "give it as the BBS reads it (C:\\EZY\\...), on a drive that QUORVANE_DRIVE_X maps: "
          "quorvane writes nothing outside the drives of the BBS");
  }
  if (DriveLetter(stored)) return stored;
  const std::optional<char> drive = DriveLetter(bbs_dir);
  // A path from the root without a drive borrows the drive of the BBS directory: "\MSG\" under
  // "C:\EZY\" becomes "C:\MSG\".
  if (!stored.empty() && stored[0] == '\\') {
    if (drive) return std::string(1, *drive) + ":" + stored;
    Fatal("Error: CONFIG.EZY gives the " + std::string(what) + " as " + quoted +
              ", on no drive, for a BBS given as a path of this host",
          "give the BBS directory as a DOS path (C:\\EZY), or CONFIG.EZY's directory with its "
          "drive");
  }
  if (!drive) {
    // Taken in the BBS directory, which is its root here: ".." never
    // climbs above it.
    int depth = 0;
    size_t start = 0;
    while (start <= stored.size()) {
      size_t end = stored.find_first_of("\\/", start);
      if (end == std::string::npos) end = stored.size();
      const std::string_view name = std::string_view(stored).substr(start, end - start);
      if (name == "..") {
        // The depth is tested at each step, not at the end: "..\MSG" would finish at 0 and yet
        // leave the directory. "MSG\..\USERS" goes 1, 0, 1 and passes. Empty names and "." count
        // for nothing.
        if (--depth < 0) {
          std::string message = "Error: CONFIG.EZY gives the " + std::string(what) + " as ";
          message += quoted;
          message += ", which climbs above the BBS directory ";
          message += bbs_dir;
          Fatal(std::move(message), "give it with its drive, as the BBS reads it (C:\\EZY\\...)");
        }
      } else if (!name.empty() && name != ".") {
        ++depth;
      }
      start = end + 1;
    }
  }
  // An empty stored path ends here too and means the BBS directory itself.
  return bbs_dir + stored;
}

}  // namespace

BbsPaths StoredDirectories(const std::string& bbs_dir, const ConfigRecord& config) {
  return BbsPaths{StoredDirectory(bbs_dir, config.MsgBaseDir(), "message base directory"),
                  StoredDirectory(bbs_dir, config.UserBaseDir(), "user base directory")};
}

void LoadBbsConfig(Host* host, const std::string& bbs_dir, ConfigRecord* config,
                   ConstantRecord* constant) {
  // Both are only read: a read-only copy serves as well.
  FileHandle config_file =
      FileHandle::OpenNeeded(host, bbs_dir + "CONFIG.EZY", OpenMode::kReadOnly);
  config_file.ReadExact(0, config->bytes);
  config_file.Close();

  FileHandle constant_file =
      FileHandle::OpenNeeded(host, bbs_dir + "CONSTANT.EZY", OpenMode::kReadOnly);
  constant_file.ReadExact(0, constant->bytes);
  constant_file.Close();
}

// Keeps only a pointer to the file, which must outlive the reader. The count is fixed here, so
// records appended later are not walked.
RecordReader::RecordReader(FileHandle* file, size_t record_size, uint64_t record_count)
    : file_(file), record_size_(record_size), record_count_(record_count) {}

// Loads only when the current block is used up. At that point position_ is the first record not
// yet handed out, and the last block is cut to the records that remain.
bool RecordReader::Refill() {
  if (next_ < buffered_) return true;
  if (position_ == record_count_) return false;
  Load(size_t(std::min<uint64_t>(kRecordsPerRead, record_count_ - position_)));
  return true;
}

void RecordReader::Load(size_t want) {
  if (buffer_records_ < want) {
    buffer_records_ = std::max(want, kRecordsPerRead);
    buffer_.reset(new uint8_t[buffer_records_ * record_size_]);
  }
  held_.clear();
  try {
    file_->ReadExact(position_ * record_size_,
                     std::span<uint8_t>(buffer_.get(), want * record_size_));
  } catch (const Error& error) {
    // A range another program holds locked, where locks keep readers out:
    // the block is read a record at a time, and what cannot be read is
    // told, not a failure of the walk.
    if (error.kind() != Error::Kind::kRunTime || !HeldByAnother(error.system_error())) throw;
    for (size_t j = 0; j < want; ++j) {
      const std::span<uint8_t> record(buffer_.get() + j * record_size_, record_size_);
      try {
        file_->ReadExact((position_ + j) * record_size_, record);
      } catch (const Error& one) {
        if (one.kind() != Error::Kind::kRunTime || !HeldByAnother(one.system_error())) throw;
        std::fill(record.begin(), record.end(), uint8_t{0});
        held_.push_back(position_ + j);
      }
    }
  }
  buffered_ = want;
  next_ = 0;
}

// Jumps to any record and leaves the reader just past the range. SkipTo empties the block's
// bookkeeping but not the buffer or held_, so the returned pointer and held() stay good until the
// next load.
const uint8_t* RecordReader::ReadRange(uint64_t from, size_t count) {
  position_ = from;
  Load(count);
  SkipTo(from + count);
  return buffer_.get();
}

const uint8_t* RecordReader::NextView(size_t* count) {
  if (!views_ || next_ < buffered_ || position_ == record_count_) return nullptr;
  const size_t want = size_t(std::min<uint64_t>(kRecordsPerView, record_count_ - position_));
  const uint8_t* bytes = nullptr;
  if (file_->BeginView(position_ * record_size_, want * record_size_, &bytes) != 0) {
    views_ = false;
    return nullptr;
  }
  held_.clear();
  position_ += want;
  *count = want;
  return bytes;
}

void RecordReader::ReadFromNowOn(uint64_t position) {
  SkipTo(position);
  views_ = false;
}

void RecordReader::SkipTo(uint64_t position) {
  position_ = position;
  buffered_ = next_ = 0;
}

// Hands out the rest of the block and moves position_ past it at once, so a caller that needs the
// first record's number must ask for position() beforehand. With a count of 0 the pointer must not
// be read, and otherwise it lasts until the next load.
const uint8_t* RecordReader::NextBlock(size_t* count) {
  *count = Refill() ? buffered_ - next_ : 0;
  const uint8_t* first = buffer_.get() + next_ * record_size_;
  next_ += *count;
  position_ += *count;
  return first;
}

UserFiles::UserFiles(Host* host, const std::string& user_base_dir, OpenMode mode)
    : users_(FileHandle::OpenNeeded(host, user_base_dir + "USERS.BBS", mode)),
      // USERSEXT.BBS is never written: it is opened read-only whatever mode
      // USERS.BBS is opened in.
      users_ext_(FileHandle::OpenNeeded(host, user_base_dir + "USERSEXT.BBS", OpenMode::kReadOnly)),
      users_reader_(&users_, UserRecord::kSize, 0),
      users_ext_reader_(&users_ext_, UserExtRecord::kSize, 0) {
  const uint64_t users_size = users_.Size();
  const uint64_t users_ext_size = users_ext_.Size();
  // A size of 300 bytes leaves 300 % 128 = 44 over, and is refused before any record is used.
  if (users_size % UserRecord::kSize != 0) {
    throw Error::Failure(ProgramError::kShortRead, "reading", users_.path(),
                         "ends in part of a record (" + std::to_string(users_size) +
                             " bytes, not a multiple of 128)");
  }
  user_count_ = users_size / UserRecord::kSize;
  const uint64_t partners = users_ext_size / UserExtRecord::kSize;
  // Only too few partners are an error. Surplus records in USERSEXT.BBS are tolerated, and a
  // partial one at its end is not counted.
  if (partners < user_count_) {
    throw Error::Failure(ProgramError::kShortRead, "reading", users_ext_.path(),
                         "holds " + std::to_string(partners) + " whole records for " +
                             std::to_string(user_count_) + " users");
  }
  // The readers were built with a count of 0 because the sizes are known only once both files are
  // open. Both now get the same count, which keeps their blocks in step.
  users_reader_ = RecordReader(&users_, UserRecord::kSize, user_count_);
  users_ext_reader_ = RecordReader(&users_ext_, UserExtRecord::kSize, user_count_);
}

size_t UserFiles::NextBlock() {
  // Both readers hold the same records per block: they refill together.
  size_t count = 0, ext_count = 0;
  block_first_ = users_reader_.position();
  ext_viewed_ = false;
  block_users_ = users_reader_.NextBlock(&count);
  block_users_ext_ = users_ext_reader_.NextBlock(&ext_count);
  block_held_ = users_reader_.held();
  AddHeld(users_ext_reader_.held());
  return std::min(count, ext_count);
}

// A record held in both files is listed once, and the list is left in ascending order.
void UserFiles::AddHeld(const std::vector<uint64_t>& more) {
  for (const uint64_t record : more) {
    if (std::find(block_held_.begin(), block_held_.end(), record) == block_held_.end()) {
      block_held_.push_back(record);
    }
  }
  std::sort(block_held_.begin(), block_held_.end());
}

size_t UserFiles::NextCandidates(const ExpiryTest& test) {
  candidates_.clear();
  ext_viewed_ = false;
  RecordReader& lead = users_lead_ ? users_reader_ : users_ext_reader_;
  RecordReader& other = users_lead_ ? users_ext_reader_ : users_reader_;
  block_first_ = lead.position();
  size_t count = 0;
  // The RegoDates are tested where they lie when the host gives a view of
  // them (USERSEXT.BBS is only ever read); USERS.BBS, open for writing,
  // is read.
  if (!users_lead_) ViewTheRegoDates(test, &count);
  const uint8_t* records = nullptr;
  if (!ext_viewed_) {
    records = lead.NextBlock(&count);
    if (count == 0) {
      // What the walk did not read must still be there, as a read of it
      // would have found.
      const auto check_whole = [this](bool skipped, FileHandle* file, size_t record_size) {
        if (skipped && file->Size() < user_count_ * record_size) {
          throw Error::Failure(ProgramError::kShortRead, "reading", file->path());
        }
      };
      check_whole(users_skipped_, &users_, UserRecord::kSize);
      check_whole(users_ext_skipped_, &users_ext_, UserExtRecord::kSize);
      return 0;
    }
  }
  const uint16_t level = test.only_level();
  if (ext_viewed_) {
    // The candidates were found in the view.
  } else if (users_lead_) {
    block_users_ = records;
    users_from_ = 0;
    for (size_t i = 0; i < count; ++i, records += UserRecord::kSize) {
      if (UserRecord::SecurityAt(records) == level) candidates_.push_back(uint32_t(i));
    }
  } else {
    block_users_ext_ = records;
    users_ext_from_ = 0;
    for (size_t i = 0; i < count; ++i, records += UserExtRecord::kSize) {
      if (test.DateWanted(UserExtRecord::RegoDateAt(records))) candidates_.push_back(uint32_t(i));
    }
  }
  block_held_ = lead.held();
  const size_t passed = candidates_.size();
  if (passed == 0) {
    (users_lead_ ? users_ext_skipped_ : users_skipped_) = true;
    return count;
  }
  if (ext_viewed_) {
    ReadTheViewedCandidatesUsers();
  } else {
    // Of the other file, the span from the first candidate to the last.
    const size_t from = candidates_.front(), span = candidates_.back() + 1 - from;
    if (span < count) (users_lead_ ? users_ext_skipped_ : users_skipped_) = true;
    const uint8_t* spanned = other.ReadRange(block_first_ + from, span);
    if (users_lead_) {
      block_users_ext_ = spanned;
      users_ext_from_ = from;
    } else {
      block_users_ = spanned;
      users_from_ = from;
    }
    AddHeld(other.held());
  }
  size_t kept = 0;
  for (const uint32_t i : candidates_) {
    if (UserRecord::SecurityAt(block_user(i)) == level &&
        test.DateWanted(UserExtRecord::RegoDateAt(block_user_ext(i)))) {
      candidates_[kept++] = i;
    }
  }
  candidates_.resize(kept);
  // The other half threw out most of those the lead let through, and the
  // lead let through many: the other half is the sharper, and leads on,
  // from where this block ends.
  if (passed * 4 > count && kept * 2 < passed) {
    other.SkipTo(lead.position());
    users_lead_ = !users_lead_;
  }
  return count;
}

void UserFiles::ViewTheRegoDates(const ExpiryTest& test, size_t* count) {
  const uint8_t* const records = users_ext_reader_.NextView(count);
  if (records == nullptr) return;
  const uint8_t* record = records;
  for (size_t i = 0; i < *count; ++i, record += UserExtRecord::kSize) {
    if (test.DateWanted(UserExtRecord::RegoDateAt(record))) candidates_.push_back(uint32_t(i));
  }
  if (candidates_.size() * kViewedShare > *count) {
    // So many are candidates that their records would be copied out of the
    // view as a read copies them (a night with many due): the view is
    // given back, and the file read from here on.
    users_ext_reader_.EndView();
    users_ext_reader_.ReadFromNowOn(block_first_);
    candidates_.clear();
    return;
  }
  // The view is given back before anything else: what the walk hands on
  // of it is the candidates' records, copied.
  if (viewed_room_ < candidates_.size()) {
    viewed_room_ = std::max(candidates_.size(), viewed_room_ * 2);
    viewed_.reset(new uint8_t[viewed_room_ * UserExtRecord::kSize]);
  }
  if (viewed_slot_.size() < *count) viewed_slot_.resize(RecordReader::kRecordsPerView);
  uint8_t* into = viewed_.get();
  for (uint32_t slot = 0; slot < candidates_.size(); ++slot) {
    const uint32_t i = candidates_[slot];
    std::memcpy(into, records + size_t(i) * UserExtRecord::kSize, UserExtRecord::kSize);
    into += UserExtRecord::kSize;
    viewed_slot_[i] = slot;
  }
  users_ext_reader_.EndView();
  ext_viewed_ = true;
}

void UserFiles::ReadTheViewedCandidatesUsers() {
  // A view spans many reads' records: of USERS.BBS only a read's worth from
  // each candidate not read yet, each candidate's record copied beside its
  // partner's, so that the buffers stay those of a read.
  users_skipped_ = true;
  if (viewed_users_room_ < candidates_.size()) {
    viewed_users_room_ = std::max(candidates_.size(), viewed_users_room_ * 2);
    viewed_users_.reset(new uint8_t[viewed_users_room_ * UserRecord::kSize]);
  }
  for (size_t slot = 0; slot < candidates_.size();) {
    const uint32_t first = candidates_[slot];
    const size_t count =
        std::min<size_t>(RecordReader::kRecordsPerRead, candidates_.back() + 1 - first);
    const uint8_t* read = users_reader_.ReadRange(block_first_ + first, count);
    AddHeld(users_reader_.held());
    for (; slot < candidates_.size() && candidates_[slot] < first + count; ++slot) {
      std::memcpy(viewed_users_.get() + slot * UserRecord::kSize,
                  read + size_t(candidates_[slot] - first) * UserRecord::kSize, UserRecord::kSize);
    }
  }
}

bool UserFiles::ReadPair(uint64_t record, UserRecord* user, UserExtRecord* user_ext) {
  return ReadPairInto(record, user->bytes.data(), user_ext->bytes.data());
}

bool UserFiles::ReadPairInto(uint64_t record, uint8_t* user, uint8_t* user_ext) {
  return users_.Read(record * UserRecord::kSize, std::span(user, UserRecord::kSize)) ==
             UserRecord::kSize &&
         users_ext_.Read(record * UserExtRecord::kSize,
                         std::span(user_ext, UserExtRecord::kSize)) == UserExtRecord::kSize;
}

// Checks on a fresh read that the record is still the same user at the same level. The name is cut
// to what a record can store, or a longer one would never match.
bool UserFiles::Holds(uint64_t record, std::string_view name, uint16_t level) {
  UserRecord user;
  UserExtRecord user_ext;
  return ReadPair(record, &user, &user_ext) &&
         user.Name() == name.substr(0, UserRecord::kNameCapacity) && user.Security() == level;
}

// Takes the file sizes anew and uses readers of its own, so it sees records added since the files
// were opened and leaves the walk's position alone. The pointers given to visit are good only
// during that call.
void UserFiles::ScanPairs(
    const std::function<void(uint64_t, const uint8_t*, const uint8_t*)>& visit) {
  const uint64_t count =
      std::min(users_.Size() / UserRecord::kSize, users_ext_.Size() / UserExtRecord::kSize);
  RecordReader users(&users_, UserRecord::kSize, count);
  RecordReader users_ext(&users_ext_, UserExtRecord::kSize, count);
  for (uint64_t first = 0;;) {
    size_t got = 0, got_ext = 0;
    const uint8_t* user = users.NextBlock(&got);
    const uint8_t* user_ext = users_ext.NextBlock(&got_ext);
    const size_t both = std::min(got, got_ext);
    if (both == 0) return;
    for (size_t i = 0; i < both; ++i) {
      visit(first + i, user + i * UserRecord::kSize, user_ext + i * UserExtRecord::kSize);
    }
    first += both;
  }
}

void UserFiles::CheckStillAtTheirPaths(std::string_view then) {
  for (FileHandle* file : {&users_, &users_ext_}) {
    if (file->StillAtItsPath()) continue;
    // USERSEXT.BBS is only ever read.
    throw Error::Failure(FileReplacedError(), file == &users_ ? "writing" : "reading", file->path(),
                         file->path() +
                             " was replaced by another file since the run opened it (a pack or "
                             "a restore of the user files while it ran): no level is written to "
                             "the file it holds, and " +
                             std::string(then));
  }
}

// Writes just the two bytes of the level, so that the other fields of the record, which another
// node may have changed since it was read, are not put back to old values.
void UserFiles::WriteSecurity(uint64_t record, uint16_t level) {
  std::array<uint8_t, 2> bytes;
  PutU16(bytes, 0, level);
  users_.Write(record * UserRecord::kSize + UserRecord::kSecurityOffset, bytes);
}

bool UserFiles::TryLockPair(uint64_t record) {
  // USERS.BBS's record is written, USERSEXT.BBS's only read: a write lock
  // and a read lock, each refused while a node holds a write lock.
  if (!users_.TryLockRange(record * UserRecord::kSize, UserRecord::kSize, LockKind::kExclusive)) {
    return false;
  }
  if (!users_ext_.TryLockRange(record * UserExtRecord::kSize, UserExtRecord::kSize,
                               LockKind::kShared)) {
    // A pair is locked whole or not at all: the first lock is given back when the second is
    // refused.
    users_.UnlockRange(record * UserRecord::kSize, UserRecord::kSize);
    return false;
  }
  return true;
}

// The same rule as TryLockPair over count records, with one range lock per file. A single record
// held elsewhere refuses the whole span.
bool UserFiles::TryLockSpan(uint64_t first, uint64_t count) {
  if (!users_.TryLockRange(first * UserRecord::kSize, count * UserRecord::kSize,
                           LockKind::kExclusive)) {
    return false;
  }
  if (!users_ext_.TryLockRange(first * UserExtRecord::kSize, count * UserExtRecord::kSize,
                               LockKind::kShared)) {
    users_.UnlockRange(first * UserRecord::kSize, count * UserRecord::kSize);
    return false;
  }
  return true;
}

// Releases in the reverse order of locking. The arguments should be those given to TryLockSpan.
void UserFiles::UnlockSpan(uint64_t first, uint64_t count) {
  users_ext_.UnlockRange(first * UserExtRecord::kSize, count * UserExtRecord::kSize);
  users_.UnlockRange(first * UserRecord::kSize, count * UserRecord::kSize);
}

// Returns how many whole pairs were read, which may be fewer than asked: 10 records of one file
// and 7 and a half of the other give 7. The buffers only grow, so their size says nothing about
// how much of them is current.
uint64_t UserFiles::ReadSpan(uint64_t first, uint64_t count, std::vector<uint8_t>* users,
                             std::vector<uint8_t>* users_ext) {
  const size_t users_size = size_t(count * UserRecord::kSize);
  const size_t ext_size = size_t(count * UserExtRecord::kSize);
  if (users->size() < users_size) users->resize(users_size);
  if (users_ext->size() < ext_size) users_ext->resize(ext_size);
  const size_t got_users =
      users_.Read(first * UserRecord::kSize, std::span(users->data(), users_size));
  const size_t got_ext =
      users_ext_.Read(first * UserExtRecord::kSize, std::span(users_ext->data(), ext_size));
  return std::min<uint64_t>(got_users / UserRecord::kSize, got_ext / UserExtRecord::kSize);
}

void UserFiles::UnlockPair(uint64_t record) {
  users_ext_.UnlockRange(record * UserExtRecord::kSize, UserExtRecord::kSize);
  users_.UnlockRange(record * UserRecord::kSize, UserRecord::kSize);
}

void UserFiles::Close() {
  users_.Close();
  users_ext_.Close();
}

}  // namespace quorvane

namespace quorvane {

// Answers false when another holder keeps the lock, and *lock is then left as it was. A file that
// cannot be opened is an error, not a false.
bool RunLock::TryTake(Host* host, const std::string& user_base_dir, RunLock* lock) {
  // Read-only is enough for flock, and keeps this descriptor from ever
  // being one the run writes through.
  RunLock taken;
  taken.file_ = FileHandle::OpenNeeded(host, user_base_dir + "USERS.BBS", OpenMode::kReadOnly);
  // A dry run tests the lock without keeping it: a real run that starts in
  // that moment may find it taken, so it tries a few times before it gives
  // up (a bounded wait of a fifth of a second).
  for (int attempt = 0;; ++attempt) {
    if (taken.file_.TryLockExclusive()) break;
    // Attempts run from 0 to 20, which makes 21 tries with 20 sleeps of 10 ms between them.
    if (attempt == 20) return false;
    host->SleepMillis(10);
  }
  *lock = std::move(taken);
  return true;
}

std::string BbsIdentity::Key() const {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex = [](uint64_t value) {
    std::string text;
    // The loop body runs at least once so that zero gives "0" and not an empty text. Device 2049
    // and inode 255 give "801:ff".
    do {
      text.insert(text.begin(), kHex[value & 15]);
      value >>= 4;
    } while (value != 0);
    return text;
  };
  return hex(device) + ":" + hex(inode);
}

std::string BbsSign(const ConstantRecord& constant) {
  // FNV-1a, 64 bits, over the two names and a separator no name holds.
  uint64_t hash = 14695981039346656037ULL;
  const auto mix = [&hash](std::string_view text) {
    for (const char c : text) {
      // The cast keeps bytes above 127 from being sign-extended, which would make the hash depend
      // on whether char is signed.
      hash ^= uint8_t(c);
      hash *= 1099511628211ULL;
    }
  };
  mix(constant.BbsName());
  // The length is given because a plain "\0" literal would convert to an empty view. The separator
  // keeps the names "AB" and "C" apart from "A" and "BC".
  mix(std::string_view("\0", 1));
  mix(constant.SysopName());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sign(16, '0');
  // Fills from the right, so the sign has 16 digits whatever the hash, with leading zeros kept.
  for (int i = 15; i >= 0; --i, hash >>= 4) sign[size_t(i)] = kHex[hash & 15];
  return sign;
}

std::optional<BbsIdentity> IdentifyUserBase(Host* host, const std::string& user_base_dir) {
  FileIdentity found;
  if (host->Identify(user_base_dir + "USERS.BBS", &found) != 0) return std::nullopt;
  return BbsIdentity{found.device, found.inode, found.host_path};
}

// A CONFIG.EZY that does not open or is too short, or a directory that StoredDirectories refuses,
// gives no identity where LoadBbsConfig would fail.
std::optional<BbsIdentity> IdentifyBbs(Host* host, const std::string& bbs_dir) {
  FileHandle file;
  if (FileHandle::TryOpen(host, bbs_dir + "CONFIG.EZY", OpenMode::kReadOnly, &file) != 0) {
    return std::nullopt;
  }
  ConfigRecord config;
  if (file.Read(0, config.bytes) != config.bytes.size()) return std::nullopt;
  try {
    return IdentifyUserBase(host, StoredDirectories(bbs_dir, config).user_base);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
