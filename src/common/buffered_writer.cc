/*
 * Append writes a full buffer out only when more bytes arrive, so the last bytes reach the file
 * only if the caller ends with Flush.
 */
#include "common/buffered_writer.h"

namespace quorvane {

BufferedWriter::BufferedWriter(FileHandle* file, uint64_t offset) : file_(file), start_(offset) {
  buffer_.reserve(kBufferSize);
}

void BufferedWriter::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (buffer_.size() == kBufferSize) Flush();
    const size_t take = std::min(bytes.size(), kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + take);
    bytes.remove_prefix(take);
    appended_ += take;
  }
}

void BufferedWriter::Flush() {
  if (buffer_.empty()) return;
  file_->Write(start_ + flushed_, buffer_);
  // Advanced only after Write returns, so a throw leaves buffer and offset as they were.
  flushed_ += buffer_.size();
  buffer_.clear();
}

}  // namespace quorvane
