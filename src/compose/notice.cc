/*
 * Loads a message template as a list of lines and makes a filled-in copy of that list for each set
 * of macro values.
 */
#include "compose/notice.h"

#include "common/file_handle.h"
#include "common/run_error.h"
#include "common/template_reader.h"

namespace quorvane {

MessageTemplate LoadTemplate(Host* host, const std::string& file_name) {
  FileHandle file;
  if (FileHandle::TryOpen(host, file_name, OpenMode::kReadOnly, &file) != 0) {
    Fatal("Error: Cannot locate " + file_name,
          host->ExplainOpenFailure(file_name, OpenMode::kReadOnly));
  }
  MessageTemplate message_template;
  TemplateReader reader(&file, LineEnds::kDosText);
  for (std::string line; reader.NextLine(&line);) message_template.lines.push_back(line);
  file.Close();
  return message_template;
}

std::vector<std::string> FillTemplate(const MessageTemplate& message_template,
                                      const MacroValues& values) {
  // Expansion changes a line in place, so it works on a copy: the loaded template keeps its macros
  // for the next user.
  std::vector<std::string> lines = message_template.lines;
  for (std::string& line : lines) ExpandMacros(values, &line);
  return lines;
}

}  // namespace quorvane
