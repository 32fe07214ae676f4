// Properties of the rendered sound, measured on the output bytes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/note_reader.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "tests/engine/sound.h"

using namespace velmora;
using test::Render;
using test::Settings;

TEST(Sound, PitchesOfNotes) {
  struct Case {
    const char* name;
    const char* notes;
    double hz;
    int rate;
  } cases[] = {
      {"A in octave 3", "A", 440.0, 11025},
      {"C in octave 3", "C", 523.2511306011972, 11025},
      {"A flat", "Ab", 415.3046975799451, 11025},
      {"G sharp", "G#", 830.6093951598903, 11025},
      {"digits 3 then 4", "34A", 880.0, 11025},
      {"octave 0", "0A", 55.0, 11025},
      {"W7: the 7 is an octave", "W7C", 8372.018089619156, 44100},
      {"M43: octave unchanged", "M43C", 523.2511306011972, 11025},
      {"sticky octave across notes", "5CA", 1760.0, 44100},
  };
  for (const Case& c : cases) {
    Settings s;
    s.tempo = 0;  // 2 s quarter notes: a long steady tone
    const test::Sound snd = Render(c.notes, s, c.rate);
    const std::string notes = c.notes;
    // The last note of the string, measured in the middle of its sounding part.
    const double start = notes == "5CA" ? 2000.0 : 0.0;
    const double hz = test::PitchHz(snd, start + 200, start + 1600);
    EXPECT_NEAR(hz, c.hz, c.hz * 0.002) << c.name;
  }
}

TEST(Sound, NoteAndRestDurations) {
  struct Case {
    const char* name;
    const char* notes;
    Settings settings;
    double soundMs, periodMs;  // sounding time, and start-to-start time of two notes
  } cases[] = {
      {"default quarter", "AA", {}, 360, 400},
      {"tempo 0", "AA", {0, 65, 50}, 1800, 2000},
      {"tempo 100", "AA", {100, 65, 50}, 180, 200},
      {"eighth", "eAA", {}, 180, 200},
      {"staccato 100 caps at 1", "AR", {50, 65, 100}, 400, 0},
      {"legato", "(AR", {50, 65, 20}, 400, 0},
  };
  for (const Case& c : cases) {
    const test::Sound snd = Render(c.notes, c.settings);
    const auto spans = test::SoundingSpans(snd);
    ASSERT_GE(spans.size(), 1u) << c.name;
    // The 1 ms fade-out after the sounding part falls below the threshold within a few ms.
    EXPECT_NEAR(spans[0].length(), c.soundMs, 6.0) << c.name;
    EXPECT_NEAR(spans[0].startMs, 0.0, 0.5) << c.name;
    if (c.periodMs > 0) {
      ASSERT_GE(spans.size(), 2u) << c.name;
      EXPECT_NEAR(spans[1].startMs - spans[0].startMs, c.periodMs, 0.5) << c.name;
    }
  }
}

TEST(Sound, StaccatoZeroSilencesEverythingButLegato) {
  Settings s;
  s.staccato = 0;
  EXPECT_TRUE(test::SoundingSpans(Render("ABC", s)).empty());
  const auto spans = test::SoundingSpans(Render("(AR", s));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].length(), 400, 6.0);
}

// A script's factor of 1e999 is infinite: with the slider at 0 the staccato is 0 x inf, not a
// number, which is not above 1 and so stays; the phases then never run and the note takes no time.
TEST(Sound, StaccatoThatIsNotANumberSoundsNothingAndTakesNoTime) {
  Settings s;
  s.staccato = 0;
  const test::Sound snd = Render("", s, 11025, 2, 16, 500, [] {
    g_Music.music_stacatto_factor = HUGE_VAL;
    PlayNoteString("AB(C");
  });
  const auto spans = test::SoundingSpans(snd);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].startMs, 0.0, 0.5);
  EXPECT_NEAR(spans[0].length(), 400, 6.0);
  EXPECT_NEAR(test::PitchHz(snd, 50, 350), 523.2511306011972, 2.0);
}

