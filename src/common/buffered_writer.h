// Writes bytes to an open file from a given offset on through a fixed
// buffer (positioned writes, one a buffer), so that a text of many lines
// costs one write, and memory does not grow with the text.
#ifndef QUORVANE_COMMON_BUFFERED_WRITER_H_
#define QUORVANE_COMMON_BUFFERED_WRITER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/file_handle.h"

namespace quorvane {

class BufferedWriter {
 public:
  // Appends at offset (normally the file's length) of *file.
  BufferedWriter(FileHandle* file, uint64_t offset);

  void Append(std::string_view bytes);
  // Writes what is buffered; a failure or short write throws an Error.
  void Flush();

  // Bytes appended so far, flushed or not.
  uint64_t appended() const { return appended_; }

 private:
  static constexpr size_t kBufferSize = 32 * 1024;

  FileHandle* file_;
  uint64_t start_;
  uint64_t appended_ = 0;
  uint64_t flushed_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace quorvane

#endif  // QUORVANE_COMMON_BUFFERED_WRITER_H_
