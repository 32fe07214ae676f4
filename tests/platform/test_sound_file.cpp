// Sound files: every extension gives its type, read back at its length; WAV holds exactly the
// engine's bytes, switches to RF64 past 4 GiB, and goes into a pipe as it plays when it is live.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/output_file.h"
#include "platform/sound_file.h"
#include "tests/engine/sound.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora_sound_file_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

const char kMelody[] = "q4CDEFGAB5C";

// Renders the melody into the file and returns the frames the engine produced.
uint64_t RenderTo(const std::string& path, int rateIndex, int sampleType) {
  EXPECT_TRUE(BeginOfflineRender(MakeWavFileWaveOut(path), rateIndex, sampleType));
  ResetPlayerSettings(g_Audio.EchoSpan);
  ResetMusicState();
  PlayNoteString(kMelody);
  FinishOfflineRender(300);
  EndOfflineRender();
  const uint64_t frames = g_Audio.device->Stats().framesWritten;
  EXPECT_EQ(g_Audio.device->Stats().writeErrors, 0u) << path;
  ResetEngine();
  return frames;
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(SoundFiles, EveryExtensionReadsBackAsItsTypeAtItsLength) {
  struct Case {
    const char* file;
    int rateIndex, sampleType;
    int major;           // SF_FORMAT_TYPEMASK part read back
    double slackFrames;  // lossy coders may pad to whole frames of their own
  } cases[] = {
      {"a.wav", 1, 0, SF_FORMAT_WAV, 0},    {"b.WAV", 3, 3, SF_FORMAT_WAV, 0},
      {"c.flac", 1, 0, SF_FORMAT_FLAC, 0},  {"d.flac", 2, 1, SF_FORMAT_FLAC, 0},
      {"e.ogg", 1, 0, SF_FORMAT_OGG, 2048}, {"f.opus", 0, 2, SF_FORMAT_OGG, 2048},
      {"g.mp3", 1, 0, SF_FORMAT_MPEG, 2304}, {"h.mp3", 3, 2, SF_FORMAT_MPEG, 2304},
      {"noextension", 1, 0, SF_FORMAT_WAV, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir_ / c.file).string();
    const uint64_t frames = RenderTo(path, c.rateIndex, c.sampleType);
    ASSERT_GT(frames, 0u);
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    std::printf("%-12s %s: %lld frames read of %llu written, %d Hz, %d channels\n", c.file,
                SoundFileTypeName(SoundFileTypeFor(path)), static_cast<long long>(info.frames),
                static_cast<unsigned long long>(frames), info.samplerate, info.channels);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
    if (c.major == SF_FORMAT_WAV) {
      // Plain PCM (format 1) in a 16-byte fmt chunk, as the simplest WAV readers expect it.
      const std::string wav = Slurp(path);
      EXPECT_EQ(wav.substr(0, 4), "RIFF");
      const size_t fmt = wav.find("fmt ");
      ASSERT_NE(fmt, std::string::npos);
      EXPECT_EQ(wav.substr(fmt + 4, 6), std::string("\x10\0\0\0\x01\0", 6));
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.sampleType % 2 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    }
    EXPECT_EQ(info.samplerate, SampleRates[c.rateIndex]);
    EXPECT_EQ(info.channels, c.sampleType < 2 ? 2 : 1);
    EXPECT_NEAR(static_cast<double>(info.frames), static_cast<double>(frames), c.slackFrames);
  }
}

// The WAV data chunk is the engine's bytes, unchanged, and two renders give the same file.
TEST_F(SoundFiles, WavHoldsTheEngineBytesExactly) {
  for (int sampleType = 0; sampleType < 4; ++sampleType) {
    SCOPED_TRACE(sampleType);
    std::vector<uint8_t> bytes;
    BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, sampleType);
    ResetPlayerSettings(g_Audio.EchoSpan);
    ResetMusicState();
    PlayNoteString(kMelody);
    FinishOfflineRender(300);
    EndOfflineRender();
    ResetEngine();
    const std::string a = (dir_ / "a.wav").string(), b = (dir_ / "b.wav").string();
    RenderTo(a, 1, sampleType);
    RenderTo(b, 1, sampleType);
    const std::string wav = Slurp(a);
    EXPECT_EQ(wav, Slurp(b));
    ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
    const size_t at = wav.find("data");
    ASSERT_NE(at, std::string::npos);
    uint32_t size;
    std::memcpy(&size, wav.data() + at + 4, 4);
    ASSERT_EQ(size, bytes.size());
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == wav.substr(at + 8, size));
  }
}

// Paced as the window uses it: a block counts as played only once its time has passed, the file
// holds every byte after the close, and a file that cannot be made fails the open.
TEST_F(SoundFiles, PacedWavTakesBlocksAtThePaceOfSoundAndKeepsEveryByte) {
  const std::string path = (dir_ / "paced.wav").string();
  auto dev = MakeRealTimeWaveOut(MakeWavFileWaveOut(path));
  EXPECT_STREQ(dev->Name(), "sound file");
  ASSERT_TRUE(dev->Open(MakePcmFormat(8000, 1, 8)));
  std::vector<uint8_t> second(8000, 0x90);  // one second each
  WaveHeader a, b;
  for (WaveHeader* h : {&a, &b}) {
    h->data = second.data();
    h->bufferLength = static_cast<uint32_t>(second.size());
    h->flags = 0;
    dev->Write(*h);
  }
  dev->Wait(20);
  EXPECT_FALSE(a.flags.load() & WHDR_DONE) << "a second of sound was taken as played at once";
  dev->Close();
  EXPECT_TRUE((a.flags.load() & WHDR_DONE) && (b.flags.load() & WHDR_DONE));
  EXPECT_EQ(dev->Stats().framesWritten, 16000u);
  EXPECT_EQ(dev->Stats().writeErrors, 0u);
  const std::string wav = Slurp(path);
  const size_t at = wav.find("data");
  ASSERT_NE(at, std::string::npos);
  uint32_t size;
  std::memcpy(&size, wav.data() + at + 4, 4);
  EXPECT_EQ(size, 16000u);
  EXPECT_EQ(wav.substr(at + 8), std::string(16000, '\x90'));

  auto lost = MakeRealTimeWaveOut(MakeWavFileWaveOut((dir_ / "no" / "such" / "x.wav").string()));
  EXPECT_FALSE(lost->Open(MakePcmFormat(8000, 1, 8)));
  EXPECT_NE(lost->Failure(), "");
}

