// Where a BBS's journal lives, and whose it is: QUORVANE.LOG beside
// USERS.BBS, one DOS text line per event, only ever appended to, and its
// archive QUORVANE.OLD. Every effect a run has on the BBS is written there
// as an intent, made durable, before the effect, and called done once the
// effect is durable; so the next run can finish, exactly once, whatever a
// kill, a fault or a power cut left half done. doc/journal.md describes it
// all: the format (line_format.h), the writer (writer.h), what a night
// still needs (reader.h), the history (history.h), rotation (rotation.h).
#ifndef QUORVANE_JOURNAL_JOURNAL_H_
#define QUORVANE_JOURNAL_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bbsdata/bbs_files.h"
#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

// Where the journal of one BBS lives: the directory of its USERS.BBS, so
// that it moves with the data it protects, whatever directory a night
// starts in.
struct Journal {
  std::string dir;  // the DOS directory of USERS.BBS, ending in a backslash
  BbsIdentity bbs;  // for reading a log of the version before (see below)
  // The BBS's own mark, kept in the journal line (BbsSign): with the home,
  // what tells this BBS's journal from one copied in from another BBS.
  std::string sign;

  std::string log() const { return dir + "QUORVANE.LOG"; }
  std::string archive() const { return dir + "QUORVANE.OLD"; }
  std::string fresh() const { return dir + "QUORVANE.NEW"; }
  // Where a journal or an archive of another BBS found here is set aside
  // first (SetAsideName gives each one a name of its own).
  std::string foreign_log() const { return dir + "QUORVANE.XLG"; }
  std::string foreign_archive() const { return dir + "QUORVANE.XLD"; }
  // The host path of the journal, or of another file beside it, for
  // people: joined with the separator the host path itself uses (a
  // backslash on Windows).
  std::string HostPath(std::string_view name = "QUORVANE.LOG") const {
    const bool backslashes = bbs.host_path.find('\\') != std::string::npos &&
                             bbs.host_path.find('/') == std::string::npos;
    return bbs.host_path + (backslashes ? "\\" : "/") + std::string(name);
  }
};

// The journal of the BBS whose user files lie in user_base_dir, marked with
// the sign of its CONSTANT.EZY; nullopt when that directory holds no
// USERS.BBS to be found. The one way every program finds a BBS's journal.
std::optional<Journal> JournalOf(Host* host, const std::string& user_base_dir,
                                 const ConstantRecord& constant);

// The version before kept one log for every BBS in the current directory;
// a journal that does not exist yet is made from this BBS's lines there
// (JournalToAdopt), and the file is left for the other BBSes.
inline constexpr std::string_view kWorkingDirectoryLog = "QUORVANE.LOG";
inline constexpr std::string_view kWorkingDirectoryArchive = "QUORVANE.OLD";

// The journal at path (the journal or its archive) when it is another
// BBS's: its journal line names another home and bears another BBS's sign
// (a BBS that moved keeps its sign, a BBS renamed keeps its home). Returns
// the other home, or nullopt for a journal of this BBS, one whose journal
// line bears no sign (written before journals bore one), or none at all.
std::optional<std::string> ForeignHome(Host* host, const Journal& journal, const std::string& path);

// Why the journal (or archive) at path cannot be read, for the SysOp; nullopt
// when it can, or is not there. Its lines end in a CR alone (a CR followed by
// a line's stamp: a line end of no form a reader takes, the whole file would
// read as one line too long to be ours), or it holds lines and not one of
// them is a line of ours (a text of another code, as UTF-16, or of another
// program). Of its first most bytes. A torn line, or a line edited, costs
// only itself and is no reason.
std::optional<std::string> WhyUnreadable(Host* host, const std::string& path, uint64_t most);

// A name beside the journal that names nothing yet, to set a journal
// (archive: an archive) of another BBS aside under, so that one set aside
// before is never overwritten: QUORVANE.XLG (QUORVANE.XLD), then
// QUORVANE.G02 to QUORVANE.G99 (QUORVANE.D02 to QUORVANE.D99). An Error
// when every one is taken.
std::string SetAsideName(Host* host, const Journal& journal, bool archive);

// The journal made from this BBS's lines of the log the version before
// kept in the current directory, to be adopted once: when there is no
// journal yet (or the file at its place is such a log itself); nullopt
// when there is nothing to adopt. Only under the run lock. A journal that
// is a link stops the run here, as its open would. The caller writes it
// with AdoptTheJournal, or, without writing, meets the checks it would
// meet with CheckTheAdoption.
std::optional<std::string> JournalToAdopt(Host* host, const Journal& journal);
// Writes the journal JournalToAdopt made whole to QUORVANE.NEW, made
// durable and given the journal's name in one step.
void AdoptTheJournal(Host* host, const Journal& journal, const std::string& text);
// The stops of AdoptTheJournal, met without writing.
void CheckTheAdoption(Host* host, const Journal& journal);

// What stands at a path: nothing, a journal (its first line the journal
// line), or another file (a log of the version before). A failure to open
// other than its absence throws an Error.
enum class Found { kNothing, kJournal, kOther };
Found OpenToRead(Host* host, const std::string& path, FileHandle* file);

// The journal line that heads a journal, an archive and a new journal.
std::string JournalLine(Host* host, const Journal& journal);

// Writes text whole to QUORVANE.NEW, makes it durable and gives it the name
// to in one step, that name made durable too.
void ReplaceWhole(Host* host, const Journal& journal, const std::string& to,
                  const std::string& text);

// The offset of the archive's second line: where its runs begin.
uint64_t AfterJournalLine(FileHandle* archive);

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_JOURNAL_H_
