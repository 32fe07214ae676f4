// How this system reads the bytes of a song's text as characters: each well-formed UTF-8
// sequence is one character, and every other byte is one character of the Western code page
// (Windows-1252), the encoding of songs written on the original platform.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// The length of the well-formed UTF-8 sequence of two or more bytes that starts at bytes[i],
// with its code point in *code; 0 when none starts there (an ASCII byte, a lone or stray byte,
// an overlong form, a surrogate, a code point beyond U+10FFFF, a sequence cut short).
size_t Utf8SequenceAt(std::string_view bytes, size_t i, char32_t* code);

}  // namespace velmora
