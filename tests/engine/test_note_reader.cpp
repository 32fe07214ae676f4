/*
 * Checks how a string of letters, digits and signs becomes a list of notes. Each table row goes
 * through ReadAll, which drains a NoteReader and returns the notes together with the music state
 * they leave behind. Both matter, because octave and length carry over to later notes while accent
 * and legato do not. NotePitch is tested against plain numbers first, since some later rows use it
 * for their expected values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/note_reader.h"

using namespace velmora;

namespace {
struct Read {
  std::vector<Note> notes;
  MusicState after;
};
// The state is taken by value: Next changes this copy as it reads prefixes, and the caller's state
// stays as it was. The copy is stored last, so it also holds prefixes that no note follows.
Read ReadAll(const char* s, MusicState m = {}) {
  Read r;
  NoteReader reader(s);
  Note n;
  while (reader.Next(m, &n)) r.notes.push_back(n);
  r.after = m;
  return r;
}
}  // namespace

// Semitone 0 in octave 3 is A at 440 Hz; each octave doubles the frequency and each semitone
// multiplies it by the twelfth root of two. Semitone 3 is thus 440 * 2^(3/12) = 523.25. Semitones
// -1 and 11 are valid too, and lie an octave apart.
TEST(NotePitch, MatchesTheTuning) {
  struct Case {
    int semitone, octave;
    double hz;
  } cases[] = {{0, 3, 440.0},
               {3, 3, 523.2511306011972},
               {10, 3, 783.9908719634985},
               {-1, 3, 415.3046975799451},
               {11, 3, 830.6093951598903},
               {0, 0, 55.0},
               {0, 4, 880.0}};
  for (const Case& c : cases) EXPECT_NEAR(NotePitch(c.semitone, c.octave), c.hz, 1e-9) << c.semitone << "/" << c.octave;
}

// Rows show which characters a prefix consumes. In "M43C" both digits belong to M, so the octave
// stays 3, but in "W7C" the 7 is not taken by W and sets the octave. In "A5h" no note follows the
// last prefixes, yet octave 5 and length 2.0 remain in the state.
TEST(NoteReader, ReadsPrefixesAndNotes) {
  struct Case {
    const char* name;
    const char* notes;
    std::vector<double> hz;  // 0 for a rest
    int octave;              // Octave after the string
    double length;           // NoteLength after the string
  } cases[] = {
      {"empty", "", {}, 3, 1.0},
      {"length only", "e", {}, 3, 0.5},
      {"octave only", "5", {}, 5, 1.0},
      {"quarter C in 4, eighths", "q4CeDER", {1046.5022612023945, 1174.6590716696303, 1318.5102276514797, 0}, 4, 0.5},
      {"A flat and G sharp", "AbG#", {415.3046975799451, 830.6093951598903}, 3, 1.0},
      {"last digit of a run", "34A", {880.0}, 4, 1.0},
      {"W takes only 0 to 5", "W7C", {NotePitch(3, 7)}, 7, 1.0},
      {"W with its digit", "W3C", {NotePitch(3, 3)}, 3, 1.0},
      {"M takes two digits", "M43C", {NotePitch(3, 3)}, 3, 1.0},
      {"M with slash", "M6/8A", {440.0}, 3, 1.0},
      {"second accidental is a rest", "Ab#", {415.3046975799451, 0}, 3, 1.0},
      {"lower-case letters are rests", "abcdfg", {0, 0, 0, 0, 0, 0}, 3, 1.0},
      {"space comma paren are rests", " ,)", {0, 0, 0}, 3, 1.0},
      {"prefix at the end", "A5h", {440.0}, 5, 2.0},
      {"order inside a prefix does not matter", "e4!(C", {NotePitch(3, 4)}, 4, 0.5},
  };
  for (const Case& c : cases) {
    const Read r = ReadAll(c.notes);
    // Has to be an ASSERT, because the loop below indexes r.notes by the expected count.
    ASSERT_EQ(r.notes.size(), c.hz.size()) << c.name;
    for (size_t i = 0; i < c.hz.size(); ++i) {
      EXPECT_NEAR(r.notes[i].frequency, c.hz[i], 1e-9) << c.name << " note " << i;
      // A rest must have pitched false as well as frequency 0.
      EXPECT_EQ(r.notes[i].pitched, c.hz[i] != 0) << c.name << " note " << i;
    }
    EXPECT_EQ(r.after.Octave, c.octave) << c.name;
    EXPECT_DOUBLE_EQ(r.after.NoteLength, c.length) << c.name;
  }
}

// Lengths count in quarters. A dot multiplies by 1.5 and a t by 2/3, so "et" gives 0.5 * 2/3 =
// 1/3. Each accent sign multiplies the accent by 1.5: 0.1333 becomes 0.2, then 0.3.
TEST(NoteReader, LengthsAccentsAndLegato) {
  struct Case {
    const char* name;
    const char* notes;
    double length, accent;
    bool legato;
  } cases[] = {
      {"dotted quarter", "q.A", 1.5, 0.13333333333333333, false},
      {"eighth triplet", "etA", 1.0 / 3.0, 0.13333333333333333, false},
      {"whole", "wA", 4.0, 0.13333333333333333, false},
      {"one accent", "!A", 1.0, 0.2, false},
      {"two accents", "!!A", 1.0, 0.30000000000000004, false},
      {"legato", "(A", 1.0, 0.13333333333333333, true},
      {"sixteenth", "sA", 0.25, 0.13333333333333333, false},
  };
  for (const Case& c : cases) {
    const Read r = ReadAll(c.notes);
    ASSERT_EQ(r.notes.size(), 1u) << c.name;
    EXPECT_NEAR(r.notes[0].length, c.length, 1e-12) << c.name;
    EXPECT_DOUBLE_EQ(r.notes[0].accent, c.accent) << c.name;
    EXPECT_EQ(r.notes[0].legato, c.legato) << c.name;
  }
  MusicState m;
  m.NoteLength = 0.9;
  // Two t signs multiply twice, 2/3 * 2/3 = 4/9, and act on the length already in the state: 0.9
  // becomes 0.4.
  EXPECT_NEAR(ReadAll("ttA", m).notes[0].length, 0.9 * 4.0 / 9.0, 1e-12);
  // Accent and legato belong to one note; octave and length stay.
  const Read r = ReadAll("!(e5AB");
  EXPECT_FALSE(r.notes[1].legato);
  EXPECT_DOUBLE_EQ(r.notes[1].accent, 0.13333333333333333);
  EXPECT_EQ(r.notes[1].octave, 5);
  EXPECT_DOUBLE_EQ(r.notes[1].length, 0.5);
}
