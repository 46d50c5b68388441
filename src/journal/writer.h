// The journal of one run, as it is written.
#ifndef QUORVANE_JOURNAL_WRITER_H_
#define QUORVANE_JOURNAL_WRITER_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/file_handle.h"
#include "host/host.h"
#include "host/local_time.h"
#include "journal/journal.h"
#include "journal/line_format.h"

namespace quorvane {

// The journal of one run, open for appending from its start to its end.
// Lines are gathered and written together: Flush writes what is gathered
// in one write, Sync also makes it durable (fdatasync) before it returns.
// Only one run of a BBS writes at a time: every writer holds the run lock.
class RunLog {
 public:
  // Opens the journal, creating it (its first line the journal line) when
  // missing; a symbolic link is refused; a new journal's name is made
  // durable with the first sync. Failures throw an Error that names the
  // journal's host path. The run's id is made from now and pid, unique
  // among the runs the journal and its archive hold. A journal whose last
  // line is torn (it does not end in a line end) has a line end written
  // before the first line of this run, so that the torn line stays torn:
  // it fails its check, and costs only itself.
  RunLog(Host* host, const Journal& journal, const LocalTime& start, long pid);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::string& id() const { return id_; }

  // undo: the run an undo run undoes (then the levels and areas are that
  // run's), or empty.
  void Start(const std::string& bbs_dir, uint16_t drop_level, uint16_t only_level,
             uint16_t user_area, uint16_t sysop_area, uint16_t warn_days,
             const std::string& undo = "");
  void NoticeIntent(uint64_t record, std::string_view name, const std::string& rego,
                    uint16_t old_level, uint16_t new_level, uint16_t area, uint64_t at);
  // A batch's messages, logged as intents with at: posted as messages
  // first .. first + count - 1 in walk order; then their levels written.
  void PostedBatch(uint16_t area, uint64_t at, uint16_t first, size_t count);
  void LoweredBatch(uint16_t area, uint64_t at);
  void WarningIntent(uint64_t record, std::string_view name, const std::string& rego, uint16_t area,
                     uint64_t at);
  // What a redo settles of the intent of the run covers: the level written
  // (or found written), the warning found posted, or the intent dropped.
  // moved: where the user is now, when not at record (a pack moved him).
  void Lowered(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
               std::string_view name, const std::string& rego, uint16_t area, uint16_t message,
               uint16_t old_level);
  void Warned(const std::string& covers, uint64_t record, std::string_view name,
              const std::string& rego, uint16_t area, uint16_t message);
  void Dropped(const std::string& covers, uint64_t record, std::string_view name, Why why);
  // A SysOp message of the run covers: its intent (kSumIntent,
  // kWSumIntent, kUndoIntent) and its done line (kSummary, kWarnSummary,
  // kUndone).
  void SysopIntent(LineKind kind, const std::string& covers, uint16_t area, uint64_t at,
                   size_t names);
  void SysopPosted(LineKind kind, const std::string& covers, uint16_t area, uint16_t message,
                   size_t names);
  void NoSummary(const std::string& covers);
  void Locked(uint64_t record, std::string_view name);
  // An undo of the run covers: the intent to write level back to record
  // (from the level that run wrote), done, or left alone (why).
  // record is the key the run's lines gave the user; moved, where he is now.
  void RestoreIntent(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                     std::string_view name, uint16_t from, uint16_t to);
  void Restored(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                std::string_view name);
  void Unrestored(const std::string& covers, uint64_t record, std::string_view name, Why why);
  void End(uint32_t lowered);

  void Flush();
  void Sync();
  // Closes the journal after End, its last lines written (not synced: see
  // writer.cc); a failing close throws an Error.
  void Close();
  // Best effort, for a run that is ending on an error: failures are ignored.
  void EndOnError(uint32_t lowered, int status, std::string_view why) noexcept;

 private:
  // A line of kind, its fields encoded in the order of its row of the
  // key table (line_format.h), then tail, as it stands.
  void Add(LineKind kind, const LineFields& fields, std::string_view tail = {});
  void BeginLine();
  // An intent line of kind: fixed's fields the same from intent to intent
  // (encoded once for as long as they stay), each's the user's.
  void AddIntent(LineKind kind, const LineFields& fixed, const LineFields& each);

  Host* host_;
  Journal journal_;
  FileHandle file_;
  std::string id_;
  std::string gathered_;      // lines not yet written
  std::string stamp_;         // "YYYY-MM-DD HH:MM:SS #XXXXXXXX RUN " of stamp_time_, its check room
  uint32_t stamp_state_ = 0;  // the check's CRC over stamp_ (LineHeadState)
  LocalTime stamp_time_;
  // The fields the last intents shared, and those encoded.
  struct IntentKey {
    LineKind kind;
    std::optional<uint64_t> old_level, new_level, area, at;
    bool operator==(const IntentKey&) const = default;
  };
  std::optional<IntentKey> intent_key_;
  FieldsShape intent_shape_;
  bool end_torn_line_ = false;  // the journal ended in a torn line: end it first
  bool created_ = false;        // the journal was made by this run: sync its directory
  bool headed_ = false;         // the journal line of a journal it made is gathered
};

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_WRITER_H_
