// Opening and reading the BBS's four files: CONFIG.EZY and CONSTANT.EZY once,
// USERS.BBS and USERSEXT.BBS in lockstep for the walk.
#ifndef QUORVANE_BBSDATA_BBS_FILES_H_
#define QUORVANE_BBSDATA_BBS_FILES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

// The BBS directory as the command line gives it, with a separator appended
// when it does not end in one: a backslash, or "/" for a host path written
// with "/" alone.
std::string BbsDirectory(const std::string& argument);

// Reads record 0 of bbs_dir + "CONFIG.EZY" and of bbs_dir + "CONSTANT.EZY",
// both opened read-only. A file shorter than one record is run-time error
// 100.
void LoadBbsConfig(Host* host, const std::string& bbs_dir, ConfigRecord* config,
                   ConstantRecord* constant);

// The two directories CONFIG.EZY names, as the night uses them: a DOS path
// with a drive stays as stored (its ".." never climbs above the drive's
// root); one that begins with a backslash is taken on the drive of the BBS
// directory; one without a drive is taken in the BBS directory, as the BBS,
// started there, reads it. A path of this host (beginning with "/"), a
// backslash path where the BBS directory has no drive, and a relative one
// that climbs above a BBS directory given as a host path are refused
// through Fatal, before anything is opened for writing.
struct BbsPaths {
  std::string msg_base;   // ending in a separator, as stored
  std::string user_base;  // the same
};
BbsPaths StoredDirectories(const std::string& bbs_dir, const ConfigRecord& config);

// Reads fixed-size records of an open file in order, many per read.
class RecordReader {
 public:
  RecordReader(FileHandle* file, size_t record_size, uint64_t record_count);

  // The records not yet returned of the current block, reading the next
  // block when none is left: *count of them from the result on (0 at the
  // end). They count as returned. A file that has shrunk since its size was
  // taken gives error 100.
  const uint8_t* NextBlock(size_t* count);

  // Records from..from + count - 1 (within the file's records), read into
  // the buffer, apart from the order: the records of a block that the walk
  // needs of this file. The next record NextBlock returns is from + count.
  const uint8_t* ReadRange(uint64_t from, size_t count);

  // The next records, up to kRecordsPerView of them, seen where they lie
  // in the file (FileHandle::BeginView) rather than read: *count of them
  // from the result on, which count as returned, valid until EndView,
  // which comes before anything else is asked of the file. Null, with
  // nothing returned, when the host gives no view of them (none is asked
  // for again), or at the end: the caller reads instead (NextBlock), and
  // a file that has shrunk is found by that read.
  const uint8_t* NextView(size_t* count);
  void EndView() { file_->EndView(); }
  // Goes on from record position (a view given back unused) with reads
  // alone.
  void ReadFromNowOn(uint64_t position);

  // Goes on from record position, whatever was buffered (its bytes and
  // held() stay until the next read).
  void SkipTo(uint64_t position);

  // Records returned so far.
  uint64_t position() const { return position_; }

  // A read's records, and a view's: a view costs a few calls (the lease,
  // the size, the mapping), so it spans more than a read.
  static constexpr size_t kRecordsPerRead = 384;
  static constexpr size_t kRecordsPerView = 8192;

  // The records of the current block that could not be read because
  // another program held them locked (on Windows, where locks are
  // mandatory, a node's record lock keeps every other process from reading
  // the record): their bytes are zeros. In order, none when all was read.
  const std::vector<uint64_t>& held() const { return held_; }

 private:
  // Reads the next block when every buffered record was returned; false at
  // the end.
  bool Refill();
  // Reads want records from position_ on into the buffer.
  void Load(size_t want);

  FileHandle* file_;
  size_t record_size_;
  uint64_t record_count_;
  uint64_t position_ = 0;
  // Not zeroed when made: every byte handed out was read first. Room for
  // buffer_records_ records, grown when a range needs more.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_records_ = 0;
  bool views_ = true;    // false once the file gave no view, or a view was given back
  size_t buffered_ = 0;  // records in buffer_
  size_t next_ = 0;      // index in buffer_ of the next record to return
  std::vector<uint64_t> held_;
};

// USERS.BBS and USERSEXT.BBS under the user base directory, open for the walk.
class UserFiles {
 public:
  UserFiles(const UserFiles&) = delete;
  UserFiles& operator=(const UserFiles&) = delete;

