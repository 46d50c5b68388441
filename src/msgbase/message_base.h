// The BBS's message base: area header and text files and the three index
// files, opened at their first use, and messages posted into it a batch at
// a time. Knows nothing of the run, its users or its templates: it is given
// envelopes and final lines.
#ifndef QUORVANE_MSGBASE_MESSAGE_BASE_H_
#define QUORVANE_MSGBASE_MESSAGE_BASE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

struct MessageHeader;

// Who a message goes to and from, what it is about and where it is posted.
struct Envelope {
  std::string to;       // cut to 35 characters in the header
  std::string from;     // cut to 35
  std::string subject;  // cut to 72
  uint16_t area = 0;    // 1..1536
};

// The message base under msg_base_dir (joined to names as it stands). Files
// are opened at their first use and stay open until Close or destruction:
// the header and text files of each area used, and MSGFAST.BBS,
// MSGEXPRT.BBS and MSGCOUNT.BBS. Every posting still reads what it depends
// on afresh (sizes, flags, counts), so other programs may post between two
// of ours.
class MessageBase;

// The messages of one posting, composed into buffers kept from batch to
// batch: the texts end to end as the area's text file will hold them, each
// line cut to 79 characters and ended with CR, a NUL inside a line made a
// blank (a reader stops at the first NUL and would miss the rest), each
// text closed by one NUL; each envelope's texts cut to what a header keeps.
// Once the buffers have grown to a batch, composing one allocates nothing.
class OutgoingBatch {
 public:
  // Begins the next message; its lines follow.
  void Begin(std::string_view to, std::string_view from, std::string_view subject, uint16_t area);
  // A line of the message begun last.
  void AddLine(std::string_view line);
  // Lines as AddLine stores them (StoredLines made them), copied in as
  // they stand: the lines that are the same in every message.
  void AddStoredLines(std::string_view stored);
  // What AddLine stored of the lines of a batch of one message, end to
  // end, its closing NUL left out.
  std::string StoredLines() const;
  // A whole message: its envelope, then its lines.
  void Add(const Envelope& envelope, const std::vector<std::string>& lines);
  // The messages gone, their buffers' room kept.
  void Clear();
  size_t size() const { return messages_.size(); }
  bool empty() const { return messages_.empty(); }
  // The bytes of the texts so far, their NULs included.
  size_t text_bytes() const { return texts_.size(); }

 private:
  friend class MessageBase;
  struct Message {
    size_t text_start = 0;   // in texts_
    size_t names_start = 0;  // in names_: to, from and subject end to end
    uint8_t to_size = 0;
    uint8_t from_size = 0;
    uint8_t subject_size = 0;
    uint16_t area = 0;
  };
  std::vector<uint8_t> texts_;
  std::string names_;
  std::vector<Message> messages_;
};

// The write lock of one area's header file, held for as long as the object
// lives: every posting into the area happens under it. Made by
// MessageBase::LockArea.
class AreaLock {
 public:
  AreaLock(AreaLock&& other) noexcept : file_(other.file_), area_(other.area_) {
    other.file_ = nullptr;
  }
  AreaLock(const AreaLock&) = delete;
  AreaLock& operator=(const AreaLock&) = delete;
  AreaLock& operator=(AreaLock&&) = delete;
  // Releases the lock; errors are ignored then (the run is unwinding, or
  // Release reported them).
  ~AreaLock();
  // Releases the lock; a failure throws an Error.
  void Release();

  uint16_t area() const { return area_; }

 private:
  friend class MessageBase;
  AreaLock(FileHandle* file, uint16_t area) : file_(file), area_(area) {}

  FileHandle* file_;
  uint16_t area_;
};

class MessageBase {
 public:
  // Waits for another program's lock of an area as wait says.
  MessageBase(Host* host, std::string msg_base_dir, LockWait wait);
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;
  ~MessageBase();  // closes what is open; errors are ignored then

  // Makes sure that a posting into area can succeed as far as can be told
  // now: the area is 1..1536 (else Fatal "Error: Invalid message area N"),
  // its files can be opened (created when missing) and it is not full
  // (Fatal "Error: Message area N is full": 65535 messages, or a text file
  // of 4 GiB). Other failures throw an Error.
  void CheckArea(uint16_t area);
  // Stops the run: Fatal "Error: Message area N is full" and what to do.
  [[noreturn]] static void Full(uint16_t area);
  // That every file a posting to areas may write would open for writing
  // (an existing one read and write, not a link; a missing one creatable
  // in its directory): the areas' header and text files, MSGFAST.BBS,
  // MSGEXPRT.BBS and MSGCOUNT.BBS. Nothing is created or opened for
  // writing; the first that would fail throws its open's Error.
  void CheckWritable(std::initializer_list<uint16_t> areas);

  // Takes the write lock of area's header file (a byte-range lock of the
  // whole file, as the BBS's nodes take it), waiting for another program's
  // lock no longer than the wait allows: run-time error 33 then.
  AreaLock LockArea(uint16_t area);

  // Posts the batch's messages, all into the locked area, as one: their texts in one
  // append to the area's text file, made durable (fdatasync) before the
  // headers that locate them are written; the headers in one append,
  // durable; their MSGFAST.BBS entries in one append, durable; the area's
  // MSGEXPRT.BBS flag (when not set) and MSGCOUNT.BBS count, durable. A file
  // this run created has its directory synced too. Returns the messages'
  // numbers in their area, in order. When it returns, every message is on
  // the disk whole; a failure or a power cut before leaves no header that
  // points at missing text.
  //
  // Appends land at the true end of each file, and each header records
  // where its text really landed. The caller holds the POSIX write lock of
  // the area's header file throughout, under which the header count and the
  // index slots are read, so a program that locks the same way is
  // serialised with it. Fails as CheckArea does.
  std::vector<uint16_t> PostBatch(const AreaLock& lock, const OutgoingBatch& batch);

