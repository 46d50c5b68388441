#include "inspect/inspect.h"

#include <cstdio>
#include <map>
#include <optional>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/coding.h"
#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/file_handle.h"
#include "common/run_error.h"
#include "driver/options.h"
#include "inspect/sample_bbs.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_header.h"
#include "msgbase/message_indexes.h"
#include "msgbase/name_crc.h"

namespace quorvane {
namespace {

constexpr int kProblems = 1;
constexpr int kUsage = 2;

constexpr const char* kHelp =
    "Usage: quorvane-inspect COMMAND ARGUMENTS\n"
    "Looks at a BBS as quorvane sees it; changes nothing.\n"
    "\n"
    "  users BBSDIR [-E LEVEL]   list the users: record, name, level, RegoDate and\n"
    "                            days from today; with -E, mark those that\n"
    "                            'quorvane BBSDIR -E LEVEL' would expire today\n"
    "  area BBSDIR N [--last K]  show the messages of area N (or its last K)\n"
    "  check BBSDIR              check the user files and the message base; exit\n"
    "                            status 1 when a problem is found\n"
    "  sample DIR [--users N]    write a small sample BBS under DIR (a new folder)\n"
    "\n"
    "BBSDIR is the directory of CONFIG.EZY, as given to quorvane. DOS paths on a\n"
    "drive X: are found through QUORVANE_DRIVE_X; QUORVANE_NOW sets today.\n"
    "Exit status: 0 done, 1 problems found or a file could not be read,\n"
    "2 bad usage.\n";

class UsageError {
 public:
  explicit UsageError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class Inspector {
 public:
  explicit Inspector(Host* host) : host_(host) {}

  int Users(const std::vector<std::string>& args);
  int Area(const std::vector<std::string>& args);
  int Check(const std::vector<std::string>& args);
  int Sample(const std::vector<std::string>& args);

 private:
  // Text of the BBS (code page 437) as UTF-8, control bytes as glyphs.
  void Out(const std::string& utf8) { host_->WriteOut(utf8); }
  void Line(const std::string& cp437) { Out(Cp437ToUtf8(cp437) + "\n"); }

  // The BBS directory as quorvane forms it from its first argument.
  static std::string BbsDir(const std::string& arg) { return ParseOptions({arg}).bbs_dir; }
  void Load(const std::string& arg) {
    LoadBbsConfig(host_, BbsDir(arg), &config_, &constant_, OpenMode::kReadOnly);
  }
  void Problem(const std::string& text) {
    Line(text);
    ++problems_;
  }
  // Size of the file at path, or nullopt when it cannot be opened.
  std::optional<uint64_t> SizeOf(const std::string& path) {
    FileHandle file;
    if (FileHandle::TryOpen(host_, path, OpenMode::kReadOnly, &file) != 0) return std::nullopt;
    return file.Size();
  }
  void CheckUsers();
  // The ToName of each whole header of the area, in order (none when it has
  // no header file): what the index checks compare against, so that no
  // header file is read twice.
  using AreaRecipients = std::map<uint16_t, std::vector<std::string>>;
  std::vector<std::string> CheckArea(uint16_t area);
  void CheckIndexes(const AreaRecipients& recipients);

  Host* host_;
  ConfigRecord config_;
  ConstantRecord constant_;
  int problems_ = 0;
};

uint32_t ParseNumber(const std::string& text, const char* what, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  if (text.empty() || text.size() > 9) throw UsageError(std::string("bad ") + what + ": " + text);
  for (char c : text) {
    if (c < '0' || c > '9') throw UsageError(std::string("bad ") + what + ": " + text);
    value = value * 10 + uint32_t(c - '0');
  }
  if (value < low || value > high) {
    throw UsageError(std::string(what) + " must lie in " + std::to_string(low) + ".." +
                     std::to_string(high) + ": " + text);
  }
  return value;
}

std::string DateText(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string Days(int32_t days) {
  if (days == 0) return "today";
  const int32_t n = days < 0 ? -days : days;
  const std::string count = std::to_string(n) + (n == 1 ? " day" : " days");
  return days < 0 ? count + " ago" : "in " + count;
}

int Inspector::Users(const std::vector<std::string>& args) {
  std::optional<uint16_t> only_level;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-E" && i + 1 < args.size()) {
      only_level = uint16_t(ParseNumber(args[++i], "level", 0, 65535));
    } else if (args[i].size() > 2 && args[i].compare(0, 2, "-E") == 0) {
      only_level = uint16_t(ParseNumber(args[i].substr(2), "level", 0, 65535));
    } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
      dir = args[i];
    } else {
      throw UsageError("users: unexpected argument " + args[i]);
    }
  }
  if (dir.empty()) throw UsageError("users: no BBSDIR given");
  Load(dir);
  const int32_t today = TodayDayNumber(host_->Now());
  UserFiles files(host_, config_.UserBaseDir(), OpenMode::kReadOnly);
  const ExpiryTest expiry(today, only_level.value_or(0));
  UserRecord user;
  UserExtRecord ext;
  uint32_t record = 0, marked = 0;
  Line(std::string(only_level ? "  " : "") +
       "  rec  name                                  level  RegoDate    from today");
  while (files.Next()) {
    files.CopyCurrent(&user, &ext);
    const CivilDate date = DecodeRegoDate(ext.RegoDate());
    const int32_t day_number = DayNumber(date);
    std::string when;
    if (date.month > 12) {
      when = "month " + std::to_string(date.month) + " (not a date: due)";
    } else if (date.day > 31) {
      when = "day " + std::to_string(date.day) + " (not a date: due)";
    } else {
      when = DateText(date.year, date.month, date.day) + "  " + Days(day_number - today);
    }
    std::string line;
    if (only_level) {
      const bool expires = expiry.Expired(files.user_bytes(), files.user_ext_bytes());
      marked += expires ? 1 : 0;
      line = expires ? "* " : "  ";
    }
    char head[64];
    std::snprintf(head, sizeof head, "%5u  ", record);
    std::string name = user.Name();
    if (name.size() < 36) name.resize(36, ' ');
    char level[16];
    std::snprintf(level, sizeof level, "  %5u  ", unsigned(user.Security()));
    Line(line + head + name + level + when);
    ++record;
  }
  files.Close();
  if (only_level) {
    Line(std::to_string(marked) + " of " + std::to_string(record) + " user" +
         (record == 1 ? "" : "s") + " would be expired today by quorvane with -E" +
         std::to_string(*only_level));
  }
  return 0;
}

int Inspector::Area(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::optional<uint32_t> last;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--last" && i + 1 < args.size()) {
      last = ParseNumber(args[++i], "count", 1, 65535);
    } else if (!args[i].empty() && args[i][0] == '-' && args[i].size() > 1 && args[i][1] == '-') {
      throw UsageError("area: unknown option " + args[i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) throw UsageError("area: give BBSDIR and an area number");
  const uint16_t area = uint16_t(ParseNumber(positional[1], "area", kFirstArea, kLastArea));
  Load(positional[0]);
  const AreaPaths paths = AreaPathsFor(config_.MsgBaseDir(), area);
  FileHandle headers, texts;
  if (FileHandle::TryOpen(host_, paths.header_file, OpenMode::kReadOnly, &headers) != 0) {
    Line("Area " + std::to_string(area) + " has no messages (" + paths.header_file + ")");
    return 0;
  }
  const uint64_t count = headers.Size() / MessageHeader::kSize;
  const bool have_texts =
      FileHandle::TryOpen(host_, paths.text_file, OpenMode::kReadOnly, &texts) == 0;
  const uint64_t first = last && *last < count ? count - *last : 0;
  Line("Area " + std::to_string(area) + ": " + std::to_string(count) + " message" +
       (count == 1 ? "" : "s"));
  for (uint64_t k = first; k < count; ++k) {
    std::array<uint8_t, MessageHeader::kSize> h;
    headers.ReadExact(k * MessageHeader::kSize, h);
    const uint32_t stamp = GetU32(h, MessageHeader::kFirstStampOffset);
    const unsigned date = stamp >> 16, time = stamp & 0xFFFF;
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    Line("");
    Line(std::string("#") + std::to_string(k + 1) + "  " + when);
    Line("From:    " +
         GetCountedString(h, MessageHeader::kFromNameOffset, MessageHeader::kNameCapacity));
    Line("To:      " +
         GetCountedString(h, MessageHeader::kToNameOffset, MessageHeader::kNameCapacity));
    Line("Subject: " +
         GetCountedString(h, MessageHeader::kSubjectOffset, MessageHeader::kSubjectCapacity));
    const uint32_t start = GetU32(h, MessageHeader::kTextStartOffset);
    const uint32_t length = GetU32(h, MessageHeader::kTextLengthOffset);
    if (!have_texts || length > (1u << 24)) {
      Line("(text cannot be shown)");
      continue;
    }
    std::string text(length, '\0');
    const size_t got =
        texts.Read(start, std::span(reinterpret_cast<uint8_t*>(text.data()), length));
    text.resize(got);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t cr = text.find('\r', pos);
      if (cr == std::string::npos) cr = text.size();
      std::string line = "  ";
      line.append(text, pos, cr - pos);
      Line(line);
      pos = cr + 1;
    }
  }
  return 0;
}

void Inspector::CheckUsers() {
  const std::string base = config_.UserBaseDir();
  const std::optional<uint64_t> users = SizeOf(base + "USERS.BBS");
  const std::optional<uint64_t> ext = SizeOf(base + "USERSEXT.BBS");
  if (!users) Problem(base + "USERS.BBS: cannot be opened");
  if (!ext) Problem(base + "USERSEXT.BBS: cannot be opened");
  if (users && *users % UserRecord::kSize != 0) {
    Problem(base + "USERS.BBS: length " + std::to_string(*users) +
            " is not a whole number of 128-byte records");
  }
  if (ext && *ext % UserExtRecord::kSize != 0) {
    Problem(base + "USERSEXT.BBS: length " + std::to_string(*ext) +
            " is not a whole number of 320-byte records");
  }
  if (users && ext && *ext / UserExtRecord::kSize < *users / UserRecord::kSize) {
    Problem(base + "USERSEXT.BBS: " + std::to_string(*ext / UserExtRecord::kSize) +
            " records for " + std::to_string(*users / UserRecord::kSize) + " users");
  }
}

std::vector<std::string> Inspector::CheckArea(uint16_t area) {
  const AreaPaths paths = AreaPathsFor(config_.MsgBaseDir(), area);
  std::vector<std::string> recipients;
  FileHandle headers;
  if (FileHandle::TryOpen(host_, paths.header_file, OpenMode::kReadOnly, &headers) != 0) {
    return recipients;
  }
  const uint64_t size = headers.Size();
  if (size % MessageHeader::kSize != 0) {
    Problem(paths.header_file + ": length " + std::to_string(size) +
            " is not a whole number of 186-byte headers");
  }
  const uint64_t count = size / MessageHeader::kSize;
  const std::optional<uint64_t> text_size = SizeOf(paths.text_file);
  FileHandle texts;
  if (text_size) FileHandle::TryOpen(host_, paths.text_file, OpenMode::kReadOnly, &texts);
  std::vector<uint8_t> all(size_t(count * MessageHeader::kSize));
  headers.ReadExact(0, all);
  for (uint64_t k = 0; k < count; ++k) {
    const std::span<const uint8_t> h(all.data() + k * MessageHeader::kSize, MessageHeader::kSize);
    recipients.push_back(
        GetCountedString(h, MessageHeader::kToNameOffset, MessageHeader::kNameCapacity));
    const uint64_t start = GetU32(h, MessageHeader::kTextStartOffset);
    const uint64_t length = GetU32(h, MessageHeader::kTextLengthOffset);
    const std::string which = paths.header_file + ": message " + std::to_string(k + 1);
    if (!text_size || start + length > *text_size) {
      Problem(which + ": its text lies outside " + paths.text_file);
      continue;
    }
    uint8_t last = 0xFF;
    if (length == 0 || texts.Read(start + length - 1, std::span(&last, 1)) != 1 || last != 0) {
      Problem(which + ": its text does not end in NUL");
    }
  }
  return recipients;
}

void Inspector::CheckIndexes(const AreaRecipients& recipients) {
  const std::string base = config_.MsgBaseDir();
  auto count_of = [&recipients](uint16_t area) {
    const auto it = recipients.find(area);
    return it == recipients.end() ? size_t(0) : it->second.size();
  };
  FileHandle fast;
  if (FileHandle::TryOpen(host_, base + "MSGFAST.BBS", OpenMode::kReadOnly, &fast) == 0) {
    const uint64_t size = fast.Size();
    if (size % kFastIndexEntrySize != 0) {
      Problem(base + "MSGFAST.BBS: length " + std::to_string(size) +
              " is not a whole number of 8-byte entries");
    }
    std::vector<uint8_t> entries(size_t(size / kFastIndexEntrySize * kFastIndexEntrySize));
    fast.ReadExact(0, entries);
    for (size_t i = 0; i < entries.size() / kFastIndexEntrySize; ++i) {
      const std::span<const uint8_t> e(entries.data() + i * kFastIndexEntrySize,
                                       kFastIndexEntrySize);
      const uint16_t area = GetU16(e, 4), number = GetU16(e, 6);
      const std::string which = base + "MSGFAST.BBS: entry " + std::to_string(i + 1) + " (area " +
                                std::to_string(area) + ", message " + std::to_string(number) + ")";
      if (area < kFirstArea || area > kLastArea || number == 0 || number > count_of(area)) {
        Problem(which + " names no header");
        continue;
      }
      const std::string& to = recipients.at(area)[number - 1];
      if (GetU32(e, 0) != NameCrc(UpperCase(to))) {
        Problem(which + ": its ToNameCrc does not match the header's ToName " + to);
      }
    }
  }
  FileHandle count_file;
  if (FileHandle::TryOpen(host_, base + "MSGCOUNT.BBS", OpenMode::kReadOnly, &count_file) == 0) {
    std::array<uint8_t, kAreaCountsSize> words{};
    count_file.Read(0, words);
    for (uint16_t area = kFirstArea; area <= kLastArea; ++area) {
      const uint16_t word = GetU16(words, 2 * (area - 1));
      if (word > count_of(area)) {
        Problem(base + "MSGCOUNT.BBS: area " + std::to_string(area) + " counts " +
                std::to_string(word) + " messages, its header file holds " +
                std::to_string(count_of(area)));
      }
    }
  }
}

int Inspector::Check(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("check: give BBSDIR");
  Load(args[0]);
  CheckUsers();
  AreaRecipients recipients;
  for (uint16_t area = kFirstArea; area <= kLastArea; ++area) {
    std::vector<std::string> to_names = CheckArea(area);
    if (!to_names.empty()) recipients[area] = std::move(to_names);
  }
  CheckIndexes(recipients);
  uint64_t messages = 0;
  for (const auto& [area, to_names] : recipients) messages += to_names.size();
  if (problems_ == 0) {
    Line("No problems found: " + std::to_string(messages) + " messages in " +
         std::to_string(recipients.size()) + " areas.");
    return 0;
  }
  Line(std::to_string(problems_) + (problems_ == 1 ? " problem" : " problems") + " found.");
  return kProblems;
}

int Inspector::Sample(const std::vector<std::string>& args) {
  std::string dir;
  uint32_t users = 12;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--users" && i + 1 < args.size()) {
      users = ParseNumber(args[++i], "user count", 1, 10000000);
    } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
      dir = args[i];
    } else {
      throw UsageError("sample: unexpected argument " + args[i]);
    }
  }
  if (dir.empty()) throw UsageError("sample: no DIR given");
  FileHandle existing;
  if (FileHandle::TryOpen(host_, dir + "/EZY/CONFIG.EZY", OpenMode::kReadOnly, &existing) == 0) {
    throw UsageError("sample: " + dir + " holds a BBS already");
  }
  const SampleSummary summary = WriteSampleBbs(host_, dir, users, host_->Now());
  Out("Wrote a sample BBS of " + std::to_string(summary.users) + " users under " + dir + "; " +
      std::to_string(summary.due) + " of them are due at level 20.\n");
  Out("Try it:\n");
  Out("  export QUORVANE_DRIVE_C=" + dir + "\n");
  Out("  cd " + dir + " && quorvane C:\\\\EZY -L10 -E20 -U2 -S1\n");
  return 0;
}

}  // namespace

