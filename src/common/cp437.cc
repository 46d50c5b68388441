#include "common/cp437.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvane {
namespace {

// Unicode code point of each code page 437 byte that is not plain ASCII.
constexpr char16_t kLow[32] = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC'};

constexpr char16_t kHigh[128] = {
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0'};

// The UTF-8 bytes of each byte's glyph, made once at build time.
struct Utf8Of {
  uint8_t size;
  char bytes[3];
};
constexpr Utf8Of EncodeUtf8(char16_t code) {
  if (code < 0x80) return {1, {char(code), 0, 0}};
  if (code < 0x800) return {2, {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F)), 0}};
  return {
      3,
      {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))}};
}
constexpr auto kUtf8 = [] {
  std::array<Utf8Of, 256> table{};
  for (size_t byte = 0; byte < 256; ++byte) {
    const char16_t code = byte < 0x20    ? kLow[byte]
                          : byte == 0x7F ? u'\u2302'
                          : byte < 0x80  ? char16_t(byte)
                                         : kHigh[byte - 0x80];
    table[byte] = EncodeUtf8(code);
  }
  return table;
}();

}  // namespace

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendCp437AsUtf8(&out, text);
  return out;
}

void AppendCp437AsUtf8(std::string* out, std::string_view text) {
  const size_t at = out->size();
  out->resize(at + text.size() * kUtf8PerCp437);
  out->resize(size_t(WriteCp437AsUtf8(out->data() + at, text) - out->data()));
}

namespace {

// Whether all eight bytes of word are plain ASCII (none below 0x20, none
// above 0x7E): the tests of a byte below n and above n for each byte of a
// 64-bit word at once.
inline bool IsPlainWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  const uint64_t below = (word - kOnes * 0x20) & ~word & kHighBits;
  const uint64_t above = ((word + kOnes * (127 - 0x7E)) | word) & kHighBits;
  return (below | above) == 0;
}

}  // namespace

size_t PlainAsciiPrefix(std::string_view text) {
  size_t at = 0;
  for (uint64_t word; at + 8 <= text.size(); at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    if (!IsPlainWord(word)) break;
  }
  while (at < text.size() && IsPlainAscii(text[at])) ++at;
  return at;
}

char* WriteCp437AsUtf8(char* out, std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    // Eight bytes at a time while they are all plain, copied as they are;
    // then one byte, looked up only when it is not plain.
    for (uint64_t word; end - at >= 8; at += 8, out += 8) {
      std::memcpy(&word, at, 8);
      if (!IsPlainWord(word)) break;
      std::memcpy(out, at, 8);
    }
    if (at == end) break;
    const char c = *at++;
    if (IsPlainAscii(c)) {
      *out++ = c;
      continue;
    }
    const Utf8Of& utf8 = kUtf8[uint8_t(c)];
    out[0] = utf8.bytes[0];
    out[1] = utf8.bytes[1];
    out[2] = utf8.bytes[2];
    out += utf8.size;
  }
  return out;
}

}  // namespace quorvane
