// Reads text a line at a time, the one line splitter of the program: the
// templates the SysOp writes, the work file we write and read back, our
// log, and a message's text. Memory stays fixed whatever the text's size.
#ifndef QUORVANE_COMMON_LINE_READER_H_
#define QUORVANE_COMMON_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/counted_string.h"
#include "common/file_handle.h"

namespace quorvane {

enum class LineEnds {
  // Text a person wrote (a template, a message): a line ends at CR, and an
  // LF right after it belongs to the line end; a lone LF is an ordinary
  // character; Ctrl-Z ends the text; a line keeps its first `longest`
  // characters, the rest of it up to its line end is skipped. A last line
  // without a line end is still a line.
  kDosText,
  // A file we wrote ourselves with CR LF after every line: only CR LF ends
  // a line and no byte ends the text early, so every line comes back as it
  // was written (a line still keeps its first `longest` characters).
  kExactCrLf,
  // Our log, which other runs append to and a power cut may tear: CR LF
  // ends a line, as in kExactCrLf, but a line longer than `longest` is
  // passed over whole (it is none of ours), and a last line without its
  // line end (torn) is not handed over.
  kLogLines,
};

class LineReader {
 public:
  // The lines of an open file, read a block at a time from its start.
  LineReader(FileHandle* file, LineEnds ends, size_t longest = kMaxText);
  // The lines of a text in memory, which must outlive the reader.
  LineReader(std::string_view text, LineEnds ends, size_t longest = kMaxText);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its line end, into *line: valid until the next
  // call. False when the text has ended. The end of the text after a line
  // end gives no further (empty) line.
  bool Next(std::string_view* line);
  // The same, copied.
  bool NextLine(std::string* line);
  // Where the text goes on after the last line handed over (past its line
  // end): a file offset, or an index into the text.
  uint64_t Offset() const { return offset_ - (file_ != nullptr ? data_.size() : 0) + next_; }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  // Reads the next block; false at the end of the text.
  bool Fill();
  // Adds bytes of the line being gathered: up to longest_ + 1 are kept.
  void Take(std::string_view piece);
  // The line that ends at rest[0, size) (rest is what was left of the block
  // at its start; cr: its last byte is the CR of a CR LF, not part of it).
  // False when the line is one that is passed over.
  bool End(std::string_view rest, size_t size, bool cr, std::string_view* line);

  FileHandle* file_ = nullptr;
  LineEnds ends_;
  size_t longest_;
  std::unique_ptr<char[]> block_;  // read into before it is used
  std::string_view data_;          // the bytes at hand: the block read, or the text
  size_t next_ = 0;                // in data_
  uint64_t offset_ = 0;            // file offset after the block read
  bool ended_ = false;             // end of the file, or a Ctrl-Z in kDosText
  bool skip_lf_ = false;           // a CR ended the last line: an LF next belongs to it
  std::string gathered_;           // a line that runs across blocks, its first longest_ + 1 bytes
  size_t length_ = 0;              // that line's whole length so far
  bool last_cr_ = false;           // its last byte so far is a CR
};

}  // namespace quorvane

#endif  // QUORVANE_COMMON_LINE_READER_H_