  // Opens USERS.BBS in mode, then USERSEXT.BBS read-only (Fatal when one
  // cannot be opened),
  // and checks before anything is read that USERS.BBS holds whole records
  // and USERSEXT.BBS a partner for each: run-time error 100 otherwise, so
  // that no walk stops half-way for a damaged file.
  UserFiles(Host* host, const std::string& user_base_dir, OpenMode mode = OpenMode::kExisting);

  // Reads the next block of pairs, up to RecordReader's block at a time,
  // and returns how many it holds (0 after the last). The walk tests them
  // where they lie: block_user(i) and block_user_ext(i) are the bytes of
  // pair i of the block, record number block_first() + i, valid until the
  // next call.
  size_t NextBlock();
  const uint8_t* block_user(size_t i) const {
    if (ext_viewed_) return viewed_users_.get() + size_t(viewed_slot_[i]) * UserRecord::kSize;
    return block_users_ + (i - users_from_) * UserRecord::kSize;
  }
  const uint8_t* block_user_ext(size_t i) const {
    if (ext_viewed_) return viewed_.get() + size_t(viewed_slot_[i]) * UserExtRecord::kSize;
    return block_users_ext_ + (i - users_ext_from_) * UserExtRecord::kSize;
  }
  uint64_t block_first() const { return block_first_; }
  // The records of the block that another program held locked, so that
  // they could not be read (RecordReader::held, of either file): the walk
  // leaves them to be read again after it.
  const std::vector<uint64_t>& block_held() const { return block_held_; }

  // The night's walk, which reads of each block only what it needs: one
  // file whole, and of the other the records from the first to the last
  // pair that passed the first file's half of the test (all when many did,
  // none when none did). At first the RegoDates lead (USERSEXT.BBS whole);
  // when the level turns out to be the sharper half (many RegoDates due,
  // few users at the level), USERS.BBS leads from the next block on. Returns
  // how many records the block spans (0 after the last, when a file left
  // partly unread is checked to be still whole: error 100 when it has
  // shrunk, as a read would have found). candidates() are the pairs of the
  // block, by index, whose RegoDate test.DateWanted and whose level is
  // test.only_level(): block_user(i) and block_user_ext(i) are valid for
  // those, and block_held() holds every record of the block that was to be
  // read and could not be.
  size_t NextCandidates(const ExpiryTest& test);
  const std::vector<uint32_t>& candidates() const { return candidates_; }

  // Reads record n of both files afresh from the disk (another program may
  // have changed it since the walk read it); false when either file no
  // longer holds it whole.
  bool ReadPair(uint64_t record, UserRecord* user, UserExtRecord* user_ext);
  // The same into UserRecord::kSize bytes at user and UserExtRecord::kSize
  // at user_ext: a batch's buffer of pairs, kept from batch to batch.
  bool ReadPairInto(uint64_t record, uint8_t* user, uint8_t* user_ext);
  // Whether the pair at record is there and its user has that name (as far
  // as a record holds one) and level.
  bool Holds(uint64_t record, std::string_view name, uint16_t level);

  // Reads every pair of both files afresh as they stand now, in order, a
  // block at a time, apart from the walk's own reading: visit(record,
  // user, user_ext) for each pair both files hold whole. What a redo or an
  // undo reads to find a user a pack or a sort has moved.
  void ScanPairs(const std::function<void(uint64_t, const uint8_t*, const uint8_t*)>& visit);

  // Writes the two bytes of the security level of record n, and nothing
  // else: an edit of any other field since it was read survives.
  void WriteSecurity(uint64_t record, uint16_t level);

  // Locks the byte ranges of record n in both files as a BBS node does
  // while it updates a user (the system's byte-range locks: POSIX record
  // locks, LockFileEx on Windows), without waiting: false,
  // with neither held, when another program holds either.
  bool TryLockPair(uint64_t record);
  void UnlockPair(uint64_t record);

  // The same for the records first .. first + count - 1 of both files, as
  // one range of each: what a batch of due users takes in two calls.
  bool TryLockSpan(uint64_t first, uint64_t count);
  void UnlockSpan(uint64_t first, uint64_t count);

  // Reads records first .. first + count - 1 of both files afresh, one read
  // per file, into the start of *users and *users_ext (each grown to hold
  // them, never shrunk, so that buffers kept from one call to the next are
  // not cleared each time); returns how many pairs both files still hold
  // whole.
  uint64_t ReadSpan(uint64_t first, uint64_t count, std::vector<uint8_t>* users,
                    std::vector<uint8_t>* users_ext);

  // Makes the levels written durable (fdatasync of USERS.BBS).
  void Sync() { users_.Sync(); }

