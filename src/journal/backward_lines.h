// Reading a journal file from its end.
#ifndef QUORVANE_JOURNAL_BACKWARD_LINES_H_
#define QUORVANE_JOURNAL_BACKWARD_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_handle.h"
#include "journal/line_format.h"

namespace quorvane {

// The lines of file[begin, end) from the last to the first, read a block at
// a time; the bytes after the last line end (a line torn by a power cut)
// and a line too long to be ours are passed over. JumpTo passes over the
// lines before the last one handed down to an offset, without reading
// them.
class BackwardLines {
 public:
  BackwardLines(FileHandle* file, uint64_t begin, uint64_t end)
      : file_(file), begin_(begin), at_(end), end_torn_(true) {}

  // The line before the last one handed (without its CR LF), and where it
  // starts in the file; false once begin is reached.
  bool Previous(std::string_view* line, uint64_t* start) {
    for (;;) {
      // buffer_ holds the file's bytes [at_, at_ + buffer_.size()): what
      // lies before the last line handed and is not handed yet.
      if (end_torn_) {
        // Up to the last CR LF: the bytes after it are no whole line.
        const size_t crlf = buffer_.rfind(kLineEnd);
        if (crlf != std::string::npos) {
          buffer_.resize(crlf + 2);
          end_torn_ = false;
        } else if (at_ == begin_ || buffer_.size() > kLongestLine + 2) {
          buffer_.clear();  // no line end at all, or a line too long to be ours
          if (at_ == begin_) return false;
          if (!ReadBefore()) return false;
          continue;
        } else if (!ReadBefore()) {
          return false;
        } else {
          continue;
        }
      }
      if (buffer_.size() < 2) {
        if (at_ == begin_) return false;
        if (!ReadBefore()) return false;
        continue;
      }
      // buffer_ ends in the CR LF of the line to hand; it starts after the
      // CR LF before, or at begin.
      const size_t before =
          buffer_.size() >= 4 ? buffer_.rfind(kLineEnd, buffer_.size() - 4) : std::string::npos;
      if (before == std::string::npos && at_ != begin_) {
        if (buffer_.size() > kLongestLine + 2) {
          // Inside a line too long to be ours: it is passed over whole.
          buffer_.clear();
          end_torn_ = true;
        }
        if (!ReadBefore()) return false;
        continue;
      }
      const size_t from = before == std::string::npos ? 0 : before + 2;
      held_.assign(buffer_, from, buffer_.size() - 2 - from);
      buffer_.resize(from);
      if (held_.size() > kLongestLine) continue;
      *line = held_;
      *start = at_ + from;
      return true;
    }
  }

  // Goes on from offset, a line's start before the last line handed: the
  // next line handed is the one that ends there. False, and nothing passed
  // over, when no line ends at offset (a count of bytes that is wrong).
  bool JumpTo(uint64_t offset) {
    const uint64_t now = at_ + buffer_.size();
    if (offset > now || offset < begin_) return false;
    if (offset == begin_) {
      buffer_.clear();
      at_ = begin_;
      return true;
    }
    if (offset >= at_ + 2) {
      if (buffer_.compare(size_t(offset - at_) - 2, 2, kLineEnd) != 0) return false;
      buffer_.resize(size_t(offset - at_));
      return true;
    }
    std::array<uint8_t, 2> crlf{};
    if (file_->Read(offset - 2, crlf) != 2 || crlf[0] != '\r' || crlf[1] != '\n') return false;
    buffer_.clear();
    at_ = offset;
    return true;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  // Puts the block before at_ in front of what buffer_ holds.
  bool ReadBefore() {
    if (at_ == begin_) return false;
    const size_t size = size_t(std::min<uint64_t>(kBlock, at_ - begin_));
    at_ -= size;
    // Read in place in front of what is held. A file that shrank under us
    // leaves NULs there, which no line of ours holds: the offsets stay the
    // file's.
    buffer_.insert(0, size, '\0');
    file_->Read(at_, std::span(reinterpret_cast<uint8_t*>(buffer_.data()), size));
    return true;
  }

  FileHandle* file_;
  uint64_t begin_;
  uint64_t at_;    // the file offset of buffer_'s first byte
  bool end_torn_;  // buffer_ may end inside a line: cut it at its last CR LF first
  std::string buffer_;
  std::string held_;  // the line handed, valid until the next call
};

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_BACKWARD_LINES_H_
