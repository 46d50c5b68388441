// The journal's lines, forward and backward, by one rule.
#include "journal/log_lines.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace quorvane {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = 26;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Appends piece to a segment being gathered, keeping no more than is
// needed to know it too long.
void Gather(std::string* gathered, std::string_view piece) {
  if (gathered->size() > kLongestSegment) return;
  gathered->append(piece.substr(0, kLongestSegment + 1 - gathered->size()));
}

}  // namespace

std::optional<std::string_view> LineOfSegment(std::string_view segment, bool at_file_start,
                                              bool ended) {
  if (!ended && (segment.empty() || segment.back() != kEndOfText)) return std::nullopt;
  if (segment.size() > kLongestSegment) return std::nullopt;
  if (at_file_start && segment.starts_with(kByteOrderMark)) {
    segment.remove_prefix(kByteOrderMark.size());
  }
  while (!segment.empty() && (segment.back() == kCarriageReturn || segment.back() == kEndOfText)) {
    segment.remove_suffix(1);
  }
  if (segment.empty() || segment.size() > kLongestLine) return std::nullopt;
  return segment;
}

bool EndsInLineEnd(FileHandle* file) {
  const uint64_t size = file->Size();
  uint8_t last = 0;
  return size == 0 ||
         (file->Read(size - 1, std::span(&last, 1)) == 1 && last == uint8_t(kLineFeed));
}

ForwardLines::ForwardLines(FileHandle* file, uint64_t from, uint64_t end)
    : file_(file),
      block_(std::make_unique_for_overwrite<char[]>(kBlock)),
      block_at_(from),
      end_(end) {}

bool ForwardLines::Fill() {
  block_at_ += size_;
  next_ = 0;
  if (block_at_ >= end_) {
    size_ = 0;
    return false;
  }
  const size_t room = size_t(std::min<uint64_t>(kBlock, end_ - block_at_));
  size_ = file_->Read(block_at_, std::span(reinterpret_cast<uint8_t*>(block_.get()), room));
  return size_ != 0;
}

bool ForwardLines::Next(std::string_view* line) {
  for (;;) {
    gathered_.clear();
    const uint64_t start = Offset();
    uint64_t length = 0;
    std::string_view segment;
    bool ended = false;
    for (;;) {
      if (next_ == size_ && !Fill()) {
        segment = gathered_;  // the bytes after the last LF
        break;
      }
      const std::string_view rest(block_.get() + next_, size_ - next_);
      const void* lf = std::memchr(rest.data(), kLineFeed, rest.size());
      if (lf == nullptr) {
        Gather(&gathered_, rest);
        length += rest.size();
        next_ = size_;
        continue;
      }
      const std::string_view piece =
          rest.substr(0, size_t(static_cast<const char*>(lf) - rest.data()));
      next_ += piece.size() + 1;
      ++ended_;
      ended = true;
      if (length == 0) {
        segment = piece;  // where it lies in the block
      } else {
        Gather(&gathered_, piece);
        segment = gathered_;
      }
      length += piece.size();
      break;
    }
    if (!ended && length == 0) return false;
    const std::optional<std::string_view> found =
        length > kLongestSegment ? std::nullopt : LineOfSegment(segment, start == 0, ended);
    if (found) {
      *line = *found;
      start_ = start;
      return true;
    }
    if (!ended) return false;
  }
}

BackwardLines::BackwardLines(FileHandle* file, uint64_t begin, uint64_t end)
    : file_(file), begin_(begin), end_(std::max(begin, end)), ended_(false), held_at_(end_) {
  done_ = end_ == begin_;
}

bool BackwardLines::ReadBefore() {
  if (held_at_ == begin_) return false;
  const size_t size = size_t(std::min<uint64_t>(kBlock, held_at_ - begin_));
  std::string block(size, '\0');
  held_at_ -= size;
  // A file that shrank under us reads short: the rest stays NULs, which no
  // line of ours holds, so that the offsets stay the file's.
  file_->Read(held_at_, std::span(reinterpret_cast<uint8_t*>(block.data()), size));
  held_.insert(0, block);
  return true;
}

bool BackwardLines::Previous(std::string_view* line, uint64_t* start) {
  while (!done_) {
    // What is held ends where the segment to hand ends.
    held_.resize(std::min<uint64_t>(held_.size(), end_ - std::min(end_, held_at_)));
    bool too_long = false;
    uint64_t from = begin_;
    for (;;) {
      const size_t lf = held_.rfind(kLineFeed);
      if (lf != std::string::npos) {
        from = held_at_ + lf + 1;
        break;
      }
      if (held_at_ == begin_) break;
      if (held_.size() > kLongestSegment) {
        // Inside a line too long to be ours: only its start is looked for.
        too_long = true;
        held_.clear();
      }
      ReadBefore();
    }
    too_long = too_long || end_ - from > kLongestSegment;
    const std::string_view segment =
        too_long ? std::string_view() : std::string_view(held_).substr(size_t(from - held_at_));
    const bool ended = ended_;
    if (from == begin_) {
      done_ = true;
    } else {
      end_ = from - 1;  // the LF that ends the line before
      ended_ = true;
    }
    const std::optional<std::string_view> found =
        too_long ? std::nullopt : LineOfSegment(segment, from == 0, ended);
    if (found) {
      *line = *found;
      *start = from;
      return true;
    }
  }
  return false;
}

bool BackwardLines::JumpTo(uint64_t offset) {
  // The start of the last line handed (the end, before the first).
  const uint64_t now = done_ ? begin_ : end_ + (ended_ ? 1 : 0);
  if (offset > now || offset < begin_) return false;
  if (offset == begin_) {
    done_ = true;
    held_.clear();
    return true;
  }
  const uint64_t lf = offset - 1;
  if (lf >= held_at_ && lf < held_at_ + held_.size()) {
    if (held_[size_t(lf - held_at_)] != kLineFeed) return false;
  } else {
    uint8_t byte = 0;
    if (file_->Read(lf, std::span(&byte, 1)) != 1 || byte != uint8_t(kLineFeed)) return false;
    held_.clear();
    held_at_ = lf;
  }
  end_ = lf;
  ended_ = true;
  return true;
}

}  // namespace quorvane
