// Checking a song script for what the player passes over in silence: statements it skips, values
// it cannot use, lyrics that do not line up with the notes, hidden text and note characters that
// are rests. The findings come from the interpreter's and the note reader's own pass, told
// through their observers, so a finding is always what the player does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class FindingLevel { Note, Warning, Error };

struct Finding {
  size_t offset = 0;   // in the text as written (a CPZ file: its expanded text), from 0
  int32_t line = 1;    // from 1; LF, CR LF and a lone CR each end a line
  int32_t column = 1;  // in bytes, from 1
  FindingLevel level = FindingLevel::Warning;
  std::string subject;  // the bytes at offset that the message names, quoted in it
  std::string message;
};

// The findings for a song text as its file holds it (before normalisation), in order of position.
// Runs one pass of the interpreter that plays nothing; MusicState is left as it was.
std::vector<Finding> CheckSongText(std::string_view text);

// Reads path as the player does and checks its text. A file that cannot be read gives one error;
// a damaged CPZ file gives an error where its text ends, and the findings of the part expanded.
std::vector<Finding> CheckSongFile(const char* path);

// The line a compiler would print: "PATH:LINE:COLUMN: warning: MESSAGE".
std::string FormatFinding(std::string_view path, const Finding& finding);

// How a message quotes bytes: in single quotes, with \r, \n, \t and \xNN for the unprintable.
std::string QuoteBytes(std::string_view bytes);

}  // namespace velmora
