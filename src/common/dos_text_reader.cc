/*
 * NextLine builds a line byte by byte: Peek shows the next byte, refilling the buffer when it is
 * used up, and Skip consumes it, so each Skip must follow a Peek that did not return kEnd.
 */
#include "common/dos_text_reader.h"

#include "common/counted_string.h"

namespace quorvane {
namespace {
constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr int kCtrlZ = 26;
}  // namespace

DosTextReader::DosTextReader(FileHandle* file, LineEnds line_ends)
    : file_(file), line_ends_(line_ends), buffer_(kBufferSize) {}

int DosTextReader::Peek() {
  if (at_end_) return kEnd;
  if (next_ == filled_) {
    filled_ = file_->Read(offset_, buffer_);
    offset_ += filled_;
    next_ = 0;
    if (filled_ == 0) {
      at_end_ = true;
      return kEnd;
    }
  }
  const int c = buffer_[next_];
  if (c == kCtrlZ && line_ends_ == LineEnds::kDosText) {
    at_end_ = true;  // nothing after a Ctrl-Z is read
    return kEnd;
  }
  return c;
}

bool DosTextReader::NextLine(std::string* line) {
  line->clear();
  if (Peek() == kEnd) return false;
  for (;;) {
    const int c = Peek();
    if (c == kEnd) return true;
    Skip();
    if (c == kCr) {
      if (Peek() == kLf) {
        Skip();
        return true;
      }
      // In kExactCrLf a CR without an LF falls through and is kept as text.
      if (line_ends_ == LineEnds::kDosText) return true;
    }
    // Bytes past the limit are still consumed, so the next call starts on a new line.
    if (line->size() < kMaxText) *line += char(c);
  }
}

}  // namespace quorvane
