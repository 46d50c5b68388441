#include "msgbase/post_message.h"

#include "common/append_writer.h"
#include "common/file_handle.h"
#include "common/packed_date_time.h"
#include "common/run_error.h"
#include "compose/expand_macros.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_header.h"
#include "msgbase/message_indexes.h"
#include "msgbase/template_reader.h"

namespace quorvane {
namespace {

// Longest line of a stored message text.
constexpr size_t kMaxStoredLine = 79;

// The most bytes a text file can hold: TextStart and TextLength are 32-bit.
constexpr uint64_t kMaxTextFileSize = uint64_t(1) << 32;

[[noreturn]] void AreaFull(uint16_t area) {
  Fatal("Error: Message area " + std::to_string(area) + " is full");
}

struct OpenArea {
  FileHandle header_file;
  FileHandle text_file;
  uint32_t message_count;  // whole headers in the header file
  uint64_t text_size;      // where the next text begins
};

// Opens both files and refuses a full area before anything is written to
// it: one with 65535 headers, or whose text file has reached 4 GiB (a header
// locates its text with 32-bit offsets).
OpenArea OpenAreaFiles(RunState* run, uint16_t area) {
  CheckAreaNumber(area);
  const AreaPaths paths = AreaPathsFor(run->config.MsgBaseDir(), area);
  OpenArea open;
  open.header_file = FileHandle::Open(run->host, paths.header_file, OpenMode::kOpenOrCreate);
  const uint64_t count = open.header_file.Size() / MessageHeader::kSize;
  if (count >= kMaxMessagesPerArea) AreaFull(area);
  open.message_count = uint32_t(count);
  open.text_file = FileHandle::Open(run->host, paths.text_file, OpenMode::kOpenOrCreate);
  open.text_size = open.text_file.Size();
  if (open.text_size >= kMaxTextFileSize) AreaFull(area);
  return open;
}

}  // namespace

void CheckAreaNumber(uint16_t area) {
  if (area < kFirstArea || area > kLastArea) {
    Fatal("Error: Invalid message area " + std::to_string(area));
  }
}

void CheckAreaCanPost(RunState* run, uint16_t area) {
  OpenArea open = OpenAreaFiles(run, area);
  open.header_file.Close();
  open.text_file.Close();
}

void PostMessage(RunState* run, std::string_view to_name, std::string_view from_name,
                 std::string_view subject, uint16_t area, const std::string& template_file,
                 Expansion expansion) {
  OpenArea open = OpenAreaFiles(run, area);
  const uint64_t text_start = open.text_size;
  MessageHeader header;
  header.text_start = uint32_t(text_start);
  header.stamp = PackDateTime(run->host->Now());
  header.to_name = to_name.substr(0, MessageHeader::kNameCapacity);
  header.from_name = from_name.substr(0, MessageHeader::kNameCapacity);
  header.subject = subject.substr(0, MessageHeader::kSubjectCapacity);

  FileHandle template_handle;
  if (FileHandle::TryOpen(run->host, template_file, OpenMode::kReadOnly, &template_handle) != 0) {
    Fatal("Error: Cannot locate " + template_file);
  }
  TemplateReader reader(&template_handle, expansion == Expansion::kMacros ? LineEnds::kDosText
                                                                          : LineEnds::kExactCrLf);
  AppendWriter text(&open.text_file, text_start);
  std::string line;
  while (reader.NextLine(&line)) {
    if (expansion == Expansion::kMacros) ExpandMacros(*run, &line);
    if (line.size() > kMaxStoredLine) line.resize(kMaxStoredLine);
    line += '\r';
    text.Append(line);
  }
  template_handle.Close();
  text.Append(std::string_view("\0", 1));
  // The whole text is stored before its header exists: a failure up to here
  // leaves at most text that no header points at.
  text.Flush();
  if (text_start + text.appended() > kMaxTextFileSize) AreaFull(area);
  header.text_length = uint32_t(text.appended());

  open.header_file.Write(uint64_t(open.message_count) * MessageHeader::kSize, header.Encode());
  const uint16_t message_number = uint16_t(open.message_count + 1);
  UpdateMessageIndexes(run->host, run->config.MsgBaseDir(), header.to_name, area, message_number);
  open.header_file.Close();
  open.text_file.Close();
}

}  // namespace quorvane
