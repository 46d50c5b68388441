// Code page 437 to UTF-8, for everything shown on a host terminal.
#ifndef QUORVANE_COMMON_CP437_H_
#define QUORVANE_COMMON_CP437_H_

#include <string>
#include <string_view>

namespace quorvane {

// Every byte becomes the UTF-8 form of its code page 437 glyph. The control
// bytes 0x01-0x1F and 0x7F become their glyphs too (0x01 is U+263A, 0x7F is
// U+2302) and 0x00 a blank, so no byte of a record can reach a terminal as a
// control character.
std::string Cp437ToUtf8(std::string_view text);
// The same, appended to *out.
void AppendCp437AsUtf8(std::string* out, std::string_view text);
// The same, written from out on (room for kUtf8PerCp437 bytes a byte of
// text): the end of what was written.
inline constexpr size_t kUtf8PerCp437 = 3;
char* WriteCp437AsUtf8(char* out, std::string_view text);
// How many bytes from the start of text are plain ASCII (0x20 to 0x7E),
// which UTF-8 writes as they are: a text that is all plain needs no
// conversion at all.
size_t PlainAsciiPrefix(std::string_view text);
inline bool IsPlainAscii(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace quorvane

#endif  // QUORVANE_COMMON_CP437_H_
