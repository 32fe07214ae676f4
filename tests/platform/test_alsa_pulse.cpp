// The ALSA back end against a real sound server: a PulseAudio server of the test's own with a
// null sink, reached through ALSA "default", and a recording of the sink's monitor. The pitches
// heard are measured on the recording. No server, no pass: these tests fail if it cannot start.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/timing.h"
#include "platform/wave_out.h"
#include "tests/platform/sound_server.h"

using namespace velmora;

namespace {

class AlsaIntoPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::PulseServer;
    startError_ = server_->Start();
    if (!startError_.empty()) return;
    recorder_ = new test::Recorder;
    if (!recorder_->Start(server_->dir())) {
      startError_ = "parec did not start";
      return;
    }
    // An idle null sink starts with a long latency; it settles once something records from it.
    SleepMs(2000);
    if (!recorder_->Running() || recorder_->Frames() == 0)
      startError_ = "the recorder gets nothing from ci_sink.monitor: " + test::ReadText(server_->dir() + "/parec.log");
  }
  static void TearDownTestSuite() {
    delete recorder_;
    delete server_;
    recorder_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(startError_, "") << "the sound server could not be started"; }

  // A point in the recording shortly before what is played next. The null sink mixes in a new
  // stream from the start of the chunk it renders, which can lie a little before the moment the
  // stream began; the quiet since the previous case leaves room to start earlier.
  static size_t Mark() {
    const size_t now = recorder_->Frames(), back = test::Recorder::kRate / 4;
    return now > back ? now - back : 0;
  }
  // What the sink played from frame `from` on, after letting the last of it through.
  static std::vector<double> RecordedSince(size_t from) {
    SleepMs(700);
    return recorder_->Samples(from);
  }

  static test::PulseServer* server_;
  static test::Recorder* recorder_;
  static std::string startError_;
};

test::PulseServer* AlsaIntoPulse::server_ = nullptr;
test::Recorder* AlsaIntoPulse::recorder_ = nullptr;
std::string AlsaIntoPulse::startError_;

uint32_t FormatBit(uint32_t rate, int channels, int bits) {
  const int rateSlot = rate == 11025 ? 0 : rate == 22050 ? 1 : 2;
  const int layout = (bits == 16 ? 2 : 0) + (channels == 2 ? 1 : 0);
  return 1u << (rateSlot * 4 + layout);
}

// One block of a tone at amplitude 0.5 in the given layout.
std::vector<uint8_t> ToneBlock(double hz, uint32_t rate, int channels, int bits, int frames) {
  std::vector<uint8_t> out;
  for (int i = 0; i < frames; ++i) {
    const double v = 0.5 * std::sin(2 * M_PI * hz * i / rate);
    for (int c = 0; c < channels; ++c) {
      if (bits == 16) {
        const auto s = static_cast<int16_t>(v * 32767);
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      } else {
        out.push_back(static_cast<uint8_t>(static_cast<int>(v * 127 + 128)));
      }
    }
  }
  return out;
}

std::string Describe(const std::vector<test::ToneRun>& runs) {
  std::string s;
  for (const test::ToneRun& r : runs) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s#%d@%.0f+%.0fms", s.empty() ? "" : " ", r.tone, r.startMs, r.lengthMs);
    s += buf;
  }
  return s;
}

}  // namespace

TEST_F(AlsaIntoPulse, ReportsAllTwelveFormats) {
  EXPECT_EQ(MakeAlsaWaveOut()->Formats(), 0x0FFFu);
}

TEST_F(AlsaIntoPulse, OpeningAMissingDeviceFails) {
  auto dev = MakeAlsaWaveOut("velmora_no_such_pcm");
  EXPECT_EQ(dev->Formats(), 0u);
  EXPECT_FALSE(dev->Open(MakePcmFormat(11025, 2, 16)));
}