  // That the files at the user files' paths are still the ones opened (as
  // the host tells a file: device and inode, or volume and file index):
  // one renamed over or made anew since (a pack while the night runs) would
  // take no level written to the one held open. Stops the run with the
  // system's error for a replaced file, naming it, when either is not;
  // then says who finishes what the run began.
  void CheckStillAtTheirPaths(
      std::string_view then = "the next night finishes what this one began");

  // Closes USERS.BBS, then USERSEXT.BBS.
  void Close();

 private:
  FileHandle users_;
  FileHandle users_ext_;
  uint64_t user_count_ = 0;
  RecordReader users_reader_;
  RecordReader users_ext_reader_;
  // The block's records from this index on are at block_users_ and
  // block_users_ext_ (0 but in the night's walk, which may read a file's
  // part of a block from its first candidate on).
  size_t users_from_ = 0;
  size_t users_ext_from_ = 0;
  const uint8_t* block_users_ = nullptr;
  const uint8_t* block_users_ext_ = nullptr;
  uint64_t block_first_ = 0;
  std::vector<uint64_t> block_held_;
  // The night's walk: which file leads, its candidates, and whether a file
  // was left partly unread (checked at the end).
  bool users_lead_ = false;
  std::vector<uint32_t> candidates_;
  bool users_skipped_ = false;
  bool users_ext_skipped_ = false;
  // A block of USERSEXT.BBS seen in a view: its candidates' records,
  // copied before the view is given back (room for viewed_room_ of them),
  // their USERS.BBS records beside them, and where candidate i's are.
  bool ext_viewed_ = false;
  std::unique_ptr<uint8_t[]> viewed_;
  size_t viewed_room_ = 0;
  std::unique_ptr<uint8_t[]> viewed_users_;
  size_t viewed_users_room_ = 0;
  std::vector<uint32_t> viewed_slot_;

  // The next block's RegoDates tested in a view, where the host gives one
  // and no more than one record in kViewedShare is a candidate: *count
  // records, ext_viewed_ set, the candidates' records copied. Otherwise
  // nothing is taken, the block is read, and so is the rest of the file.
  static constexpr size_t kViewedShare = 16;
  void ViewTheRegoDates(const ExpiryTest& test, size_t* count);
  // The USERS.BBS records of a viewed block's candidates, read and copied.
  void ReadTheViewedCandidatesUsers();

  // Adds to block_held_ the records of more it does not hold yet, in order.
  void AddHeld(const std::vector<uint64_t>& more);
};

// The lock that keeps a second run off a BBS, held from before the run log
// is read until after its last line is written: the whole-file lock of
// USERS.BBS (File::TryLockExclusive: an flock on Linux, a lock of a byte
// past any record on Windows) on a descriptor of its own, so that it lasts
// as long as this object whatever becomes of the files the walk opened. It
// stays apart from the record locks of the BBS's nodes, and dies with the
// process: a killed run never blocks the next.
class RunLock {
 public:
  // Opens user_base_dir + "USERS.BBS" and takes the lock; false when
  // another run holds it. A failing open or lock throws an Error.
  static bool TryTake(Host* host, const std::string& user_base_dir, RunLock* lock);

  RunLock() = default;
  RunLock(RunLock&&) = default;
  RunLock& operator=(RunLock&&) = default;
  // Releases the lock (closing its descriptor), errors ignored.
  ~RunLock() = default;
  void Release() { file_.Close(); }

 private:
  FileHandle file_;
};

// Who a BBS is, whatever it is called: the directory of its USERS.BBS
// (device and inode, and the host path for people). Two spellings of one
// BBS (C:\EZY, c:\ezy\, its host path) have one identity; two BBSes
// with one DOS path under different drive variables have two.
struct BbsIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string host_path;

  // "DEVICE:INODE" in hexadecimal, as the run log keeps it.
  std::string Key() const;
  bool operator==(const BbsIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The mark of a BBS that its journal keeps: 16 hexadecimal digits of a
// hash of its name and its SysOp's name (CONSTANT.EZY), which stay the
// same when the BBS moves to another directory or machine.
std::string BbsSign(const ConstantRecord& constant);

// The identity of the BBS whose user files lie in user_base_dir, or
// nullopt when that directory cannot be found.
std::optional<BbsIdentity> IdentifyUserBase(Host* host, const std::string& user_base_dir);

// The identity of the BBS whose CONFIG.EZY lies in bbs_dir as formed, read
// quietly (no Fatal): nullopt when it cannot be read.
std::optional<BbsIdentity> IdentifyBbs(Host* host, const std::string& bbs_dir);

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_BBS_FILES_H_
