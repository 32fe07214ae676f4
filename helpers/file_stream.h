// File and stream members of the narrow module: length-prefixed strings on an open stream and
// whole files as text. A length prefix is unsigned LEB128: 7 bits a byte, least significant
// group first, bit 7 set on every byte but the last; a 64-bit length takes 1 to 10 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "helpers/text_path.h"

namespace helpers {

// Most bytes that a 64-bit length prefix takes.
constexpr int kMaxLengthBytes = 10;

void write_length(uint64_t length, std::FILE* stream);

// What read_length returns for a prefix that the stream cuts short or that runs past
// kMaxLengthBytes bytes: a length no stream can hold, so read_counted refuses it.
constexpr uint64_t kBadLength = ~0ull;

// Reads a length prefix, stopping at a byte with bit 7 clear (bits beyond the 64th dropped),
// at the end of the stream or after kMaxLengthBytes bytes; the last two give kBadLength.
uint64_t read_length(std::FILE* stream);

// Writes the length prefix of text, then its bytes without the NUL. Returns text.
const char* write_counted(const char* text, std::FILE* stream);

// Reads a counted string into buffer and ends it with a NUL. When buffer is null it allocates
// length + 1 bytes with malloc (the caller frees them). A length beyond the bytes left in the
// stream is refused, and so is kBadLength on any stream: nothing more is read, and the result
// is nullptr for a null buffer, else buffer made empty. When the stream ends early, what was
// read is still NUL-terminated.
// A caller's buffer must hold the stored length plus one byte.
char* read_counted(char* buffer, std::FILE* stream);

// The file's bytes with every NUL byte dropped; empty when the file cannot be opened.
std::string load_text(const char* path);

// Writes the text's bytes (without the NUL) to the file, creating or emptying it; a file that
// cannot be opened is ignored.
void save_text(const char* path, const char* text);

}  // namespace helpers
