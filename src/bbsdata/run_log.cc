#include "bbsdata/run_log.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/counted_string.h"
#include "common/run_error.h"

namespace quorvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A line longer than this is none of ours: skipped unread.
constexpr size_t kLongestLine = 4096;

// Appends value as exactly digits decimal digits (the fields of a stamp).
void AppendDigits(std::string* out, int value, int digits) {
  char text[8];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = char('0' + value % 10);
    value /= 10;
  }
  out->append(text, size_t(digits));
}

// "YYYY-MM-DD HH:MM:SS", written by hand: every line of the log has one.
std::string Stamp(const LocalTime& t) {
  std::string text;
  text.reserve(20);
  AppendDigits(&text, t.year, 4);
  text += '-';
  AppendDigits(&text, t.month, 2);
  text += '-';
  AppendDigits(&text, t.day, 2);
  text += ' ';
  AppendDigits(&text, t.hour, 2);
  text += ':';
  AppendDigits(&text, t.minute, 2);
  text += ':';
  AppendDigits(&text, t.second, 2);
  return text;
}

bool IsStamp(std::string_view text) {
  if (text.size() != 19) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (i == 4 || i == 7 ? c != '-' : i == 10 ? c != ' ' : i == 13 || i == 16 ? c != ':' : !digit) {
      return false;
    }
  }
  return true;
}

