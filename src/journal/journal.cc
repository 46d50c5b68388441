// Where a journal lives, whose it is, and how its files are made whole.
#include "journal/journal.h"

#include <array>

#include "host/error.h"
#include "host/local_time.h"
#include "journal/line_format.h"

namespace quorvane {

std::optional<Journal> JournalOf(Host* host, const std::string& user_base_dir,
                                 const ConstantRecord& constant) {
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host, user_base_dir);
  if (!bbs) return std::nullopt;
  return Journal{user_base_dir, *bbs, BbsSign(constant)};
}

std::optional<std::string> ForeignHome(Host* host, const Journal& journal,
                                       const std::string& path) {
  FileHandle file;
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, &file); error != 0) {
    if (IsNotFound(error)) return std::nullopt;
    // A directory at the archive's name is the rotation's to tell (it
    // fails, says so, and the night goes on); any other failure stops the
    // run, as reading the journal would.
    if (host->CheckDirectory(path) == 0) return std::nullopt;
    FailToOpen(host, error, path, OpenMode::kReadOnly);
  }
  std::array<uint8_t, 4096> head{};
  const size_t got = file.Read(0, head);
  const std::string_view text(reinterpret_cast<const char*>(head.data()), got);
  const std::optional<ParsedLine> line = ParseLine(text.substr(0, text.find('\r')));
  if (!line) return std::nullopt;
  const std::optional<std::string_view> home = line->values.home, sign = line->values.sign;
  // A journal line without a sign was written before journals bore one:
  // nothing tells whose it is, and it is taken as this BBS's, as it was.
  if (!home || !sign) return std::nullopt;
  const std::string other = UnescapeLogText(*home);
  if (other == journal.bbs.host_path || *sign == journal.sign) return std::nullopt;
  return other;
}

Found OpenToRead(Host* host, const std::string& path, FileHandle* file) {
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, file); error != 0) {
    if (IsNotFound(error)) return Found::kNothing;
    // Any other failure must stop the run: the journal may hold what is owed.
    FailToOpen(host, error, path, OpenMode::kReadOnly);
  }
  std::array<uint8_t, 160> head{};
  const size_t got = file->Read(0, head);
  const std::string_view text(reinterpret_cast<const char*>(head.data()), got);
  const std::optional<ParsedLine> first = ParseLine(text.substr(0, text.find('\r')));
  return first && first->kind == LineKind::kJournal ? Found::kJournal : Found::kOther;
}

std::string JournalLine(Host* host, const Journal& journal) {
  std::string line = StampText(host->Now());
  line += " - ";
  line += LineWord(LineKind::kJournal);
  LineFields fields;
  fields.sign = journal.sign;
  fields.home = journal.bbs.host_path;
  EncodeFields(LineKind::kJournal, fields, &line);
  line += kLineEnd;
  return line;
}

void ReplaceWhole(Host* host, const Journal& journal, const std::string& to,
                  const std::string& text) {
  const std::string fresh_path = journal.fresh();
  FileHandle fresh = FileHandle::Open(host, fresh_path, OpenMode::kReplace);
  fresh.Append(BytesOf(text));
  fresh.Sync();
  fresh.Close();
  if (const int error = host->Rename(fresh_path, to); error != 0) {
    throw Error::Failure(error, "renaming " + fresh_path + " to", to);
  }
  if (const int error = host->SyncDirectoryOf(to); error != 0) {
    throw Error::Failure(error, "syncing the directory of", to);
  }
}

uint64_t AfterJournalLine(FileHandle* archive) {
  LineReader first(archive, LineEnds::kLogLines, kLongestLine);
  std::string_view line;
  first.Next(&line);
  return first.Offset();
}

}  // namespace quorvane