// Blocks of distinct tones, fed as the engine feeds them (two queued, the next written when the
// older is done); every tone must be heard once, in order, for about one block.
TEST_F(AlsaIntoPulse, EveryBlockIsPlayedOnceInOrder) {
  struct Case {
    const char* name;
    uint32_t rate;
    int channels, bits, frames;
    int pauseAfter;  // stop feeding after this block for 400 ms, to force an underrun (-1: never)
  } cases[] = {
      {"11025 Hz 16-bit stereo", 11025, 2, 16, 1024, -1},
      {"22050 Hz 16-bit mono", 22050, 1, 16, 2048, -1},
      {"44100 Hz 8-bit stereo", 44100, 2, 8, 4096, -1},
      {"11025 Hz 8-bit mono", 11025, 1, 8, 1024, -1},
      {"11025 Hz 16-bit stereo, feed paused", 11025, 2, 16, 1024, 4},
  };
  // Minor thirds apart: no tone is near another or near another's harmonics' blends.
  std::vector<double> tones;
  for (int i = 0; i < 10; ++i) tones.push_back(330.0 * std::pow(2.0, i * 3 / 12.0));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = MakeAlsaWaveOut();
    ASSERT_TRUE(dev->Formats() & FormatBit(c.rate, c.channels, c.bits));
    ASSERT_TRUE(dev->Open(MakePcmFormat(c.rate, static_cast<uint16_t>(c.channels), static_cast<uint16_t>(c.bits))));
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::unique_ptr<WaveHeader>> headers;
    for (double hz : tones) {
      data.push_back(ToneBlock(hz, c.rate, c.channels, c.bits, c.frames));
      auto h = std::make_unique<WaveHeader>();
      h->data = data.back().data();
      h->bufferLength = static_cast<uint32_t>(data.back().size());
      headers.push_back(std::move(h));
    }
    const size_t mark = Mark();
    const double t0 = MonotonicMs();
    for (size_t i = 0; i < headers.size(); ++i) {
      if (i >= 2)
        while (!(headers[i - 2]->flags & WHDR_DONE)) dev->Wait(1);
      if (c.pauseAfter >= 0 && static_cast<int>(i) == c.pauseAfter + 1) {
        while (!(headers[i - 1]->flags & WHDR_DONE)) dev->Wait(1);
        SleepMs(400);
      }
      headers[i]->flags = 0;
      dev->Write(*headers[i]);
    }
    for (auto& h : headers)
      while (!(h->flags & WHDR_DONE)) dev->Wait(1);
    const double playedMs = MonotonicMs() - t0;
    const WaveOutStats stats = dev->Stats();
    dev->Close();

    const std::vector<double> rec = RecordedSince(mark);
    const std::vector<test::ToneRun> runs = test::FindToneRuns(rec, tones);
    const double blockMs = 1000.0 * c.frames / c.rate;
    std::printf("%s: done after %.0f ms, underruns %llu, write errors %llu; heard %s\n", c.name, playedMs,
                static_cast<unsigned long long>(stats.underruns), static_cast<unsigned long long>(stats.writeErrors),
                Describe(runs).c_str());
    EXPECT_EQ(stats.writeErrors, 0u);
    EXPECT_EQ(stats.blocksWritten, tones.size());
    // The pulse plugin reports the drained stream as an underrun; it was recovered from.
    if (c.pauseAfter >= 0) {
      EXPECT_GE(stats.underruns, 1u);
    } else {
      // Fed in time, the stream only drains after the last block, which is no underrun.
      EXPECT_EQ(stats.underruns, 0u);
    }
    ASSERT_EQ(runs.size(), tones.size()) << Describe(runs);
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].tone, static_cast<int>(i)) << Describe(runs);
      // A block lost in part or played twice would be far off one block's length.
      EXPECT_GT(runs[i].lengthMs, 0.5 * blockMs) << "block " << i << ": " << Describe(runs);
      EXPECT_LT(runs[i].lengthMs, 1.5 * blockMs) << "block " << i << ": " << Describe(runs);
    }
  }
}

