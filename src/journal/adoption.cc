// Adoption of the log the version before kept in the current directory.
#include "host/error.h"
#include "journal/fold.h"
#include "journal/journal.h"
#include "journal/line_format.h"
#include "journal/log_lines.h"
#include "journal/reader.h"

namespace quorvane {

std::optional<std::string> JournalToAdopt(Host* host, const Journal& journal) {
  FileHandle probe;
  const Found found = OpenToRead(host, journal.log(), &probe);
  probe.Close();
  if (found == Found::kJournal) return std::nullopt;
  // The journal's name is never given to a link's target, nor the link
  // replaced: a journal that is a link stops the run as its open would.
  if (const int error = host->CheckOpen(journal.log(), OpenMode::kOpenOrCreate);
      IsLinkRefused(error)) {
    throw Error::Failure(error, "opening", journal.log())
        .Because("the journal is " + journal.HostPath());
  }
  LogReader reader;
  std::string text = JournalLine(host, journal);
  bool any = found == Found::kOther;  // a file at the journal's place is replaced either way
  ReadJournal(host, journal, true, &reader,
              [&](std::string_view line, const std::string& covers, RunRecord*) {
                text += Resolved(line, covers);
                text += kLineEnd;
                any = true;
              });
  if (!any) return std::nullopt;
  return text;
}

void AdoptTheJournal(Host* host, const Journal& journal, const std::string& text) {
  ReplaceWhole(host, journal, journal.log(), text);
}

void CheckTheAdoption(Host* host, const Journal& journal) {
  // QUORVANE.NEW made anew, then given the journal's name.
  if (const int error = host->CheckOpen(journal.fresh(), OpenMode::kReplace); error != 0) {
    throw Error::Failure(error, "creating", journal.fresh());
  }
}

}  // namespace quorvane