TEST(Sound, RestsAndAccents) {
  Settings s;
  // A rest between two notes: the second starts 800 ms in.
  auto spans = test::SoundingSpans(Render("ARA", s));
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_NEAR(spans[1].startMs, 800, 0.5);
  // One '!' is 1.5 times as loud, two 2.25 times.
  const test::Sound snd = Render("A!A!!A", s);
  const double plain = test::Rms(snd, 50, 300), one = test::Rms(snd, 450, 700), two = test::Rms(snd, 850, 1100);
  EXPECT_NEAR(one / plain, 1.5, 0.02);
  EXPECT_NEAR(two / plain, 2.25, 0.03);
}

// About 1,750 accents make the accent infinite. Such a note must not mute or deafen the rest:
// the notes after it sound as they would after any other note, echo included.
TEST(Sound, AnInfinitelyLoudNoteLeavesTheRestOfTheSongAlone) {
  const std::string marks(1800, '!');
  struct Case {
    const char* name;
    std::string notes;
    int chords;
    int firstGood;  // index of the first quarter note after the infinite one
    std::vector<double> hz;  // melody pitches from firstGood on
  } cases[] = {
      {"falling melody against rising chords", "C" + marks + "CCDEFGAB", 1, 2,
       {523.2511306011972, 587.3295358348151, 659.2551138257398, 698.4564628660078,
        783.9908719634985, 440.0, 493.8833012561241}},
      {"alone, then a rest", marks + "CqRA", 0, 2, {440.0}},
  };
  for (const Case& c : cases) {
    Settings s;
    s.chords = c.chords;
    s.intensity = 35;
    const test::Sound snd = Render(c.notes, s, 11025, 2, 16, 1500);
    for (size_t i = 0; i < c.hz.size(); ++i) {
      const double start = 400.0 * (c.firstGood + i);
      const double rms = test::Rms(snd, start + 50, start + 300);
      EXPECT_GT(rms, 0.05) << c.name << ", note " << i;
      EXPECT_LT(rms, 0.6) << c.name << ", note " << i;
      // The melody's fundamental at its own amplitude (a triangle's is 8/pi^2 of it).
      const double level = test::ToneLevel(snd, c.hz[i], start + 20, start + 340);
      EXPECT_NEAR(level, 0.13333333333333333 * 8 / (M_PI * M_PI), 0.03) << c.name << ", note " << i;
    }
    // Nothing stays at full scale, and the echo dies away after the last note.
    int atFull = 0;
    for (size_t f = 0; f < snd.frames(); ++f) atFull += std::fabs(snd.at(f)) >= 1.0;
    EXPECT_LT(atFull, 10) << c.name;
    const double end = 400.0 * (c.firstGood + c.hz.size());
    EXPECT_LT(test::Rms(snd, end + 1200, end + 1500), 0.01) << c.name;
  }
}

TEST(Sound, ChordIntervals) {
  struct Case {
    int chords;
    double upper, lower;
  } cases[] = {{1, 16.0 / 12, 9.0 / 12}, {2, 16.0 / 12, 8.0 / 12}, {3, 18.0 / 12, 9.0 / 12}};
  for (const Case& c : cases) {
    Settings s;
    s.chords = c.chords;
    s.tempo = 0;
    const test::Sound snd = Render("A", s);
    const double melody = test::ToneLevel(snd, 440, 100, 1700);
    const double upper = test::ToneLevel(snd, 440 * c.upper, 100, 1700);
    const double lower = test::ToneLevel(snd, 440 * c.lower, 100, 1700);
    // Each of the three notes has the melody's amplitude; a triangle's fundamental is 8/pi^2 of it.
    const double fundamental = 0.13333333333333333 * 8 / (M_PI * M_PI);
    EXPECT_NEAR(melody, fundamental, fundamental * 0.05) << c.chords;
    EXPECT_NEAR(upper, fundamental, fundamental * 0.05) << c.chords;
    EXPECT_NEAR(lower, fundamental, fundamental * 0.05) << c.chords;
    // The equal-tempered neighbours are not there.
    EXPECT_LT(test::ToneLevel(snd, 440 * std::pow(2, 5.0 / 12) * 1.01, 100, 1700), fundamental * 0.2) << c.chords;
  }
  // Without chords only the melody sounds.
  Settings s;
  s.tempo = 0;
  const test::Sound plain = Render("A", s);
  EXPECT_LT(test::ToneLevel(plain, 440 * 16.0 / 12, 100, 1700), 0.002);
}