// The whole player path: the output thread feeding ALSA, the sequencer paced by it in real time.
TEST_F(AlsaIntoPulse, EngineSongIsHeardAtItsPitches) {
  ResetEngine();
  SetWaveDevice(MakeAlsaWaveOut());
  OpenAudio();
  ASSERT_TRUE(g_Audio.DeviceOpen);
  EXPECT_EQ(g_Audio.Rate, 11025);
  ResetPlayerSettings(g_Audio.EchoSpan);
  g_Settings.m_nIntensity = 0;  // no echo: one pitch at a time
  ResetMusicState();
  const size_t mark = Mark();
  StartOutputThread();
  // As in the player, the output thread has been running for a while when a song starts.
  SleepMs(300);
  PlayNoteString("q3ACE");
  while (g_Audio.SongClock.load() < SongPosition + 300) SleepMs(10);
  FlagSet(OutputQuit);
  CloseAudio();
  const WaveOutStats stats = g_Audio.device->Stats();
  ResetEngine();

  const std::vector<double> rec = RecordedSince(mark);
  const std::vector<double> pitches = {440.0, 523.25, 659.26};
  const std::vector<test::ToneRun> runs = test::FindToneRuns(rec, pitches);
  std::printf("engine: %llu blocks, underruns %llu; heard %s\n", static_cast<unsigned long long>(stats.blocksWritten),
              static_cast<unsigned long long>(stats.underruns), Describe(runs).c_str());
  ASSERT_EQ(runs.size(), 3u) << Describe(runs);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].tone, static_cast<int>(i));
    // A quarter note sounds for 360 ms at the default tempo and staccato.
    EXPECT_GT(runs[i].lengthMs, 250);
    EXPECT_LT(runs[i].lengthMs, 450);
    // The pitch measured on its own, from the zero crossings in the middle of the note.
    const size_t a = static_cast<size_t>((runs[i].startMs + 0.25 * runs[i].lengthMs) * test::Recorder::kRate / 1000);
    const size_t b = static_cast<size_t>((runs[i].startMs + 0.75 * runs[i].lengthMs) * test::Recorder::kRate / 1000);
    const double hz = test::ZeroCrossingHz(rec, a, b);
    std::printf("  note %zu: %.2f Hz (expected %.2f)\n", i, hz, pitches[i]);
    EXPECT_NEAR(hz, pitches[i], pitches[i] * 0.01);
  }
}

// velmora-play run as a user runs it, into a sound server of its own that stops answering or
// dies under it.
class PlayerIntoPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), "") << "the sound server could not be started";
    err_ = server_.dir() + "/play.err";
  }
  // Starts a long melody and lets it play for a while.
  pid_t StartPlaying() {
    const pid_t pid = test::Spawn({std::string(VELMORA_BINARY_DIR) + "/tools/velmora-play", "--notes",
                                   "q4CDEFGAB5C", "--repeat", "1000"},
                                  "", err_);
    SleepMs(1500);
    return pid;
  }
  // A second, short melody played while a long one plays on the same sink, held up (stopped)
  // for holdMs a moment after its start when holdMs > 0. Returns its standard error; *rc is its
  // exit status, -1 when it did not end within 30 s.
  std::string SecondPlayerBesideFirst(int holdMs, int* rc) {
    const pid_t first = StartPlaying();
    EXPECT_EQ(test::WaitChild(first, 0), -1) << "velmora-play ended early: " << test::ReadText(err_);
    const std::string err2 = server_.dir() + "/second.err";
    const pid_t second = test::Spawn({std::string(VELMORA_BINARY_DIR) + "/tools/velmora-play", "--notes",
                                      "q2CCGG3AAh2G", "--intensity", "0"},
                                     "", err2);
    if (holdMs > 0) {
      SleepMs(700);
      kill(second, SIGSTOP);
      SleepMs(holdMs);
      kill(second, SIGCONT);
    }
    *rc = EndsWithin(second, 30000);
    kill(first, SIGINT);
    test::WaitChild(first, 10000);
    return test::ReadText(err2);
  }
  // The child's exit status once it ends within timeoutMs; -1, and the child killed, when it does not.
  static int EndsWithin(pid_t pid, double timeoutMs) {
    const int rc = test::WaitChild(pid, timeoutMs);
    if (rc < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return rc;
  }
  test::PulseServer server_;
  std::string err_;
};