int RunInspect(const std::vector<std::string>& args, Host* host) {
  Inspector inspector(host);
  int status = 0;
  try {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
      host->WriteOut(kHelp);
      status = args.empty() ? kUsage : 0;
    } else {
      const std::vector<std::string> rest(args.begin() + 1, args.end());
      for (const std::string& arg : rest) {
        if (arg == "--help" || arg == "-h") {
          host->WriteOut(kHelp);
          host->FlushOut();
          return 0;
        }
      }
      const std::string& command = args[0];
      if (command == "users") {
        status = inspector.Users(rest);
      } else if (command == "area") {
        status = inspector.Area(rest);
      } else if (command == "check") {
        status = inspector.Check(rest);
      } else if (command == "sample") {
        status = inspector.Sample(rest);
      } else {
        throw UsageError("unknown command " + command);
      }
    }
  } catch (const UsageError& error) {
    host->WriteErr("quorvane-inspect: " + Cp437ToUtf8(error.message()) +
                   " (see quorvane-inspect --help)\n");
    status = kUsage;
  } catch (const FatalError& fatal) {
    host->WriteErr("quorvane-inspect: " + Cp437ToUtf8(fatal.message) + "\n");
    status = kProblems;
  } catch (const RunError& error) {
    host->WriteErr("quorvane-inspect: " + Cp437ToUtf8(error.Describe()) + "\n");
    status = kProblems;
  }
  host->FlushOut();
  return status;
}

}  // namespace quorvane
