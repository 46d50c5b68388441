// The journal's lines as they lie in a file, read from its start or from
// its end: one rule of where a line ends and what of it is the line,
// shared by both directions, so that they hand the same lines.
#ifndef QUORVANE_JOURNAL_LOG_LINES_H_
#define QUORVANE_JOURNAL_LOG_LINES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_handle.h"
#include "journal/line_format.h"

namespace quorvane {

// A line ends at an LF. The CRs and Ctrl-Zs right before it belong to its
// line end: CR LF as we write it, LF or CR CR LF as a transfer in text mode
// or an editor converts it, a Ctrl-Z that a DOS editor put at the end of
// its text. The first line of a file loses a UTF-8 byte-order mark. The
// bytes after the last LF are a torn line (a stop cut the write), never
// handed, unless they end in a Ctrl-Z (an editor ended its text there and
// then the line). A line whose bytes with its line end run past
// kLongestSegment, or that is longer than kLongestLine without it, is none
// of ours: passed over. No line of ours holds a CR, an LF or a Ctrl-Z of
// its own (the writer escapes them), so none is cut short by this rule.
inline constexpr size_t kLongestSegment = kLongestLine + 16;

// The line that segment (the bytes from a line's start up to its LF, or to
// the end of the file when ended is false) holds, its line end taken off;
// nullopt when it holds none (torn, empty, too long). at_file_start: the
// segment begins at the file's first byte.
std::optional<std::string_view> LineOfSegment(std::string_view segment, bool at_file_start,
                                              bool ended);

// Whether a file ends after a line end (or is empty): a writer that finds
// it does not starts its own first line with one, so that the torn line
// before it stays a torn line, believed by no reader.
bool EndsInLineEnd(FileHandle* file);

// The lines of a file from offset from on, in order, up to offset end (the
// bytes after it read as though the file ended there).
class ForwardLines {
 public:
  explicit ForwardLines(FileHandle* file, uint64_t from = 0, uint64_t end = UINT64_MAX);
  ForwardLines(const ForwardLines&) = delete;
  ForwardLines& operator=(const ForwardLines&) = delete;

  // The next line, valid until the next call; false at the end.
  bool Next(std::string_view* line);
  // Where the file goes on after the last line handed (past its LF).
  uint64_t Offset() const { return block_at_ + next_; }
  // Where the last line handed starts (its byte-order mark its own).
  uint64_t start() const { return start_; }
  // How many segments ended in an LF were read so far, handed or not.
  uint64_t ended() const { return ended_; }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  bool Fill();

  FileHandle* file_;
  std::unique_ptr<char[]> block_;
  uint64_t block_at_;  // the file offset of block_[0]
  uint64_t end_;
  size_t size_ = 0, next_ = 0;
  std::string gathered_;  // a segment that runs across blocks, its first kLongestSegment + 1 bytes
  uint64_t ended_ = 0;
  uint64_t start_ = 0;
};

// Hands every whole line of a file to visit, in order.
template <typename Visit>
void ForEachLogLine(FileHandle* file, Visit visit) {
  ForwardLines lines(file);
  for (std::string_view line; lines.Next(&line);) visit(line);
}

// The lines of file[begin, end) from the last to the first, read a block
// at a time, by the rule above: the same lines ForwardLines hands, in the
// other order. JumpTo passes over the lines before the last one handed
// down to an offset, without reading them.
class BackwardLines {
 public:
  BackwardLines(FileHandle* file, uint64_t begin, uint64_t end);
  BackwardLines(const BackwardLines&) = delete;
  BackwardLines& operator=(const BackwardLines&) = delete;

  // The line before the last one handed, and where it starts in the file;
  // false once begin is reached. The line is a view of the bytes read,
  // valid until the next call.
  bool Previous(std::string_view* line, uint64_t* start);

  // Goes on from offset, a line's start before the last line handed: the
  // next line handed is the one that ends there. False, and nothing passed
  // over, when no line ends at offset (a count of bytes that is wrong).
  bool JumpTo(uint64_t offset);

 private:
  static constexpr size_t kBlock = 64 * 1024;
  // Puts up to a block of the bytes before held_at_ in front of what is
  // held; false at begin.
  bool ReadBefore();

  FileHandle* file_;
  uint64_t begin_;
  uint64_t end_;       // the segment to hand next ends here (at its LF, or the file's end)
  bool ended_;         // an LF is at end_ (false: the bytes run to the end of the file)
  bool done_ = false;  // the segment that starts at begin was handed
  std::string held_;   // the file's bytes [held_at_, held_at_ + held_.size()), up to end_ at least
  uint64_t held_at_;
};

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_LOG_LINES_H_
