#include "compose/message_template.h"

#include <cstdint>
#include <new>

#include "common/file_handle.h"
#include "common/line_reader.h"
#include "host/error.h"

namespace quorvane {

MessageTemplate LoadTemplate(Host* host, const std::string& file_name) {
  FileHandle file = FileHandle::OpenNeeded(host, file_name, OpenMode::kReadOnly);
  MessageTemplate message_template;
  LineReader reader(&file, LineEnds::kDosText);
  for (std::string line; reader.NextLine(&line);) message_template.AddLine(line);
  file.Close();
  return message_template;
}

void MessageTemplate::AddLine(std::string_view line) {
  // A template's text is read from a file of a few bytes or kilobytes; one
  // of over 4 GiB cannot be held, and is refused as memory is.
  if (bytes_.size() + line.size() > UINT32_MAX) throw std::bad_alloc();
  bytes_.append(line);
  ends_.push_back(uint32_t(bytes_.size()));
}

void FillTemplate(const MessageTemplate& message_template, const MacroValues& values,
                  const std::function<void(std::string_view)>& line) {
  std::string filled;
  for (size_t i = 0; i < message_template.line_count(); ++i) {
    ExpandMacros(values, message_template.line(i), &filled);
    line(filled);
  }
}

}  // namespace quorvane
