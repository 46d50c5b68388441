#include "compose/message_template.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/counted_string.h"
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
  SplitMacros(
      line, [this](std::string_view text) { AddText(text); },
      [this](Macro macro) { AddMacro(macro); });
  line_ends_.push_back(uint32_t(pieces_.size()));
}

void MessageTemplate::AddText(std::string_view text) {
  // A line read from a file is at most 255 characters; a longer one given
  // here takes as many pieces as its size needs.
  for (size_t at = 0; at < text.size(); at += UINT16_MAX) {
    const std::string_view part = text.substr(at, UINT16_MAX);
    pieces_.push_back(Piece{uint32_t(bytes_.size()), uint16_t(part.size()), false, {}});
    bytes_.append(part);
  }
}

void MessageTemplate::AddMacro(Macro macro) {
  pieces_.push_back(Piece{0, 0, true, macro});
  used_ |= MacroBit(macro);
}

void MessageTemplate::FillIn(const MacroValues& values, MacroSet fixed) {
  if ((used_ & fixed) == 0) return;
  const MacroDigits digits(values);
  // The pieces rewritten in place, front to back: a line's run of text
  // and filled macros takes no more pieces than it was made of, so none is
  // written over before it is read. The plain texts go into a buffer of
  // their own, the template's size and the values'.
  std::string bytes;
  std::string text;  // the line's text since its last macro left in
  size_t out = 0;
  const auto put_text = [&] {
    if (bytes.size() + text.size() > UINT32_MAX) throw std::bad_alloc();
    for (size_t at = 0; at < text.size(); at += UINT16_MAX) {
      const std::string_view part = std::string_view(text).substr(at, UINT16_MAX);
      pieces_[out++] = Piece{uint32_t(bytes.size()), uint16_t(part.size()), false, {}};
      bytes.append(part);
    }
    text.clear();
  };
  used_ = 0;
  uint32_t first = 0;
  for (uint32_t& line_end : line_ends_) {
    for (uint32_t p = first; p < line_end; ++p) {
      const Piece piece = pieces_[p];
      if (!piece.is_macro) {
        text.append(std::string_view(bytes_).substr(piece.start, piece.size));
      } else if ((fixed & MacroBit(piece.macro)) != 0) {
        text.append(MacroValue(values, digits, piece.macro));
      } else {
        put_text();
        pieces_[out++] = piece;
        used_ |= MacroBit(piece.macro);
      }
    }
    put_text();
    first = line_end;
    line_end = uint32_t(out);
  }
  pieces_.resize(out);
  filled_in_ += bytes.size() - bytes_.size();
  bytes_ = std::move(bytes);
}

bool MessageTemplate::LineIsPlain(size_t i) const {
  for (uint32_t p = i == 0 ? 0 : line_ends_[i - 1]; p < line_ends_[i]; ++p) {
    if (pieces_[p].is_macro) return false;
  }
  return true;
}

size_t MessageTemplate::FillLine(size_t i, const MacroValues& values, const MacroDigits& digits,
                                 char (&line)[kMaxText]) const {
  const uint32_t first = i == 0 ? 0 : line_ends_[i - 1];
  size_t size = 0;
  for (uint32_t p = first; p < line_ends_[i] && size < kMaxText; ++p) {
    const Piece& piece = pieces_[p];
    const std::string_view text = piece.is_macro
                                      ? MacroValue(values, digits, piece.macro)
                                      : std::string_view(bytes_).substr(piece.start, piece.size);
    const size_t kept = std::min(text.size(), kMaxText - size);
    if (kept == 0) continue;  // an empty value may point nowhere
    std::memcpy(line + size, text.data(), kept);
    size += kept;
  }
  return size;
}

}  // namespace quorvane
