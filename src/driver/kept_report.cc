#include "driver/kept_report.h"

#include <cstdint>
#include <span>

#include "common/file_handle.h"
#include "host/error.h"
#include "host/local_time.h"

namespace quorvane {

std::string KeptReportFile(const std::vector<std::string>& words) {
  std::string file;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == kKeepReportWord) file = words[i + 1];
  }
  return file;
}

std::string NightOpening(const LocalTime& started, const std::vector<std::string>& words) {
  std::string text = StampText(started) + " quorvane";
  for (const std::string& word : words) text += " " + word;
  return text;
}

namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Whether a line that starts at text[at] opens a night: "==== " and the
// date it started (a status line has a word there).
bool OpensANight(std::string_view text, size_t at) {
  return text.substr(at).starts_with(kNightOpening) && at + kNightOpening.size() < text.size() &&
         text[at + kNightOpening.size()] >= '0' && text[at + kNightOpening.size()] <= '9';
}

// The nights of the file's last `room` bytes that are there whole: from the
// first opening line that starts within them (none: nothing is kept).
std::string WholeNightsOfTheTail(FileHandle* file, uint64_t size, size_t room) {
  if (room == 0 || size == 0) return {};
  // From the byte before the first that may be kept: a night that starts
  // right there is found by the line end before it.
  const uint64_t first = size > room ? size - room : 0;
  const uint64_t from = first > 0 ? first - 1 : 0;
  std::string tail(size_t(size - from), '\0');
  tail.resize(file->Read(from, {reinterpret_cast<uint8_t*>(tail.data()), tail.size()}));
  if (first == 0 && OpensANight(tail, 0)) return tail;
  for (size_t at = tail.find('\n'); at != std::string::npos; at = tail.find('\n', at + 1)) {
    if (OpensANight(tail, at + 1)) return tail.substr(at + 1);
  }
  return {};
}

void Keep(Host* host, const std::string& path, const std::string& night) {
  FileHandle file = FileHandle::Open(host, path, OpenMode::kOpenOrCreate);
  const uint64_t size = file.Size();
  if (size + night.size() <= kKeptReportLimit) {
    file.Append(Bytes(night));
    file.Sync();
    file.Close();
    return;
  }
  const size_t room = night.size() < kKeptReportLimit ? kKeptReportLimit - night.size() : 0;
  const std::string kept = WholeNightsOfTheTail(&file, size, room) + night;
  file.Close();
  const std::string fresh = path + ".new";
  FileHandle replacement = FileHandle::Open(host, fresh, OpenMode::kReplace);
  replacement.Write(0, Bytes(kept));
  replacement.Sync();
  replacement.Close();
  if (const int error = host->Rename(fresh, path); error != 0) {
    host->Erase(fresh);
    throw Error::Failure(error, "replacing", path);
  }
  host->SyncDirectoryOf(path);
}

}  // namespace

void KeepTheReport(Host* host, const std::string& file, const std::string& opening,
                   const std::string& report, int status) {
  std::string night = std::string(kNightOpening) + opening + "\n" + report;
  if (!night.ends_with('\n')) night += '\n';
  night += std::string(kNightOpening) + "status " + std::to_string(status) +
           (status == 0 ? ": done" : ": the night stopped, the lines above say why") + "\n";
  try {
    Keep(host, file, host->AsLocalText(night));
  } catch (...) {
    const Error error = CurrentError();
    std::string said = "quorvane: the report was not kept in " + file + ": " + error.message();
    if (!error.why().empty()) said += ": " + error.why();
    host->WriteErr(said + "\n");
  }
}

}  // namespace quorvane
