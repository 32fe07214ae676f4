// The note-string language: a prefix of accent, legato, waveform, meter, octave and length
// elements before each note character. The reader is pure: it keeps the sticky Octave and
// NoteLength in the MusicState it is given and tells the caller one note at a time.
#pragma once

#include "engine/play_state.h"

namespace velmora {

// Semitone offset of each note letter above A: A 0, B 2, C 3, D 5, E 7, F 8, G 10.
extern const int NoteOffsets[7];

// 440 * 2^((octave - 3) + semitone / 12) Hz.
double NotePitch(int semitone, int octave);

struct Note {
  bool pitched = false;    // false: a rest of the current length
  int semitone = 0;        // offset above A, -1 to 11, when pitched
  int octave = 3;
  double frequency = 0.0;  // 0 for a rest
  double accent = 0.0;     // AccentLevel * 1.5 per '!'
  bool legato = false;
  double length = 1.0;     // NoteLength in quarter notes when the note was read
};

// Told where the reader takes a character differently from how it may look, for tools that check
// note strings; the reader calls it only when one is set. Pointers are into the note string.
class NoteObserver {
 public:
  virtual ~NoteObserver() = default;
  // Every note character read: pitched for A to G, otherwise a rest.
  virtual void NoteCharacter(const char* at, bool pitched) = 0;
  // A b or # right after a note's own accidental: it is the next note's character, a rest.
  virtual void SecondAccidental(const char* at) = 0;
  // A prefix that begins at from ends the string with no note character after it.
  virtual void PrefixAtEnd(const char* from) = 0;
};

class NoteReader {
 public:
  explicit NoteReader(const char* notes) : p_(notes) {}
  void SetObserver(NoteObserver* observer) { observer_ = observer; }
  // Reads the next note's prefix into music and, when a note character follows, the note itself.
  // Returns false at the end of the string (also after a prefix with nothing behind it).
  bool Next(MusicState& music, Note* note);
  const char* position() const { return p_; }

 private:
  const char* p_;
  NoteObserver* observer_ = nullptr;
};

}  // namespace velmora
