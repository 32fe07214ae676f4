/*
 * Checks how note strings advance the song position, release lyrics and answer stop requests,
 * mostly by rendering offline and measuring the captured sound. Engine state is global, so each
 * test sets up its own render or engine, and takes out a hook or sink it installed. The last test
 * runs song and output on separate threads instead, which talk through shared flags.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "engine/voice.h"
#include "platform/timing.h"
#include "tests/engine/sound.h"

using namespace velmora;

namespace {
// Plays with the offline engine and returns what the pane received.
std::string Lyrics(const char* notes, const char* syllables, size_t length) {
  test::CollectSink sink;
  // The sink lives in this stack frame, so it is detached before the return; the global would
  // otherwise point at a dead object.
  SetOutputTextSink(&sink);
  test::Render("", {}, 11025, 2, 16, 0, [&] { PlayNoteString(notes, syllables, length); });
  SetOutputTextSink(nullptr);
  return sink.text;
}
}  // namespace

TEST(Sequencer, OneSyllablePerNote) {
  struct Case {
    const char* name;
    const char* notes;
    // The explicit lengths in the table keep the embedded NULs, where a bare literal would be cut:
    // 4 + 1 + 4 + 1 + 4 = 14 for the first.
    std::string syllables;  // NUL-separated, as the interpreter hands them over
    const char* shown;
  } cases[] = {
      {"one each", "ABC", std::string("Twin\0kle \0star", 14), "Twinkle star"},
      {"fewer syllables than notes", "ABCD", std::string("la\0li", 5), "lali"},
      {"a lone space uses up its note", "ABC", std::string("a\0 \0b", 5), "ab"},
      {"an empty syllable ends them", "ABCD", std::string("a\0\0b\0c", 6), "a"},
      {"rests take syllables too", "ARB", std::string("x\0y\0z", 5), "xyz"},
      {"line feed gets its carriage return", "AB", std::string("one\n\0two", 8), "one\r\ntwo"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Lyrics(c.notes, c.syllables.data(), c.syllables.size()), c.shown) << c.name;
  EXPECT_EQ(Lyrics("AB", nullptr, 0), "");
}

TEST(Sequencer, ResynchronisesOnlyWhenOutOfRange) {
  struct Case {
    const char* name;
    double ahead;  // SongPosition - SongClock before the call
    double startsAt;
  } cases[] = {{"300 ahead moves back", 300, 0}, {"200 ahead stays", 200, 200}, {"1 behind moves up", -1, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, 0);
    ResetPlayerSettings(12);
    // Moves the clock off 0, so a jump to the clock can be told from a jump to 0.
    for (int i = 0; i < 5; ++i) OutputPass();
    const double clock = g_Audio.SongClock.load();
    SongPosition = clock + c.ahead;
    PlayNoteString("A");
    // A default quarter lasts 400 ms: 200 ahead ends at clock + 600, while 300 ahead is first
    // pulled back and ends at clock + 400.
    EXPECT_NEAR(SongPosition, clock + c.startsAt + 400, 1e-6) << c.name;
    EndOfflineRender();
  }
}

TEST(Sequencer, ConsecutiveCallsContinueWithoutAGap) {
  const test::Sound snd = test::Render("", {}, 11025, 2, 16, 500, [] {
    PlayNoteString("A");
    PlayNoteString("A");
  });
  const auto spans = test::SoundingSpans(snd);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_NEAR(spans[1].startMs, 400, 0.5);
}

TEST(Sequencer, StopRequestEndsTheCall) {
  // Set before the call: nothing is rendered and the position goes back to 0.
  test::Sound snd = test::Render("", {}, 11025, 2, 16, 0, [] {
    FlagSet(SongStopRequest);
    PlayNoteString("ABC");
    EXPECT_EQ(SongPosition, 0.0);
  });
  EXPECT_TRUE(test::SoundingSpans(snd).empty());

  // Set in the middle of a long note (from the pacing pause): the call ends within a step.
  static double stoppedAt;
  snd = test::Render("", {}, 11025, 2, 16, 0, [] {
    // The hook does the output thread's work, running passes until the song is less than 128 ms
    // ahead of the clock. Were the call to go on after the request, later pauses would overwrite
    // stoppedAt with larger positions and break the 1300 bound.
    SetPaceHook([](int64_t) {
      if (g_Audio.SongClock.load() > 1000) {
        stoppedAt = SongPosition;
        FlagSet(SongStopRequest);
      }
      while (static_cast<int64_t>(SongPosition - g_Audio.SongClock.load()) >= 128) OutputPass();
    });
    PlayNoteString("wA");
    EXPECT_EQ(SongPosition, 0.0);
    SetPaceHook(nullptr);
  });
  EXPECT_GT(stoppedAt, 1000);
  EXPECT_LT(stoppedAt, 1300);
}

TEST(Sequencer, Chords1TakesPrecedenceOverChords3) {
  test::Settings both;
  both.tempo = 0;
  const test::Sound snd = test::Render("", both, 11025, 2, 16, 0, [] {
    g_Settings.m_bChords1 = 1;
    g_Settings.m_bChords3 = 1;
    PlayNoteString("A");
  });
  // Both chord settings share the lower note at 9/12, so only the upper one tells them apart:
  // 586.7 Hz against 660 Hz.
  EXPECT_GT(test::ToneLevel(snd, 440 * 16.0 / 12, 100, 1700), 0.03);
  EXPECT_LT(test::ToneLevel(snd, 440 * 18.0 / 12, 100, 1700), 0.005);
}

// The real-time path: output thread, sequencer on its own thread, and the stop handshake.
TEST(RealTime, SongThreadStopsOnRequestAndTheOutputThreadEnds) {
  ResetEngine();
  SetWaveDevice(MakeNullWaveOut());
  OpenAudio();
  ResetPlayerSettings(g_Audio.EchoSpan);
  ResetMusicState();
  StartOutputThread();
  std::atomic<bool> done{false};
  FlagSet(SongStarted);
  // The loop has no end of its own. FlagReset both tests and clears the request, and the clearing
  // is the acknowledgement polled for below.
  std::thread song([&] {
    while (!FlagReset(SongStopRequest)) PlayNoteString("q3CDEFGAB4C");
    done = true;
  });
  SleepMs(300);
  // The handshake: request, then wait for the acknowledgement.
  FlagSet(SongStopRequest);
  while (FlagTest(SongStopRequest)) PollPause();
  song.join();
  EXPECT_TRUE(done);
  FlagSet(OutputQuit);
  CloseAudio();
  EXPECT_GT(g_Audio.BlockCount, 0);
  ResetEngine();
}
