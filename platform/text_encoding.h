// How this system reads bytes as characters. A song's text is UTF-8 when all of it is well-formed
// UTF-8, and otherwise in the Western code page (Windows-1252) of the platform older songs were
// written on, one character a byte. Other text (file names, messages) is read a byte at a time:
// each well-formed UTF-8 sequence is one character, every other byte the Western code page's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The length of the well-formed UTF-8 sequence of two or more bytes that starts at bytes[i],
// with its code point in *code; 0 when none starts there (an ASCII byte, a lone or stray byte,
// an overlong form, a surrogate, a code point beyond U+10FFFF, a sequence cut short).
size_t Utf8SequenceAt(std::string_view bytes, size_t i, char32_t* code);

// True when every byte from 0x80 up is part of a well-formed UTF-8 sequence.
bool IsUtf8(std::string_view bytes);

// The character of a byte in the Western code page; its five unassigned bytes stay the C1 controls,
// as that system maps them.
char32_t WesternCharacter(unsigned char byte);

// Appends the character's UTF-8 form.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace velmora
