// Seeded phrases under every option set, read back by the player's note-string reader: each has
// the notes its steps call for, on the scale G(2), A..G(3), and fills exactly its bar.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/note_reader.h"
#include "tanrik/core/composer.h"
#include "tanrik/core/scripted_nibbles.h"
#include "tanrik_test_host.h"

namespace {

using tanrik_test::RecordingHost;

class RecordingNibbles : public tanrik::NibbleDrawer {
 public:
  explicit RecordingNibbles(uint64_t seed) : seeded_(seed) {}
  int64_t DrawNibble() override {
    const int64_t n = seeded_.DrawNibble();
    drawn.push_back(n);
    return n;
  }
  std::vector<int64_t> drawn;

 private:
  tanrik::SeededNibbles seeded_;
};

struct ExpectedNote {
  bool rest;
  int semitone;  // above A
  int octave;
  double length;  // quarter notes
};

// What one phrase's draws call for, walked from the order of draws: two waveform draws; per step
// an optional waveform draw, the rhythm and the pitch, then per note an accent and, for every
// new pitch, one more pitch.
std::vector<ExpectedNote> ExpectedNotes(const std::vector<int64_t>& d, unsigned options,
                                        size_t* used) {
  const bool sixEight = options & 1, waveforms = options & 2, simple = options & 4,
             rests = options & 8;
  // Pitch nibble to (semitone above A, octave): 0 and 1 the G below octave 3, then A..G.
  const int kSemitone[8] = {10, 0, 2, 3, 5, 7, 8, 10};
  auto note = [&](int64_t p, double length) {
    if (p == 0 && rests) return ExpectedNote{true, 0, 0, length};
    return ExpectedNote{false, kSemitone[p / 2], p / 2 == 0 ? 2 : 3, length};
  };
  const int kSimpleNotes[5] = {2, 1, 1, 1, 1};  // rhythm nibble mod 5
  const int kFullNotes[6] = {2, 3, 4, 1, 1, 1};  // rhythm nibble mod 6
  std::vector<ExpectedNote> notes;
  size_t i = 2;
  for (int step = 0; step < (sixEight ? 6 : 8); ++step) {
    if (waveforms) ++i;
    const int64_t r = d.at(i++);
    int64_t p = d.at(i++);
    const int count = simple ? kSimpleNotes[r % 5] : kFullNotes[r % 6];
    const double length = count == 3 ? 0.5 * 2.0 / 3.0 : 1.0 / count;
    if (count == 4) {
      ++i;  // accent
      const int64_t q = d.at(i++);
      i += 3;  // three accents
      for (int64_t pitch : {p, q, p, q}) notes.push_back(note(pitch, length));
    } else {
      for (int k = 0; k < count; ++k) {
        if (k > 0) p = d.at(i++);
        ++i;  // accent
        notes.push_back(note(p, length));
      }
    }
  }
  *used = i;
  return notes;
}

class SeededPhrases : public ::testing::TestWithParam<unsigned> {};

TEST_P(SeededPhrases, PlayAsComposed) {
  const unsigned options = GetParam();
  RecordingHost host;
  host.SetOptions(options);
  RecordingNibbles draws(0x5EED0000 + options);
  const int kPhrases = 10000;
  for (int n = 0; n < kPhrases; ++n) {
    host.text.clear();
    draws.drawn.clear();
    ASSERT_TRUE(tanrik::ComposePhrase(host, draws));
    bool well_formed = false;
    const auto phrases = tanrik_test::PhrasesOf(host.text, &well_formed);
    ASSERT_TRUE(well_formed) << host.text;
    ASSERT_EQ(phrases.size(), 1u);
    const std::string& phrase = phrases[0];

    size_t used = 0;
    const std::vector<ExpectedNote> expected = ExpectedNotes(draws.drawn, options, &used);
    ASSERT_EQ(used, draws.drawn.size()) << phrase;

    velmora::MusicState music;
    music.Octave = 3;
    velmora::NoteReader reader(phrase.c_str());
    velmora::Note played;
    size_t k = 0;
    double beats = 0.0;
    while (reader.Next(music, &played)) {
      ASSERT_LT(k, expected.size()) << phrase;
      const ExpectedNote& e = expected[k++];
      ASSERT_EQ(played.pitched, !e.rest) << phrase << " note " << k;
      if (played.pitched) {
        ASSERT_EQ(played.semitone, e.semitone) << phrase << " note " << k;
        ASSERT_EQ(played.octave, e.octave) << phrase << " note " << k;
      }
      ASSERT_DOUBLE_EQ(played.length, e.length) << phrase << " note " << k;
      beats += played.length;
    }
    ASSERT_EQ(*reader.position(), '\0');
    ASSERT_EQ(k, expected.size()) << phrase;
    ASSERT_NEAR(beats, (options & 1) ? 6.0 : 8.0, 1e-9) << phrase;
    // Every 2G3 hands the octave back, so the next phrase starts in octave 3 as well.
    ASSERT_EQ(music.Octave, 3) << phrase;
  }
  EXPECT_EQ(host.refreshes, kPhrases);
}

INSTANTIATE_TEST_SUITE_P(AllOptionSets, SeededPhrases, ::testing::Range(0u, 16u),
                         [](const auto& info) {
                           const unsigned o = info.param;
                           std::string name;
                           if (o & 1) name += "SixEight";
                           if (o & 2) name += "ChangeWaveforms";
                           if (o & 4) name += "SimpleRhythms";
                           if (o & 8) name += "Rests";
                           return name.empty() ? std::string("None") : name;
                         });

}  // namespace
