// Reading a journal file from its end.
#ifndef QUORVANE_JOURNAL_BACKWARD_LINES_H_
#define QUORVANE_JOURNAL_BACKWARD_LINES_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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
      : file_(file),
        begin_(begin),
        at_(end),
        end_torn_(true),
        room_(std::make_unique_for_overwrite<char[]>(kRoom)),
        from_(kRoom),
        to_(kRoom) {}

  // The line before the last one handed (without its CR LF), and where it
  // starts in the file; false once begin is reached. The line is a view of
  // the bytes read, valid until the next call.
  bool Previous(std::string_view* line, uint64_t* start) {
    for (;;) {
      // Held() is the file's bytes [at_, at_ + held().size()): what lies
      // before the last line handed and is not handed yet.
      const std::string_view held = Held();
      if (end_torn_) {
        // Up to the last CR LF: the bytes after it are no whole line.
        const size_t crlf = held.rfind(kLineEnd);
        if (crlf != std::string_view::npos) {
          to_ = from_ + crlf + 2;
          end_torn_ = false;
        } else if (at_ == begin_ || held.size() > kLongestLine + 2) {
          Drop();  // no line end at all, or a line too long to be ours
          if (at_ == begin_) return false;
          if (!ReadBefore()) return false;
          continue;
        } else if (!ReadBefore()) {
          return false;
        } else {
          continue;
        }
      }
      if (held.size() < 2) {
        if (at_ == begin_) return false;
        if (!ReadBefore()) return false;
        continue;
      }
      // held ends in the CR LF of the line to hand; it starts after the
      // CR LF before, or at begin.
      const size_t before =
          held.size() >= 4 ? held.rfind(kLineEnd, held.size() - 4) : std::string_view::npos;
      if (before == std::string_view::npos && at_ != begin_) {
        if (held.size() > kLongestLine + 2) {
          // Inside a line too long to be ours: it is passed over whole.
          Drop();
          end_torn_ = true;
        }
        if (!ReadBefore()) return false;
        continue;
      }
      const size_t from = before == std::string_view::npos ? 0 : before + 2;
      const std::string_view handed = held.substr(from, held.size() - 2 - from);
      to_ = from_ + from;
      if (handed.size() > kLongestLine) continue;
      *line = handed;
      *start = at_ + from;
      return true;
    }
  }

  // Goes on from offset, a line's start before the last line handed: the
  // next line handed is the one that ends there. False, and nothing passed
  // over, when no line ends at offset (a count of bytes that is wrong).
  bool JumpTo(uint64_t offset) {
    const uint64_t now = at_ + (to_ - from_);
    if (offset > now || offset < begin_) return false;
    if (offset == begin_) {
      Drop();
      at_ = begin_;
      return true;
    }
    if (offset >= at_ + 2) {
      if (Held().substr(size_t(offset - at_) - 2, 2) != kLineEnd) return false;
      to_ = from_ + size_t(offset - at_);
      return true;
    }
    std::array<uint8_t, 2> crlf{};
    if (file_->Read(offset - 2, crlf) != 2 || crlf[0] != '\r' || crlf[1] != '\n') return false;
    Drop();
    at_ = offset;
    return true;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  // What is held when a block is read before it is at most a line and its
  // CR LF: a block and that fit.
  static constexpr size_t kRoom = kBlock + kLongestLine + 2;

  std::string_view Held() const { return std::string_view(room_.get() + from_, to_ - from_); }
  void Drop() { from_ = to_ = kRoom; }

  // Puts the block before at_ in front of what is held: what is held moved
  // to the end of the room, the block read in place before it.
  bool ReadBefore() {
    if (at_ == begin_) return false;
    const size_t size = size_t(std::min<uint64_t>(kBlock, at_ - begin_));
    const size_t held = to_ - from_;
    if (to_ != kRoom) std::memmove(room_.get() + kRoom - held, room_.get() + from_, held);
    to_ = kRoom;
    from_ = kRoom - held - size;
    at_ -= size;
    // A file that shrank under us reads short: the rest is NULs, which no
    // line of ours holds, so that the offsets stay the file's.
    char* into = room_.get() + from_;
    const size_t read = file_->Read(at_, std::span(reinterpret_cast<uint8_t*>(into), size));
    if (read < size) std::memset(into + read, 0, size - read);
    return true;
  }

  FileHandle* file_;
  uint64_t begin_;
  uint64_t at_;    // the file offset of the first byte held
  bool end_torn_;  // what is held may end inside a line: cut it at its last CR LF first
  std::unique_ptr<char[]> room_;
  size_t from_, to_;  // room_[from_, to_): the bytes held
};

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_BACKWARD_LINES_H_