TEST_F(PlayerIntoPulse, CtrlCEndsItWhileTheServerIsStopped) {
  const pid_t play = StartPlaying();
  ASSERT_EQ(test::WaitChild(play, 0), -1) << "velmora-play ended early: " << test::ReadText(err_);
  kill(server_.pid(), SIGSTOP);
  SleepMs(1000);
  const double start = MonotonicMs();
  kill(play, SIGINT);
  const int rc = EndsWithin(play, 10000);
  const double tookMs = MonotonicMs() - start;
  kill(server_.pid(), SIGCONT);
  std::printf("stopped server: exit %d, %.0f ms from SIGINT to exit; stderr: %s\n", rc, tookMs,
              test::ReadText(err_).c_str());
  EXPECT_EQ(rc, 130);
  EXPECT_LT(tookMs, 4000);
}

// Each stop signal ends the melody with the device closed, then the tool by that very signal.
TEST_F(PlayerIntoPulse, EachStopSignalEndsItByThatSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t play = StartPlaying();
    ASSERT_EQ(test::WaitChild(play, 0), -1) << "velmora-play ended early: " << test::ReadText(err_);
    kill(play, sig);
    const int rc = EndsWithin(play, 10000);
    const std::string err = test::ReadText(err_);
    EXPECT_EQ(rc, 128 + sig) << strsignal(sig) << "; stderr: " << err;
    EXPECT_EQ(err.find("failed"), std::string::npos) << strsignal(sig) << "; stderr: " << err;
  }
}

// A server that stops answering while the melody plays: the tool gives the device up, says why
// and ends with 1, rather than waiting for it for ever.
TEST_F(PlayerIntoPulse, AServerThatStopsAnsweringIsReported) {
  const pid_t play = StartPlaying();
  ASSERT_EQ(test::WaitChild(play, 0), -1) << "velmora-play ended early: " << test::ReadText(err_);
  kill(server_.pid(), SIGSTOP);
  const int rc = EndsWithin(play, 20000);
  kill(server_.pid(), SIGCONT);
  const std::string err = test::ReadText(err_);
  EXPECT_EQ(rc, 1) << err;
  EXPECT_NE(err.find("velmora-play: the sound device failed: "), std::string::npos) << err;
}

// A server that takes the connection and never answers: the open is given up, with the reason.
TEST_F(PlayerIntoPulse, AServerThatNeverAnswersIsReported) {
  kill(server_.pid(), SIGSTOP);
  const pid_t play = test::Spawn({std::string(VELMORA_BINARY_DIR) + "/tools/velmora-play", "--notes", "qC"}, "", err_);
  const int rc = EndsWithin(play, 20000);
  kill(server_.pid(), SIGCONT);
  const std::string err = test::ReadText(err_);
  EXPECT_EQ(rc, 1) << err;
  EXPECT_NE(err.find("velmora-play: cannot open the sound device 'default': no answer within 3 s"), std::string::npos)
      << err;
}

TEST_F(PlayerIntoPulse, AKilledServerIsReported) {
  const pid_t play = StartPlaying();
  ASSERT_EQ(test::WaitChild(play, 0), -1) << "velmora-play ended early: " << test::ReadText(err_);
  const double start = MonotonicMs();
  kill(server_.pid(), SIGKILL);
  const int rc = EndsWithin(play, 10000);
  const double tookMs = MonotonicMs() - start;
  const std::string err = test::ReadText(err_);
  std::printf("killed server: exit %d after %.0f ms; stderr: %s\n", rc, tookMs, err.c_str());
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("velmora-play: the sound device failed: "), std::string::npos) << err;
}

