#include "common/line_reader.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace quorvane {
namespace {
constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

// Where in rest the next line may end: the first CR or Ctrl-Z of a person's
// text, or the first LF of a CR LF file (whether it ends the line depends on
// the byte before it); npos when the block holds none.
size_t FindStop(std::string_view rest, LineEnds ends) {
  if (ends == LineEnds::kDosText) {
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == kCr || rest[i] == kCtrlZ) return i;
    }
    return std::string_view::npos;
  }
  const void* found = std::memchr(rest.data(), kLf, rest.size());
  return found == nullptr ? std::string_view::npos
                          : size_t(static_cast<const char*>(found) - rest.data());
}

}  // namespace

LineReader::LineReader(FileHandle* file, LineEnds ends, size_t longest)
    : file_(file), ends_(ends), longest_(longest), block_(new char[kBlock]) {}

LineReader::LineReader(std::string_view text, LineEnds ends, size_t longest)
    : ends_(ends), longest_(longest), data_(text), ended_(true) {}

bool LineReader::Fill() {
  if (ended_) return false;
  const size_t got =
      file_->Read(offset_, std::span(reinterpret_cast<uint8_t*>(block_.get()), kBlock));
  if (got == 0) {
    ended_ = true;
    return false;
  }
  offset_ += got;
  data_ = std::string_view(block_.get(), got);
  next_ = 0;
  return true;
}

void LineReader::Take(std::string_view piece) {
  if (piece.empty()) return;
  if (gathered_.size() <= longest_) {
    gathered_.append(piece.substr(0, longest_ + 1 - gathered_.size()));
  }
  length_ += piece.size();
  last_cr_ = piece.back() == kCr;
}

bool LineReader::End(std::string_view rest, size_t size, bool cr, std::string_view* line) {
  std::string_view whole;
  if (length_ == 0) {
    whole = rest.substr(0, size - (cr ? 1 : 0));  // where it lies in the block
  } else {
    Take(rest.substr(0, size));
    const size_t content = length_ - (cr ? 1 : 0);
    if (ends_ == LineEnds::kLogLines && content > longest_) return false;
    whole = std::string_view(gathered_).substr(0, std::min(content, longest_));
  }
  if (whole.size() > longest_) {
    if (ends_ == LineEnds::kLogLines) return false;
    whole = whole.substr(0, longest_);
  }
  *line = whole;
  return true;
}

bool LineReader::Next(std::string_view* line) {
  for (;;) {  // goes round again only past a line that is passed over
    gathered_.clear();
    length_ = 0;
    last_cr_ = false;
    bool started = false;  // a byte of this line, or its line end, was read
    for (;;) {
      if (next_ == data_.size() && !Fill()) {
        if (!started || ends_ == LineEnds::kLogLines) return false;
        *line = std::string_view(gathered_).substr(0, std::min(length_, longest_));
        return true;  // a last line without a line end
      }
      if (skip_lf_) {
        skip_lf_ = false;
        if (data_[next_] == kLf) {
          ++next_;
          continue;
        }
      }
      const std::string_view rest = data_.substr(next_);
      const size_t stop = FindStop(rest, ends_);
      if (stop == std::string_view::npos) {
        Take(rest);
        next_ = data_.size();
        started = true;
        continue;
      }
      next_ += stop + 1;
      if (ends_ == LineEnds::kDosText) {
        if (rest[stop] == kCtrlZ) {
          // Nothing after a Ctrl-Z is read.
          ended_ = true;
          next_ = data_.size();
          if (!started && stop == 0) return false;
          if (!End(rest, stop, false, line)) break;
          return true;
        }
        skip_lf_ = true;
        End(rest, stop, false, line);
        return true;
      }
      started = true;
      const bool cr = stop > 0 ? rest[stop - 1] == kCr : last_cr_;
      if (!cr) {
        Take(rest.substr(0, stop + 1));  // a lone LF is an ordinary byte
        continue;
      }
      if (End(rest, stop, true, line)) return true;
      break;
    }
  }
}

bool LineReader::NextLine(std::string* line) {
  std::string_view view;
  if (!Next(&view)) return false;
  line->assign(view);
  return true;
}

}  // namespace quorvane
