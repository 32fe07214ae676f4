/*
 * Decodes, checks and writes UTF-8, and maps single Western code page bytes to code points. IsUtf8
 * walks a text by the lengths Utf8SequenceAt returns, and steps over ASCII itself because the
 * decoder answers 0 for it. No function keeps state between calls.
 */
#include "platform/text_encoding.h"

namespace velmora {

size_t Utf8SequenceAt(std::string_view bytes, size_t i, char32_t* code) {
  if (i >= bytes.size()) return 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  size_t length;
  char32_t c, least;
  // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so no branch
  // takes them.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07, least = 0x10000;
  else return 0;
  // Cannot wrap, since i is below the size here; it keeps the loop inside the text.
  if (bytes.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    c = c << 6 | (at(i + k) & 0x3F);
  }
  // E0 80 80 decodes to 0, below least (0x800), and ED A0 80 to the surrogate 0xD800; both are
  // refused, with *code left untouched.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return length;
}

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t code;
    const size_t n = Utf8SequenceAt(bytes, i, &code);
    if (!n) return false;
    i += n;
  }
  return true;
}

char32_t WesternCharacter(unsigned char byte) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // Only 0x80 to 0x9F differ from Latin-1, where a byte is its own code point: 0x80 gives 0x20AC,
  // 0xE9 stays 0xE9.
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // U+20AC becomes E2 82 AC: the top four bits, then six and six.
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace velmora