// Two players on one sink, as when the window plays and velmora-play is started beside it: the
// sink then runs with a latency longer than a block, and neither may run dry again and again
// (each restart counted as an underrun, the melody racing through in a fraction of its time).
TEST_F(PlayerIntoPulse, TwoPlayersOnOneSinkBothKeepFed) {
  int rc = -1;
  const std::string err = SecondPlayerBesideFirst(0, &rc);
  std::printf("second player: exit %d; stderr: %s\n", rc, err.c_str());
  EXPECT_EQ(rc, 0) << err;
  // A busy machine may hold a player up once; running dry again and again is the fault.
  const size_t said = err.find(" underruns recovered");
  const size_t from = said == std::string::npos ? said : err.rfind(' ', said - 1) + 1;
  const int underruns = said == std::string::npos ? 0 : std::atoi(err.c_str() + from);
  EXPECT_LE(underruns, 1) << err;
}

// A player held up for a moment (a busy machine) while another plays on the same sink runs dry
// once; it must take up the melody again and finish it, not wait for the device for ever.
TEST_F(PlayerIntoPulse, APlayerHeldUpBesideAnotherRecoversAndFinishes) {
  int rc = -1;
  const std::string err = SecondPlayerBesideFirst(500, &rc);
  EXPECT_EQ(rc, 0) << err;
  // A stream left waiting on the server's side for more than the engine ever queues stalled
  // here, and the player gave up after 5 s without a block played.
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;
}

// The sound server killed while a stream plays and started again, as a desktop restarts it: the
// device is lost (and says so), is found again once the server is back, and what is written
// from then on is heard on the new server.
TEST(AlsaIntoRestartedPulse, ALostDeviceIsFoundAgainWhenTheServerIsBack) {
  test::PulseServer server;
  ASSERT_EQ(server.Start(), "") << "the sound server could not be started";
  auto dev = MakeAlsaWaveOut();
  ASSERT_TRUE(dev->Open(MakePcmFormat(11025, 2, 16)));
  // Whole cycles in a block, so that block after block is one unbroken tone.
  const double hz = 41 * 11025.0 / 1024;
  std::vector<uint8_t> tone = ToneBlock(hz, 11025, 2, 16, 1024);
  WaveHeader headers[2];
  for (WaveHeader& h : headers) {
    h.data = tone.data();
    h.bufferLength = static_cast<uint32_t>(tone.size());
  }
  // Feeds the device as the engine does (two blocks queued) until done() or 20 s have passed.
  size_t next = 0;
  const auto feedUntil = [&](const std::function<bool()>& done) {
    const double end = MonotonicMs() + 20000;
    while (!done() && MonotonicMs() < end) {
      WaveHeader& h = headers[next % 2];
      while (!(h.flags & WHDR_DONE)) dev->Wait(100);
      h.flags = 0;
      dev->Write(h);
      ++next;
    }
    return done();
  };
  ASSERT_TRUE(feedUntil([&] { return next >= 10; }));
  kill(server.pid(), SIGKILL);
  ASSERT_TRUE(feedUntil([&] { return !dev->Failure().empty(); })) << "the lost server went unnoticed";
  std::printf("lost: %s\n", dev->Failure().c_str());
  // A while without a server: the search finds nothing and the blocks go on in real time.
  const size_t before = next;
  ASSERT_TRUE(feedUntil([&] { return next >= before + 30; }));
  EXPECT_NE(dev->Failure(), "");
  ASSERT_EQ(server.Restart(), "");
  test::Recorder recorder;
  ASSERT_TRUE(recorder.Start(server.dir()));
  ASSERT_TRUE(feedUntil([&] { return dev->Failure().empty(); })) << "the device was not found again";
  EXPECT_EQ(dev->Stats().reopened, 1u);
  const size_t found = recorder.Frames();
  ASSERT_TRUE(feedUntil([&] { return recorder.Frames() > found + test::Recorder::kRate; }));
  const std::vector<double> rec = recorder.Samples(found);
  const size_t half = test::Recorder::kRate / 2;
  ASSERT_GE(rec.size(), half + half / 2);
  const double share = test::ToneShare(rec, half / 2, half + half / 2, hz, test::Recorder::kRate);
  std::printf("after the server came back: the tone carries %.2f of the recording\n", share);
  EXPECT_GT(share, 0.8);
  dev->Close();
}
