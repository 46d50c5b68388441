#include "common/console.h"

#include "common/cp437.h"

namespace quorvane {
namespace {

const char* SgrFor(int attribute) {
  switch (attribute) {
    case kBlue:
      return "\x1b[0;34m";
    case kLightBlue:
      return "\x1b[0;94m";
    case kWhite:
      return "\x1b[0;97m";
    default:
      return "\x1b[0m";
  }
}

}  // namespace

Console::Console(Host* host) : host_(host) {
  const std::optional<std::string> term = host->GetEnv("TERM");
  const std::optional<std::string> no_color = host->GetEnv("NO_COLOR");
  terminal_ = host->OutIsTerminal();
  colour_ = terminal_ && !(term && *term == "dumb") && !(no_color && !no_color->empty());
}

void Console::Write(int attribute, std::string_view text) {
  if (silent_ && kept_ == nullptr) return;
  if (!silent_ && colour_ && attribute != attribute_) {
    host_->WriteOut(SgrFor(attribute));
    attribute_ = attribute;
  }
  // Most of a report is plain ASCII, which is its own UTF-8 and goes out
  // as it stands. A text with other bytes (a bullet, a name's accented
  // letters, a control byte, which shows as its glyph) is converted on the
  // stack, a piece at a time: its plain runs copied, only the bytes between
  // them looked up.
  if (PlainAsciiPrefix(text) == text.size()) {
    Put(text);
    return;
  }
  constexpr size_t kPiece = 64;
  char utf8[kPiece * kUtf8PerCp437];
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kPiece);
    const char* const end = WriteCp437AsUtf8(utf8, piece);
    Put(std::string_view(utf8, size_t(end - utf8)));
    text.remove_prefix(piece.size());
  }
}

void Console::Put(std::string_view utf8) {
  if (kept_ != nullptr) kept_->append(utf8);
  if (!silent_) host_->WriteOut(utf8);
}

void Console::NewLine() {
  if (kept_ != nullptr) kept_->push_back('\n');
  if (silent_) return;
  host_->WriteOut("\n");
  // A SysOp watching a terminal sees each line as it happens; a batch log
  // is written in large blocks.
  if (terminal_) host_->FlushOut();
}

void Console::Rule() {
  Write(kBlue, std::string(78, kHorizontalLine));
  NewLine();
}

void Console::Finish() {
  if (colour_ && attribute_ != -1) {
    host_->WriteOut("\x1b[0m");
    attribute_ = -1;
  }
  host_->FlushOut();
}

}  // namespace quorvane
