// Reads a DOS text file line by line: a template the SysOp wrote, or a work
// file we wrote ourselves and read back. Memory stays fixed whatever the
// file's size.
#ifndef QUORVANE_COMMON_DOS_TEXT_READER_H_
#define QUORVANE_COMMON_DOS_TEXT_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/file_handle.h"

namespace quorvane {

enum class LineEnds {
  // A template the SysOp wrote: a line ends at CR, and an LF right after it
  // belongs to the line end; a lone LF is an ordinary character; Ctrl-Z
  // ends the text; a line keeps its first 255 characters, the rest of it up
  // to its line end is skipped.
  kDosText,
  // A file we wrote ourselves with CR LF after every line: only CR LF ends a
  // line, and no byte ends the text early, so every line comes back as it
  // was written (a line still keeps its first 255 characters).
  kExactCrLf,
};

class DosTextReader {
 public:
  DosTextReader(FileHandle* file, LineEnds line_ends);

  // Reads the next line into *line, without its line end; false when the
  // text has ended. The end of the file after a line end gives no further
  // (empty) line; a last line without a line end is still a line.
  bool NextLine(std::string* line);

 private:
  static constexpr size_t kBufferSize = 16 * 1024;
  static constexpr int kEnd = -1;

  int Peek();
  void Skip() { ++next_; }

  FileHandle* file_;
  LineEnds line_ends_;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;
  size_t filled_ = 0;
  uint64_t offset_ = 0;  // file offset of the byte after the buffer
  bool at_end_ = false;  // end of file, or a Ctrl-Z in kDosText
};

}  // namespace quorvane

#endif  // QUORVANE_COMMON_DOS_TEXT_READER_H_