// The value of "key=" among the fields of a line, up to the next blank (or
// to the end of the line for the last field, which may hold blanks).
std::optional<std::string_view> Field(std::string_view fields, std::string_view key,
                                      bool to_end = false) {
  size_t at = 0;
  while (at < fields.size()) {
    size_t end = fields.find(' ', at);
    if (end == std::string_view::npos) end = fields.size();
    const std::string_view field = fields.substr(at, end - at);
    if (field.size() > key.size() && field.substr(0, key.size()) == key &&
        field[key.size()] == '=') {
      const size_t value = at + key.size() + 1;
      return to_end ? fields.substr(value) : fields.substr(value, end - value);
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> Number(std::optional<std::string_view> text) {
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

std::optional<uint16_t> Word(std::optional<std::string_view> text) {
  const std::optional<uint64_t> value = Number(text);
  if (!value || *value > 65535) return std::nullopt;
  return uint16_t(*value);
}

// Hands every whole line of the log (ended by CR LF) to visit; a torn last
// line is not handed over.
template <typename Visit>
void ForEachLine(FileHandle* file, Visit visit) {
  constexpr size_t kBlock = 64 * 1024;
  const std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);  // read before it is used
  std::string line;
  bool too_long = false;
  for (uint64_t offset = 0;;) {
    const size_t got = file->Read(offset, std::span<uint8_t>(block.get(), kBlock));
    if (got == 0) break;
    offset += got;
    for (size_t i = 0; i < got; ++i) {
      const char c = char(block[i]);
      if (c == '\n' && !line.empty() && line.back() == '\r') {
        line.pop_back();
        if (!too_long) visit(std::string_view(line));
        line.clear();
        too_long = false;
      } else if (line.size() < kLongestLine) {
        line += c;
      } else {
        too_long = true;
        line.back() = c;  // keeps the last byte, to see a CR before an LF
      }
    }
  }
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
  std::string out;
  for (char c : text) {
    const uint8_t byte = uint8_t(c);
    if (byte < 32 || byte == 127 || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", unsigned(byte));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeLogText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += char(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool RunLogState::WasWarned(uint64_t record, const std::string& name, uint16_t rego_date) const {
  return warned.count({record, name, RegoDateText(rego_date)}) != 0;
}

RunLogState ReadRunLog(Host* host, const BbsIdentity& bbs) {
  FileHandle file;
  const std::string path(kRunLogFile);
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, &file); error != 0) {
    if (error == ENOENT) return {};  // no log: nothing remembered
    // Any other failure must stop the run: the log may hold a summary
    // that is owed.
    throw RunError{error, "opening", path};
  }
  // Runs in order of their start; a run leaves the list once its summary
  // is logged, so the list holds only what is still pending.
  std::vector<PendingRun> runs;
  std::map<std::string, size_t> index;
  RunLogState state;
  // Old start lines name the BBS by its directory only: each spelling is
  // looked up once.
  std::map<std::string, bool> spelling_is_ours;
  const auto same_bbs = [&](std::string_view fields) {
    if (const std::optional<std::string_view> key = Field(fields, "bbs")) {
      return *key == bbs.Key();
    }
    const std::optional<std::string_view> dir = Field(fields, "dir", true);
    if (!dir) return false;
    const std::string spelling = UnescapeLogText(*dir);
    const auto it = spelling_is_ours.find(spelling);
    if (it != spelling_is_ours.end()) return it->second;
    const std::optional<BbsIdentity> found = IdentifyBbs(host, spelling);
    const bool ours = found && *found == bbs;
    spelling_is_ours.emplace(spelling, ours);
    return ours;
  };
  const auto find = [&](std::string_view id) -> PendingRun* {
    const auto it = index.find(std::string(id));
    return it == index.end() ? nullptr : &runs[it->second];
  };
  ForEachLine(&file, [&](std::string_view line) {
    // "YYYY-MM-DD HH:MM:SS RUN EVENT FIELDS"
    if (line.size() < 22 || !IsStamp(line.substr(0, 19)) || line[19] != ' ') return;
    std::string_view rest = line.substr(20);
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return;
    const std::string_view id = rest.substr(0, blank);
    rest.remove_prefix(blank + 1);
    const size_t event_end = rest.find(' ');
    const std::string_view event = rest.substr(0, event_end);
    const std::string_view fields =
        event_end == std::string_view::npos ? std::string_view() : rest.substr(event_end + 1);
    if (event == "start") {
      const std::optional<std::string_view> dir = Field(fields, "dir", true);
      const std::optional<uint16_t> drop = Word(Field(fields, "L"));
      const std::optional<uint16_t> user_area = Word(Field(fields, "U"));
      const std::optional<uint16_t> sysop_area = Word(Field(fields, "S"));
      if (!dir || !drop || !user_area || !sysop_area || !same_bbs(fields)) return;
      if (find(id) != nullptr) return;
      PendingRun run;
      run.id = std::string(id);
      run.started = std::string(line.substr(0, 19));
      run.drop_level = *drop;
      run.user_area = *user_area;
      run.sysop_area = *sysop_area;
      index[run.id] = runs.size();
      runs.push_back(std::move(run));
    } else if (event == "lowering") {
      PendingRun* run = find(id);
      const std::optional<uint64_t> record = Number(Field(fields, "record"));
      const std::optional<uint16_t> level = Word(Field(fields, "new"));
      const std::optional<std::string_view> name = Field(fields, "name", true);
      if (run == nullptr || !record || !level || !name) return;
      run->users.push_back(LoggedUser{*record, UnescapeLogText(*name), *level});
    } else if (event == "warned") {
      const std::optional<uint64_t> record = Number(Field(fields, "record"));
      const std::optional<std::string_view> rego = Field(fields, "rego");
      const std::optional<std::string_view> name = Field(fields, "name", true);
      if (find(id) == nullptr || !record || !rego || !name) return;
      state.warned.emplace(*record, UnescapeLogText(*name), std::string(*rego));
    } else if (event == "summary" || event == "nosummary") {
      const std::optional<std::string_view> covers = Field(fields, "covers");
      if (!covers) return;
      const auto it = index.find(std::string(*covers));
      if (it != index.end()) runs[it->second].users.clear();
    }
  });
  file.Close();
  for (PendingRun& run : runs) {
    if (!run.users.empty()) state.pending.push_back(std::move(run));
  }
  return state;
}

std::vector<std::string> NamesReallyLowered(const PendingRun& run, UserFiles* user_files) {
  std::vector<std::string> names;
  for (const LoggedUser& user : run.users) {
    UserRecord record;
    UserExtRecord ext;
    if (!user_files->ReadPair(user.record, &record, &ext)) continue;
    if (record.Name() == user.name.substr(0, UserRecord::kNameCapacity) &&
        record.Security() == user.new_level) {
      names.push_back(record.Name());
    }
  }
  return names;
}

RunLog::RunLog(Host* host, const LocalTime& start, long pid)
    : host_(host),
      file_(FileHandle::Open(host, std::string(kRunLogFile), OpenMode::kOpenOrCreateNoLink)) {
  const uint64_t size = file_.Size();
  if (size > 0) {
    std::array<uint8_t, 2> last{};
    const size_t got = file_.Read(size >= 2 ? size - 2 : 0, last);
    end_torn_line_ = !(got == 2 && last[0] == '\r' && last[1] == '\n');
  }
  char id[48];
  std::snprintf(id, sizeof id, "R%04d%02d%02d%02d%02d%02d-%ld", start.year, start.month, start.day,
                start.hour, start.minute, start.second, pid);
  id_ = id;
}

void RunLog::Append(const std::string& event) {
  // One whole line, one write: lines of two runs never interleave. A torn
  // line before it is ended in the same write.
  std::string line = end_torn_line_ ? std::string(kLineEnd) : std::string();
  line += Stamp(host_->Now());
  line.reserve(line.size() + id_.size() + event.size() + 4);
  line += ' ';
  line += id_;
  line += ' ';
  line += event;
  line += kLineEnd;
  file_.Append(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  end_torn_line_ = false;
}

void RunLog::Start(const std::string& bbs_dir, const BbsIdentity& bbs, uint16_t drop_level,
                   uint16_t only_level, uint16_t user_area, uint16_t sysop_area,
                   uint16_t warn_days) {
  // The home is one field: its blanks are escaped too.
  std::string home;
  for (const char c : EscapeLogText(bbs.host_path)) {
    if (c == ' ') {
      home += "%20";
    } else {
      home += c;
    }
  }
  Append("start L=" + DecimalText(drop_level) + " E=" + DecimalText(only_level) + " U=" +
         DecimalText(user_area) + " S=" + DecimalText(sysop_area) + " W=" + DecimalText(warn_days) +
         " bbs=" + bbs.Key() + " home=" + home + " dir=" + EscapeLogText(bbs_dir));
}

void RunLog::Lowering(uint64_t record, std::string_view name, uint16_t old_level,
                      uint16_t new_level, uint16_t area, uint16_t message) {
  std::string event = "lowering record=";
  event.reserve(96);
  event += DecimalText(record);
  event += " old=";
  event += DecimalText(old_level);
  event += " new=";
  event += DecimalText(new_level);
  event += " area=";
  event += DecimalText(area);
  event += " msg=";
  event += DecimalText(message);
  event += " name=";
  event += EscapeLogText(name);
  Append(event);
}

void RunLog::Summary(uint16_t area, uint16_t message, size_t names, const std::string& covers) {
  Append("summary area=" + DecimalText(area) + " msg=" + DecimalText(message) +
         " names=" + DecimalText(names) + " covers=" + covers);
}

void RunLog::NoSummary(const std::string& covers) { Append("nosummary covers=" + covers); }

void RunLog::Warned(uint64_t record, std::string_view name, uint16_t rego_date, uint16_t area,
                    uint16_t message) {
  Append("warned record=" + DecimalText(record) + " rego=" + RegoDateText(rego_date) + " area=" +
         DecimalText(area) + " msg=" + DecimalText(message) + " name=" + EscapeLogText(name));
}

void RunLog::WarningSummary(uint16_t area, uint16_t message, size_t names) {
  Append("warnsummary area=" + DecimalText(area) + " msg=" + DecimalText(message) +
         " names=" + DecimalText(names));
}

void RunLog::Locked(uint64_t record, std::string_view name) {
  Append("locked record=" + DecimalText(record) + " name=" + EscapeLogText(name));
}

void RunLog::End(uint32_t lowered) { Append("end lowered=" + DecimalText(lowered) + " done"); }

void RunLog::EndOnError(uint32_t lowered, int status, std::string_view why) noexcept {
  if (!file_.is_open()) return;  // closed already: the failure was its close
  try {
    Append("end lowered=" + DecimalText(lowered) + " status=" + DecimalText(uint64_t(status)) +
           " " + EscapeLogText(why));
  } catch (...) {
  }
}

}  // namespace quorvane
