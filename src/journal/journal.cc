// Where a journal lives, whose it is, and how its files are made whole.
#include "journal/journal.h"

#include <array>

#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"
#include "journal/line_format.h"
#include "journal/log_lines.h"

namespace quorvane {

std::optional<Journal> JournalOf(Host* host, const std::string& user_base_dir,
                                 const ConstantRecord& constant) {
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host, user_base_dir);
  if (!bbs) return std::nullopt;
  return Journal{user_base_dir, *bbs, BbsSign(constant)};
}

namespace {

// The first line of a file, as every reader of its lines finds it; nullopt
// when it has none that is one of ours.
std::optional<ParsedLine> FirstLine(FileHandle* file, std::string* room) {
  room->assign(kLongestSegment + 1, '\0');
  room->resize(file->Read(0, std::span(reinterpret_cast<uint8_t*>(room->data()), room->size())));
  const size_t lf = room->find('\n');
  const std::optional<std::string_view> line =
      LineOfSegment(std::string_view(*room).substr(0, lf), true, lf != std::string::npos);
  return line ? ParseLine(*line) : std::nullopt;
}

}  // namespace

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
  std::string room;
  const std::optional<ParsedLine> line = FirstLine(&file, &room);
  if (!line) return std::nullopt;
  const std::optional<std::string_view> home = line->values.home, sign = line->values.sign;
  // A journal line without a sign was written before journals bore one:
  // nothing tells whose it is, and it is taken as this BBS's, as it was.
  if (!home || !sign) return std::nullopt;
  const std::string other = UnescapeLogText(*home);
  if (other == journal.bbs.host_path || *sign == journal.sign) return std::nullopt;
  return other;
}

std::optional<std::string> WhyUnreadable(Host* host, const std::string& path, uint64_t most) {
  // A link at the name is refused by the writer, which tells it.
  if (IsLinkRefused(host->CheckOpen(path, OpenMode::kOpenOrCreate))) return std::nullopt;
  FileHandle file;
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, &file); error != 0) {
    // Not there, or a directory (the rotation's to tell); any other
    // failure stops the run, as reading the journal would.
    if (IsNotFound(error) || host->CheckDirectory(path) == 0) return std::nullopt;
    FailToOpen(host, error, path, OpenMode::kReadOnly);
  }
  // A CR that ends a line alone: the next line's stamp follows it. A CR
  // followed by anything else (typed into a line, or a line whose LF a
  // power cut lost, zeros after it) costs only the line it stands in.
  std::array<uint8_t, 64 * 1024> block{};
  bool after_cr = false;
  for (uint64_t at = 0; at < most;) {
    const size_t got =
        file.Read(at, std::span(block).first(size_t(std::min<uint64_t>(block.size(), most - at))));
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const uint8_t byte = block[i];
      if (after_cr && byte >= '0' && byte <= '9') {
        std::array<char, kStampSize> stamp{};
        const size_t read =
            file.Read(at + i, std::span(reinterpret_cast<uint8_t*>(stamp.data()), stamp.size()));
        if (read == stamp.size() && IsStamp(std::string_view(stamp.data(), stamp.size()))) {
          return std::string(
              "its lines end in a CR alone, not in CR LF (as a transfer or an "
              "editor may leave them): convert its line ends to CR LF");
        }
      }
      after_cr = byte == '\r';
    }
    at += got;
  }
  ForwardLines lines(&file, 0, most);
  uint64_t believed = 0;
  for (std::string_view line; believed == 0 && lines.Next(&line);) {
    believed += ParseLine(line) ? 1 : 0;
  }
  if (believed == 0 && lines.ended() > 0) {
    return std::string(
        "not one of its lines is a line of a journal (a text of another code, "
        "as UTF-16, or of another program): convert it back, or move it away");
  }
  return std::nullopt;
}

std::string SetAsideName(Host* host, const Journal& journal, bool archive) {
  for (int n = 1; n <= 99; ++n) {
    std::string name = archive ? journal.foreign_archive() : journal.foreign_log();
    if (n > 1) {
      name.resize(name.size() - 3);
      name += archive ? 'D' : 'G';
      AppendDecimal(&name, uint64_t(n), 2, '0');
    }
    FileHandle taken;
    const int error = FileHandle::TryOpen(host, name, OpenMode::kReadOnly, &taken);
    if (IsNotFound(error)) return name;
  }
  throw Error::Fatal(
      "Error: Every name to set another BBS's journal aside under is taken",
      "move the QUORVANE.XLG, .XLD, .Gnn and .Dnn files of " + journal.HostPath("") + " away");
}

Found OpenToRead(Host* host, const std::string& path, FileHandle* file) {
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, file); error != 0) {
    if (IsNotFound(error)) return Found::kNothing;
    // Any other failure must stop the run: the journal may hold what is owed.
    FailToOpen(host, error, path, OpenMode::kReadOnly);
  }
  std::string room;
  const std::optional<ParsedLine> first = FirstLine(file, &room);
  return first && first->kind == LineKind::kJournal ? Found::kJournal : Found::kOther;
}

std::string JournalLine(Host* host, const Journal& journal) {
  std::string rest = "- ";
  rest += LineWord(LineKind::kJournal);
  LineFields fields;
  fields.sign = journal.sign;
  fields.home = journal.bbs.host_path;
  EncodeFields(LineKind::kJournal, fields, &rest);
  std::string line = LineOf(StampText(host->Now()), rest);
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
  ForwardLines first(archive);
  std::string_view line;
  first.Next(&line);
  return first.Offset();
}

}  // namespace quorvane