TEST(Sound, EchoDelayAndGain) {
  struct Case {
    const char* name;
    int rate, delay, intensity;
    int blocks;  // expected echo offset in blocks
  } cases[] = {
      {"defaults at 11025", 11025, 25, 35, 3},
      {"delay 23 at 11025", 11025, 23, 35, 2},
      {"delay 100 at 11025", 11025, 100, 50, 12},
      {"13-block span at 8000", 8000, 100, 35, 13},
      {"default at 8000", 8000, 23, 35, 2},
  };
  for (const Case& c : cases) {
    Settings s;
    s.delay = c.delay;
    s.intensity = c.intensity;
    s.staccato = 20;
    s.tempo = 100;  // a 36 ms blip
    const test::Sound snd = Render("AR", s, c.rate, 2, 16, 4000);
    const auto spans = test::SoundingSpans(snd, 0.001, 3.0);
    ASSERT_GE(spans.size(), 2u) << c.name;
    const double blockMs = (c.rate == 8000 ? 1024.0 / 8000 : 1024.0 / 11025) * 1000;
    EXPECT_NEAR(spans[1].startMs - spans[0].startMs, c.blocks * blockMs, 0.5) << c.name;
    const double first = test::Rms(snd, spans[0].startMs, spans[0].endMs);
    const double echo = test::Rms(snd, spans[1].startMs, spans[1].endMs);
    EXPECT_NEAR(echo / first, c.intensity / 100.0, 0.01) << c.name;
    if (spans.size() >= 3) {
      const double second = test::Rms(snd, spans[2].startMs, spans[2].endMs);
      EXPECT_NEAR(second / echo, c.intensity / 100.0, 0.01) << c.name;
    }
  }
}

TEST(Sound, LoudMixClipsAtFullScale) {
  Settings s;
  s.volume = 100;
  s.chords = 1;
  s.tempo = 0;
  const test::Sound snd = Render("!!A", s);
  int atFull = 0;
  for (size_t i = 0; i < snd.frames(); ++i) {
    const double v = snd.at(i);
    EXPECT_LE(std::fabs(v), 1.0);
    if (std::fabs(v) == 1.0) ++atFull;
  }
  EXPECT_GT(atFull, 1000);
}

TEST(Sound, AllFourLayoutsCarryTheSameSound) {
  const test::Sound ref = Render("CEG", {}, 11025, 2, 16);
  struct Case {
    int channels, bits;
    double tolerance;
  } cases[] = {{2, 8, 1.0 / 127 + 1e-4}, {1, 16, 2.0 / 32767}, {1, 8, 2.0 / 127}};
  for (const Case& c : cases) {
    const test::Sound snd = Render("CEG", {}, 11025, c.channels, c.bits);
    ASSERT_EQ(snd.frames(), ref.frames()) << c.channels << "/" << c.bits;
    for (size_t i = 0; i < ref.frames(); i += 7) {
      // Mono stores left + right at half scale per channel: the same value as one channel.
      const double want = ref.at(i) * (c.channels == 1 ? 2 * (c.bits == 16 ? 16383.0 / 32767 : 63.0 / 127) : 1.0);
      ASSERT_NEAR(snd.at(i), want, c.tolerance) << c.channels << "/" << c.bits << " frame " << i;
    }
  }
  // Stereo channels are identical.
  for (size_t i = 0; i < ref.frames(); i += 13) ASSERT_EQ(ref.at(i, 0), ref.at(i, 1));
}

TEST(Sound, RenderIsDeterministicAndHoldsWholeBlocks) {
  Settings s;
  s.intensity = 35;
  s.chords = 2;
  const test::Sound a = Render("q4CeDE!FG(h5A", s);
  const test::Sound b = Render("q4CeDE!FG(h5A", s);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.frames() % 1024, 0u);
}
