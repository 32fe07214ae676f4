// Reading a song file whole into one NUL-terminated song text; a CPZ file is expanded first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace velmora {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using SongTextPtr = std::unique_ptr<char, FreeDeleter>;

enum class SongFileError {
  None,
  CannotOpen,     // the file cannot be opened for reading
  TooLarge,       // the file does not fit in memory or in a 32-bit size
  ReadFailed,     // the read came back short
  CpzTooShort,    // shorter than the 20-byte header
  CpzBadMethod,   // method above 2
  CpzDamaged,     // the code stream is damaged; the text ends where decoding stopped
};

const char* DescribeSongFileError(SongFileError error);

struct SongFileResult {
  SongTextPtr text;           // NUL-terminated; null when nothing could be read
  size_t length = 0;          // bytes of text before the terminating NUL
  SongFileError error = SongFileError::None;
  int cpz_status = 0;   // for a CPZ file: the CpzStatus of its expansion (script/cpz_decoder.h)
  int cpz_method = -1;  // for a CPZ file with a whole header: the header's method
  int os_error = 0;     // errno of a failed open or read
};

// The reason in full, e.g. "unknown CPZ method 3" or the damage found in a CPZ file.
std::string DescribeSongFileError(const SongFileResult& result);

// Reads path; a path whose last character is 'Z', or whose extension is .cpz in any letter case,
// is read as a CPZ file, and so is standard input (/dev/stdin) when it begins with a CPZ header.
SongFileResult LoadSongFile(const char* path);

// The same, in the player's form: a malloc'd text (free it with free()) or nullptr. When length is
// given it receives the length of the text: the file's size, or for a CPZ file the header's text
// length (less when a damaged file expands only in part).
char* ReadSongFile(const char* path, uint32_t* length = nullptr);

}  // namespace velmora
