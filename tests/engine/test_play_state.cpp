/*
 * Checks the small pieces of shared state that playback rests on: bit operations, text sent to the
 * pane, music and player defaults, delay snapping and the stop handshake. Nearly all of it is
 * global, so tests set the state they need first, and some put it back afterwards for those that
 * follow.
 */
#include <gtest/gtest.h>

#include "engine/play_state.h"
#include "tests/engine/sound.h"

using namespace velmora;

// The bit number runs across the whole array, so eight words hold bits 0 to 255. Setting a set bit
// or clearing a clear one changes nothing, and only the returned value tells the caller which case
// it was.
TEST(BitString, TestAndSetAndResetReturnThePreviousBit) {
  uint32_t bits[8] = {};
  EXPECT_EQ(BitTestAndSet(bits, 200), 0);
  EXPECT_EQ(bits[6], 1u << 8);  // bit 200 is bit 8 of word 6
  EXPECT_EQ(BitTest(bits, 200), 1);
  EXPECT_EQ(BitTestAndSet(bits, 200), 1);
  EXPECT_EQ(bits[6], 1u << 8);
  EXPECT_EQ(BitTestAndReset(bits, 200), 1);
  EXPECT_EQ(BitTestAndReset(bits, 200), 0);
  EXPECT_EQ(bits[6], 0u);
  EXPECT_EQ(BitTest(bits, 31), 0);
}

TEST(AppendOutputText, PutsCarriageReturnBeforeEveryLineFeedAndAlwaysRefreshes) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"line feed", "a\nb", "a\r\nb"},
      {"crlf doubles the cr", "\r\n", "\r\r\n"},
      {"empty", "", ""},
      {"plain", "Hello", "Hello"},
  };
  for (const Case& c : cases) {
    test::CollectSink sink;
    SetOutputTextSink(&sink);
    AppendOutputText(c.in);
    // The sink is local to this loop pass, so it is detached before it goes out of scope;
    // otherwise the engine would keep a dangling pointer.
    SetOutputTextSink(nullptr);
    EXPECT_EQ(sink.text, c.out) << c.name;
    // Holds for the empty text too: nothing is appended, but the refresh is still posted.
    EXPECT_EQ(sink.refreshes, 1) << c.name;
  }
}

TEST(MusicState, ResetGivesTheDefaults) {
  // These three start away from their defaults, so the checks below cannot pass unless the reset
  // writes them.
  g_Music.music_tempo = 4;
  g_Music.Octave = 7;
  g_Music.NoteLength = 0.25;
  ResetMusicState();
  EXPECT_EQ(g_Music.music_tempo, 2.5);
  EXPECT_EQ(g_Music.music_stacatto_factor, 0.9);
  EXPECT_EQ(g_Music.Octave, 3);
  EXPECT_EQ(g_Music.NoteLength, 1.0);
  EXPECT_DOUBLE_EQ(g_Music.AccentLevel, 0.13333333333333333);
}

// Whole-number division is done twice: position 30 with span 12 is 30 * 12 / 100 = 3 blocks, and 3
// * 100 / 12 = 25. With span 13 it is also 3 blocks, but 300 / 13 = 23.
TEST(Delay, SnapsToWholeBlocksOfTheEchoSpan) {
  struct Case {
    int span, position, snapped;
  } cases[] = {{12, 30, 25}, {13, 30, 23}, {12, 40, 33}, {12, 7, 0}, {12, 100, 100}, {13, 40, 38}};
  for (const Case& c : cases) EXPECT_EQ(SnapDelay(c.position, c.span), c.snapped) << c.span << "/" << c.position;

  std::vector<int> positions12, positions13;
  for (int p = 0; p <= 100; ++p) {
    // A value is added only when it differs from the one before, so the list holds each step once,
    // and a step backwards would show up as an extra entry.
    if (positions12.empty() || positions12.back() != SnapDelay(p, 12)) positions12.push_back(SnapDelay(p, 12));
    if (positions13.empty() || positions13.back() != SnapDelay(p, 13)) positions13.push_back(SnapDelay(p, 13));
  }
  EXPECT_EQ(positions12, (std::vector<int>{0, 8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100}));
  EXPECT_EQ(positions13, (std::vector<int>{0, 7, 15, 23, 30, 38, 46, 53, 61, 69, 76, 84, 92, 100}));
}

TEST(PlayerSettings, DefaultsDependOnTheEchoSpan) {
  ResetPlayerSettings(12);
  // The default delays, 25 here and 23 for span 13, equal what SnapDelay gives for position 30.
  EXPECT_EQ(Setting(g_Settings.m_nDelay), 25);
  EXPECT_EQ(Setting(g_Settings.m_nIntensity), 35);
  EXPECT_EQ(Setting(g_Settings.m_nTempo), 50);
  EXPECT_EQ(Setting(g_Settings.m_nStaccato), 50);
  EXPECT_EQ(Setting(g_Settings.m_nVolume), 65);
  EXPECT_EQ(Setting(g_Settings.m_bChords1) + Setting(g_Settings.m_bChords2) + Setting(g_Settings.m_bChords3), 0);
  ResetPlayerSettings(13);
  EXPECT_EQ(Setting(g_Settings.m_nDelay), 23);
  ResetPlayerSettings(12);
}

TEST(StopHandshake, StopsNothingWhenNoSongWasStarted) {
  // Clears flags left by earlier tests, so that the checks below see only what StopSongThread
  // does.
  __atomic_store_n(&PlayFlags, 0u, __ATOMIC_SEQ_CST);
  StopSongThread();
  // SongStarted ends up set although no song ran, and no stop request is left behind that could
  // end the next song. The flags are cleared again afterwards so that later tests do not see it.
  EXPECT_EQ(FlagTest(SongStarted), 1);
  EXPECT_EQ(FlagTest(SongStopRequest), 0);
  __atomic_store_n(&PlayFlags, 0u, __ATOMIC_SEQ_CST);
}
