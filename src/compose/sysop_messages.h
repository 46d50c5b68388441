// The SysOp's three messages: who a run lowered (the summary), who it
// warned, and who an undo restored; each written into the work file
// SYSOPMSG.TXT, read back from it and posted from there.
#ifndef QUORVANE_COMPOSE_SYSOP_MESSAGES_H_
#define QUORVANE_COMPOSE_SYSOP_MESSAGES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

// The names a SysOp message lists (the users a run lowered, warned or an
// undo restored), in walk order, each kept as its CountedString of capacity
// 35: 36 bytes a name and nothing else.
class NameList {
 public:
  static constexpr size_t kEntrySize = 36;

  // Room for more names to come, so that adding them allocates nothing:
  // throws std::bad_alloc when there is none, so that Add, done after the
  // users' records are written, cannot fail.
  void Reserve(size_t more);
  void Add(std::string_view name);

  size_t size() const { return bytes_.size() / kEntrySize; }
  std::string_view operator[](size_t i) const {
    const char* entry = bytes_.data() + i * kEntrySize;
    return std::string_view(entry + 1, uint8_t(entry[0]));
  }

 private:
  std::vector<char> bytes_;
};

// The work file every SysOp message is written into and posted from.
inline constexpr std::string_view kWorkFile = "SYSOPMSG.TXT";

// SYSOPMSG.TXT in the current directory, held under an exclusive lock
// from its making to its erasure: nights of two BBSes started from one
// directory take turns with it, the second waiting for the first as for a
// message area's lock (within wait, then run-time error 33). A link at its
// name is refused, never written through; a file with a second name (a
// hard link) loses our name to a file of its own, and keeps its bytes.
class WorkFile {
 public:
  static WorkFile Take(Host* host, const LockWait& wait);
  WorkFile(WorkFile&&) = default;
  WorkFile& operator=(WorkFile&&) = default;

  // Writes text into it from its start and returns its lines as read back,
  // exactly as written (a longer text an earlier run left behind it is no
  // part of them): CR LF is the only line end and no byte ends the text
  // early, so a name holding CR, LF or Ctrl-Z cannot cut a message short.
  std::vector<std::string> Write(
      const std::function<void(const std::function<void(std::string_view)>&)>& text);
  // Erases it, still locked, then lets it go. Failures throw an Error.
  void Erase();

 private:
  WorkFile(Host* host, FileHandle file) : host_(host), file_(std::move(file)) {}
  Host* host_;
  FileHandle file_;
};
inline constexpr std::string_view kSummarySubject = "Expired User(s)";

// Hands the summary's text to write piece by piece, every line ending in
// CR LF: the level the users were dropped to, their names joined by ", " and
// a final " & " and broken into lines of at most 78 characters between names,
// and the area in which they were notified. names must hold at least one.
// notes: lines the SysOp should read too (an area nearly full), at most
// 79 characters each, after a blank line before the signature; none in a
// summary of old.
void WriteSummaryText(const NameList& names, uint16_t drop_level, uint16_t user_area,
                      const std::function<void(std::string_view)>& write,
                      const std::vector<std::string>& notes = {});

// Writes the summary into the work file and returns its lines as read
// back (WorkFile::Write). User names are not macro-expanded. Failures throw
// an Error; the file then stays behind.
std::vector<std::string> WriteSummaryWorkFile(WorkFile* work, const NameList& names,
                                              uint16_t drop_level, uint16_t user_area,
                                              const std::vector<std::string>& notes = {});

// The second message to the SysOp of a run with -W: the users warned in
// user_area that their registration runs out within within_days, their
// names as in the summary.
inline constexpr std::string_view kWarningSummarySubject = "Warned User(s)";
void WriteWarningText(const NameList& names, uint16_t user_area, int32_t within_days,
                      const std::function<void(std::string_view)>& write);
// The same through SYSOPMSG.TXT, as WriteSummaryWorkFile.
std::vector<std::string> WriteWarningWorkFile(WorkFile* work, const NameList& names,
                                              uint16_t user_area, int32_t within_days);

// The message to the SysOp after an undo: the users whose level was put
// back to level (their names as in the summary), how many of them are
// still due, then those left alone, each with why.
inline constexpr std::string_view kRestoredSubject = "Restored User(s)";
struct LeftAlone {
  std::string name;
  std::string why;
};
void WriteRestoredText(const NameList& names, uint16_t level, const std::string& started,
                       uint32_t still_due, const std::vector<LeftAlone>& left_alone,
                       const std::function<void(std::string_view)>& write);
std::vector<std::string> WriteRestoredWorkFile(WorkFile* work, const NameList& names,
                                               uint16_t level, const std::string& started,
                                               uint32_t still_due,
                                               const std::vector<LeftAlone>& left_alone);
// The names a SysOp message lists, read back from its text as the base
// holds it (each line ended by CR): its name lines, from the line after its
// first blank line to the blank line before the text that follows them (an
// empty name alone on its line is a blank line followed by another), parsed
// by the exact inverse of the way they were written. Each line is the names
// it holds, readable, each behind ", " and the last of the message behind
// " & ", stripped of its first separator by the five passes; a name is
// compared whole, as the lines wrote it, never found inside another.
//
// Where the form is ambiguous (a name that holds ", " or " & " reads as two
// names as well), the lines are read in every way that explains them with
// as few names as possible that are not among those looked for, and a name
// counts as listed only when every such reading lists it: a message is
// posted once more rather than a user left out of every message.
class ListedNames {
 public:
  // names: those looked for (what a message may list, the names still owed
  // among them).
  explicit ListedNames(const std::vector<std::string>& names);
  // Sets (*listed)[i] for each name i that text lists.
  void Mark(std::string_view text, std::vector<bool>* listed) const;

 private:
  void MarkLine(std::string_view line, bool last, std::vector<bool>* listed) const;
  // Each name as a name line writes it (readable, cut to 35), and the
  // names of each such form.
  struct FormHash {
    using is_transparent = void;
    size_t operator()(std::string_view form) const { return std::hash<std::string_view>{}(form); }
  };
  std::unordered_map<std::string, std::vector<size_t>, FormHash, std::equal_to<>> forms_;
};

// Whether the text of a SysOp message lists name (ListedNames of it alone).
bool ListsName(std::string_view text, std::string_view name);

// "3 of them are still due: the next night with -E20 lowers them again
// unless their RegoDate is renewed", of the users restored to level whose
// RegoDate has passed; empty for none.
std::string StillDueText(uint32_t still_due, uint16_t level);

}  // namespace quorvane

#endif  // QUORVANE_COMPOSE_SYSOP_MESSAGES_H_
