// The song script interpreter: one pass over a script shows its text lines, applies its
// music_tempo and music_stacatto_factor assignments and plays its Play statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "script/token_stream.h"

namespace velmora {

// What FormatSongText tells an observer, with an offset in the text it formats: a "$" that is
// never closed (the rest is hidden), a backslash that ends the text, the backslash of each "\0",
// and the byte after which the 80-column wrap breaks the line.
enum class FormatEvent { HiddenToEnd, BackslashAtEnd, SyllableEnd, Wrapped };

// Told what a pass makes of the script, for tools that check scripts: the pass calls it only when
// one is given. In each call the stream's current token is the one the call is about; the scanner
// reports through the same observer.
class ScriptObserver : public TokenObserver {
 public:
  enum class PlayPart { Paren, Notes, Lyrics };

  void Scanned(ScanEvent, int32_t) override {}
  // The current token starts no statement and is passed over.
  virtual void Ignored(const TokenStream&) {}
  // After the assignment's name the current token is not "=": it is consumed and nothing is set.
  virtual void WithoutEquals(const char* name, const TokenStream&) {}
  // The current token is the value token; value is what the assignment stored.
  virtual void Assigned(const char* name, const TokenStream&, double value) {}
  // Where Play needs "(" (Paren), the note string (Notes) or, after ",", the lyrics (Lyrics), the
  // current token is something else and is consumed; without the lyrics the notes still play.
  virtual void PlayWithout(PlayPart part, const TokenStream&) {}
  // The current token is a Play statement's note string.
  virtual void NoteString(const TokenStream&) {}
  // The current token was read after the note string, where a "," may stand; it is consumed.
  virtual void AfterNoteString(const TokenStream&) {}
  // The current token is the lyrics, just formatted (its FormatEvents came before this call).
  virtual void Lyrics(const TokenStream&) {}
  // The current token is a text line, just formatted into shown (its FormatEvents came before).
  virtual void TextLine(const TokenStream&, const std::string& shown) {}
  // A Play statement; the pass plays it only when this returns true.
  virtual bool Play(const char* notes, const char* lyrics, size_t lyricsLength) { return true; }
  virtual void Formatted(FormatEvent, size_t offset) {}
};

// One pass over text, which stays the caller's and is normalised in place. Returns early once
// SongStopRequest is set.
void PlaySongScript(char* text, ScriptObserver* observer = nullptr);

// In place: LF becomes CR, byte 31 a space, byte 5 is removed. Idempotent.
void NormaliseSongText(char* text);

// How a script's text is read: as UTF-8 when all of it is well-formed UTF-8, else as the Western
// code page (Windows-1252) of the platform older songs were written on. Deciding once for the
// whole script keeps such a song's letter-and-punctuation pairs ("\xDF\x85", "ß…") from being read
// as one UTF-8 character.
enum class SongEncoding { Utf8, Western };
SongEncoding SongEncodingOf(const char* text);

// Display text or a syllable list from a string of the script: "$" sections are hidden, "\0"
// writes a NUL (a syllable end), "\n" a line break, and an 80-column wrap is applied. The result
// may hold NULs; its size() is where the syllable list ends. column, when given, is where the
// line starts and receives where it ends; without it the text starts at column 0. A character is
// one column; the text comes out in UTF-8 (a Western script's bytes from 0x80 up become theirs).
std::string FormatSongText(const char* text, int32_t* column = nullptr,
                           ScriptObserver* observer = nullptr,
                           SongEncoding encoding = SongEncoding::Utf8);

}  // namespace velmora