  // Whether the locked area's text file can take the batch's texts now:
  // none may reach past 4,294,967,295 bytes, which is all a header's 32-bit
  // text offset and length can point at. PostBatch stops on a full area
  // when it cannot, before anything is appended; a caller asks first to
  // stop before its intents.
  bool HasRoomFor(const AreaLock& lock, const OutgoingBatch& batch);

  // The whole headers of the locked area now: where the next message will
  // land, as far as can be told.
  uint64_t HeaderCount(const AreaLock& lock);

  // Looks in the locked area, from header from_header (0-based) on, for
  // the messages wanted (to, from and subject as posted), each on a whole
  // text, each after the one before it: the numbers found, 0 where none.
  // What a run that stopped between its posting and its log line looks for
  // before it posts again.
  std::vector<uint16_t> FindPosted(const AreaLock& lock, uint64_t from_header,
                                   const std::vector<Envelope>& wanted);
  // Whether message number of the locked area is the message wanted, on a
  // whole text: what a redo checks before it believes a line that says a
  // message was posted.
  bool IsPosted(const AreaLock& lock, uint16_t number, const Envelope& wanted);

  // Every whole message of the locked area addressed as wanted (to, from
  // and subject as posted) whose header is stamped at or after since (a
  // PackedDateTime), or that stands past the area's first after headers
  // (appended since the area held that many: a purge only ever moves a
  // message down, and a clock set back stamps it early), in order:
  // visit(number, text), the text without its closing NUL. What a night
  // reads before it posts a SysOp message its journal says is owed, so
  // that a damaged journal never has it posted twice.
  void ForEachWholeSince(const AreaLock& lock, const Envelope& wanted, uint32_t since,
                         const std::function<void(uint16_t, std::string_view)>& visit,
                         uint16_t after = UINT16_MAX);

  // Every whole message of the locked area from from (any recipient, any
  // subject) stamped at or after since, or standing past its first after
  // headers, in order, as visit(number, to, subject, stamp); no text is
  // read. What the redo and the undo read, once an area, to know our
  // messages by what their headers hold, wherever the BBS's message
  // maintenance moved them and whatever their numbers now.
  void ForEachFromSince(
      const AreaLock& lock, std::string_view from, uint32_t since,
      const std::function<void(uint16_t, std::string_view, std::string_view, uint32_t)>& visit,
      uint16_t after = UINT16_MAX);

  // Makes sure each posted message (number, the header's ToName) of the
  // locked area has its MSGFAST.BBS entry, and the area its flag and a
  // count that reaches it: a power cut may have kept a header and lost
  // these. Durable when it returns.
  void EnsureIndexed(const AreaLock& lock,
                     const std::vector<std::pair<uint16_t, std::string>>& posted);

  // Closes every file; a failing close throws an Error.
  void Close();

 private:
  struct Area;
  static bool IsWholeMessage(Area* files, uint64_t text_size, const MessageHeader& header,
                             const Envelope& want);
  struct Area {
    FileHandle header_file;
    FileHandle text_file;
    bool header_created = false;  // empty when opened: its name wants a directory sync
    bool text_created = false;
  };

  // Each whole message of the locked area stamped at or after since (or
  // standing past its first after headers) and addressed as wanted (to any
  // recipient and of any subject when any), in order.
  enum class Any { kNothing, kRecipientAndSubject };
  void ForEachOursSince(const AreaLock& lock, uint32_t since, uint16_t after, Envelope wanted,
                        Any any,
                        const std::function<void(uint16_t, const MessageHeader&, Area*)>& visit);

  // fdatasync of file, and of its directory the first time when *created.
  void SyncNew(FileHandle* file, bool* created);
  void AppendFastEntries(std::span<const uint8_t> entries);
  void SetAreaFlagAndCount(uint16_t area, uint16_t message_number);

  Area& OpenArea(uint16_t area);
  void OpenIndexes();

  // The size of a file of records of record_size that another writer may be
  // appending to without a lock: a size that is not whole records is
  // waited for, briefly, to become whole; only a tail that stays torn is
  // reported torn (*torn set), to be mended.
  uint64_t WholeSize(FileHandle* file, uint64_t record_size, bool* torn);

  Host* host_;
  std::string msg_base_dir_;
  LockWait wait_;
  std::map<uint16_t, Area> areas_;
  FileHandle fast_index_;   // MSGFAST.BBS
  FileHandle area_flags_;   // MSGEXPRT.BBS
  FileHandle area_counts_;  // MSGCOUNT.BBS
  bool fast_index_checked_ = false;
  bool fast_created_ = false;
  bool flags_created_ = false;
  bool counts_created_ = false;
  bool area_counts_whole_ = false;  // MSGCOUNT.BBS holds its whole record
  // A batch's headers and MSGFAST.BBS entries, made in buffers kept from
  // batch to batch.
  std::vector<uint8_t> header_buffer_, entry_buffer_;
};

// Ends the run through Fatal ("Error: Invalid message area N") unless area
// is one that the message base has a slot for, 1..1536.
void CheckAreaNumber(uint16_t area);

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_MESSAGE_BASE_H_