// The player's recording into a pipe: the header and each block reach the reader as they are
// written, not at the close; a reader that stops taking them fails a write within its bound
// instead of holding the output thread; a FIFO that no program reads fails the open at once.
TEST_F(SoundFiles, LiveWavIntoAPipeGoesOutAsItPlays) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  auto dev = MakeWavFileWaveOut("/dev/fd/" + std::to_string(fds[1]), 0x0FFF, true);
  ASSERT_TRUE(dev->Open(MakePcmFormat(8000, 1, 8))) << dev->Failure();
  std::vector<uint8_t> block(1000, 0x90);
  WaveHeader h;
  h.data = block.data();
  h.bufferLength = static_cast<uint32_t>(block.size());
  dev->Write(h);
  std::vector<char> got(4096);
  const ssize_t n = read(fds[0], got.data(), got.size());
  ASSERT_EQ(n, 80 + 1000) << "the sound waits for the close";
  EXPECT_EQ(std::string(got.data(), 4), "RIFF");
  const size_t data = std::string(got.data(), 80).find("data");
  ASSERT_EQ(data, 72u);
  EXPECT_EQ(std::string(got.data() + 76, 4), "\xff\xff\xff\xff");  // length not known yet
  EXPECT_EQ(std::string(got.data() + 80, 1000), std::string(1000, '\x90'));

  // Nobody reads any more: the pipe fills, and a write gives up instead of blocking.
  for (int i = 0; i < 200 && dev->Stats().writeErrors == 0; ++i) dev->Write(h);
  EXPECT_GT(dev->Stats().writeErrors, 0u);
  EXPECT_EQ(dev->Failure(), "the program reading the sound stopped taking it");
  dev->Close();
  close(fds[0]);
  close(fds[1]);

  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto unread = MakeWavFileWaveOut(fifo, 0x0FFF, true);
  EXPECT_FALSE(unread->Open(MakePcmFormat(8000, 1, 8)));
  EXPECT_EQ(unread->Failure(), "no program is reading the FIFO");
}

// Past 4 GiB of data the file is RF64, whose 64-bit sizes readers follow to the end.
// A disk that fills up (here a file size limit, which fails writes the same way): the player's
// recording keeps the blocks that were written whole, with a header that says so; a render,
// whole or nothing, leaves no file.
TEST_F(SoundFiles, RecordingCutShortByAFullDiskKeepsWhatWasWritten) {
  struct Case {
    const char* name;
    bool live;
  } cases[] = {{"the player's recording", true}, {"a render", false}};
  for (const Case& c : cases) {
    const std::string path = (dir_ / (std::string(c.live ? "live" : "render") + ".wav")).string();
    auto dev = MakeWavFileWaveOut(path, 0x0FFF, c.live);
    ASSERT_TRUE(dev->Open(MakePcmFormat(11025, 2, 16))) << dev->Failure();
    std::vector<uint8_t> block(4096, 0x11);
    WaveHeader h;
    h.data = block.data();
    h.bufferLength = static_cast<uint32_t>(block.size());
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 80 + 10 * 4096 + 100;  // room for ten blocks and a little of the eleventh
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 14; ++i) dev->Write(h);
    const std::string failure = dev->Failure();
    dev->Close();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(failure.rfind("write failed: ", 0), 0u) << c.name << ": " << failure;
    if (!c.live) {
      EXPECT_FALSE(fs::exists(path)) << c.name;
      continue;
    }
    ASSERT_TRUE(fs::exists(path)) << c.name;
    EXPECT_EQ(fs::file_size(path), 80u + 10 * 4096) << c.name;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 10 * 1024) << c.name;
    sf_close(f);
  }
}

TEST_F(SoundFiles, PastFourGibibytesWavBecomesRf64) {
  const std::string path = (dir_ / "long.wav").string();
  const uint64_t blockBytes = 1 << 20, blocks = 4097;  // 4 GiB and 1 MiB
  if (fs::space(dir_).available < (6ull << 30))
    GTEST_SKIP() << "less than 6 GiB free beside " << path << " for a 4 GiB file";
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(path)) << out.error();
    SoundFileWriter writer;
    ASSERT_TRUE(writer.Open(&out, SoundFileType::Wav, MakePcmFormat(44100, 2, 16))) << out.error();
    std::vector<uint8_t> block(blockBytes, 0);
    for (uint64_t i = 0; i < blocks; ++i) ASSERT_TRUE(writer.Write(block.data(), block.size())) << out.error();
    ASSERT_TRUE(writer.Close()) << out.error();
    ASSERT_TRUE(out.Commit()) << out.error();
  }
  char head[4] = {};
  std::ifstream(path, std::ios::binary).read(head, 4);
  EXPECT_EQ(std::string(head, 4), "RF64");
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_close(f);
  EXPECT_EQ(static_cast<uint64_t>(info.frames), blocks * blockBytes / 4);
  fs::remove(path);
}
