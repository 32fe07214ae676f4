#include "engine/audio_output.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/play_state.h"
#include "platform/timing.h"

namespace velmora {

const int SampleRates[4] = {8000, 11025, 22050, 44100};
const int BlockLengths[4] = {1024, 1024, 2048, 4096};

AudioEngine g_Audio;

namespace {
// Started and joined by the UI (main) thread only.
std::thread g_outputThread;
// Set by StartOutputThread before the thread runs, cleared by the output thread as it ends;
// CloseAudio reads it to bound its wait for the thread.
std::atomic<bool> g_outputThreadRunning{false};

// How long CloseAudio waits for the output thread, for the queued blocks and for the device's
// own close, counted from its start.
constexpr double kThreadEndBoundMs = 1000, kDrainBoundMs = 1500, kCloseBoundMs = 2000;
// The longest a wait for a block sleeps at once.
constexpr int kWaitBoundMs = 100;

// The device's failure: written by the output thread and by CloseAudio and OpenAudioAs (UI
// thread), read by any thread, all under g_failureMutex; g_failed says cheaply whether it is set.
std::mutex g_failureMutex;
std::string g_failure;
std::atomic<bool> g_failed{false};

void SetFailure(const std::string& why) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  if (!g_failure.empty() || why.empty()) return;
  g_failure = why;
  g_failed.store(true, std::memory_order_release);
}

void ClearFailure() {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  g_failure.clear();
  g_failed.store(false, std::memory_order_release);
}

// The device of the output thread that StartOutputThread started, its own copy: a thread left
// inside a device call then never reads g_Audio.device, which CloseAudio replaces. Passes run
// on any other thread (offline renders) use g_Audio.device.
thread_local WaveOut* t_device = nullptr;

WaveOut* PassDevice() { return t_device ? t_device : g_Audio.device.get(); }

// Takes the back end's failure, once, after a call into it. Between blocks (mayRecover) a device
// that works again clears it, but not from the close on (OutputQuit): a thread the close gave
// up on may still return from its device and must not wipe what the close told.
void NoteDeviceFailure(WaveOut* device, bool mayRecover = false) {
  if (!device) return;
  if (!g_failed.load(std::memory_order_acquire)) SetFailure(device->Failure());
  else if (mayRecover && !FlagTest(OutputQuit) && device->Failure().empty()) ClearFailure();
}

struct FormatChoice {
  uint32_t bit;
  int rateIndex;
  int sampleType;
};
// 16-bit before 8-bit, stereo before mono, the lowest rate first.
constexpr FormatChoice kChoices[] = {
    {WAVE_FORMAT_1S16, 1, 0}, {WAVE_FORMAT_2S16, 2, 0}, {WAVE_FORMAT_4S16, 3, 0},
    {WAVE_FORMAT_1M16, 1, 2}, {WAVE_FORMAT_2M16, 2, 2}, {WAVE_FORMAT_4M16, 3, 2},
    {WAVE_FORMAT_1S08, 1, 1}, {WAVE_FORMAT_2S08, 2, 1}, {WAVE_FORMAT_4S08, 3, 1},
    {WAVE_FORMAT_1M08, 1, 3}, {WAVE_FORMAT_2M08, 2, 3}, {WAVE_FORMAT_4M08, 3, 3},
};

constexpr int kChannels[4] = {2, 2, 1, 1};
constexpr int kBits[4] = {16, 8, 16, 8};

int Wrap(int slot) { return ((slot % kRingSlots) + kRingSlots) % kRingSlots; }

// Waits for the device to finish a block, until the monotonic time deadlineMs (negative: no
// bound) and, when quitAware, only until OutputQuit is set: a device that stalled for good must
// not keep the program from closing. True when the block is done.
bool WaitDone(WaveHeader& header, double deadlineMs, bool quitAware) {
  WaveOut* device = PassDevice();
  while (!(header.flags.load(std::memory_order_acquire) & WHDR_DONE)) {
    if (quitAware && FlagTest(OutputQuit)) return false;
    if (deadlineMs >= 0 && MonotonicMs() > deadlineMs) return false;
    // Back ends return as soon as a queued block may have finished, so a long bound costs nothing
    // but the delay in seeing OutputQuit (about a block); a short one woke the thread for nothing.
    device->Wait(kWaitBoundMs);
    NoteDeviceFailure(device, true);
  }
  return true;
}

// Gives up a device that did not come back from a call: the thread inside it may still use
// the device and the ring, so neither is freed; a null device takes its place.
void AbandonDevice() {
  AudioEngine& a = g_Audio;
  SetFailure("the sound device stopped answering");
  // Kept reachable, never freed (written by the UI thread only).
  static auto* leftBehind = new std::vector<void*>;
  leftBehind->push_back(a.device.release());
  for (RingSlot& s : a.slots) {
    leftBehind->push_back(s.buffer);
    leftBehind->push_back(s.mix);
    s.buffer = nullptr;
    s.mix = nullptr;
  }
  a.device = MakeNullWaveOut();
  a.DeviceOpen = false;
}

// Closes the device on a thread of its own, waiting for it until deadlineMs; false when the
// close did not return in time (the thread is left to it).
bool CloseDeviceBy(double deadlineMs) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  WaveOut* device = g_Audio.device.get();
  std::thread closer([device, closed] {
    device->Close();
    closed->store(true, std::memory_order_release);
  });
  while (!closed->load(std::memory_order_acquire) && MonotonicMs() < deadlineMs) SleepMs(1);
  if (!closed->load(std::memory_order_acquire)) {
    closer.detach();
    return false;
  }
  closer.join();
  return true;
}

// A value that is not a number is silence: its conversion to an integer would be undefined.
double Clip(double v) { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : (v == v ? v : 0.0)); }
}  // namespace

void ChooseFormat(uint32_t formats, int* rateIndex, int* sampleType) {
  for (const FormatChoice& c : kChoices) {
    if (formats & c.bit) {
      *rateIndex = c.rateIndex;
      *sampleType = c.sampleType;
      return;
    }
  }
  *rateIndex = 0;
  *sampleType = 3;
}

int QueueDepthFor(int rateIndex) {
  return static_cast<int>(0.25 / (static_cast<double>(BlockLengths[rateIndex]) / SampleRates[rateIndex]));
}

int EchoSpanFor(int rateIndex) { return 14 - QueueDepthFor(rateIndex); }

void SetWaveDevice(std::unique_ptr<WaveOut> device) { g_Audio.device = std::move(device); }

void ZeroWords(uint32_t* words, size_t count) { std::memset(words, 0, count * sizeof(uint32_t)); }

void OpenAudio() {
  if (!g_Audio.device) g_Audio.device = MakeAlsaWaveOut();
  int rateIndex = 0, sampleType = 3;
  ChooseFormat(g_Audio.device->Formats(), &rateIndex, &sampleType);
  OpenAudioAs(rateIndex, sampleType);
}

PcmFormat FormatFor(int rateIndex, int sampleType) {
  return MakePcmFormat(static_cast<uint32_t>(SampleRates[rateIndex]), static_cast<uint16_t>(kChannels[sampleType]),
                       static_cast<uint16_t>(kBits[sampleType]));
}

namespace {

// The format's fields and the ring; the device is opened by the caller.
void SetUpFormat(int rateIndex, int sampleType) {
  AudioEngine& a = g_Audio;
  a.RateIndex = rateIndex;
  a.SampleType = sampleType;
  a.Rate = SampleRates[rateIndex];
  a.BlockFrames = BlockLengths[rateIndex];
  a.BlockDuration = a.BlockFrames * 1000.0 / a.Rate;
  a.QueueDepth = QueueDepthFor(rateIndex);
  a.EchoSpan = EchoSpanFor(rateIndex);
  a.format = FormatFor(rateIndex, sampleType);
  a.BytesPerFrame = a.format.blockAlign;
  for (RingSlot& s : a.slots) {
    s.buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(a.BlockFrames), a.BytesPerFrame));
    s.mix = static_cast<double*>(std::malloc(sizeof(double) * 2 * a.BlockFrames));
    ZeroWords(reinterpret_cast<uint32_t*>(s.mix), static_cast<size_t>(a.BlockFrames) * 4);
    s.header.data = s.buffer;
    s.header.bufferLength = static_cast<uint32_t>(a.BlockFrames * a.BytesPerFrame);
    s.header.flags.store(WHDR_DONE, std::memory_order_relaxed);
    s.header.loops = 1;
  }
  ClearFailure();
}

// After the device's Open: without a device the blocks still finish in real time, so the song
// clock keeps its pace.
void SettleOpen(bool deviceOpen) {
  AudioEngine& a = g_Audio;
  a.DeviceOpen = deviceOpen;
  a.OpenFailure.clear();
  if (!a.DeviceOpen) {
    a.OpenFailure = a.device->Failure();
    a.device = MakeNullWaveOut();
    a.device->Open(a.format);
  }
}

}  // namespace

void OpenAudioAs(int rateIndex, int sampleType) {
  if (!g_Audio.device) g_Audio.device = MakeAlsaWaveOut();
  SetUpFormat(rateIndex, sampleType);
  SettleOpen(g_Audio.device->Open(g_Audio.format));
}

void OpenAudioOn(std::unique_ptr<WaveOut> device, int rateIndex, int sampleType, bool deviceOpen) {
  g_Audio.device = std::move(device);
  SetUpFormat(rateIndex, sampleType);
  SettleOpen(deviceOpen);
}

void ConvertBlock(const double* mix, int frames, int sampleType, uint8_t* out) {
  switch (sampleType) {
    case 0: {
      auto* o = reinterpret_cast<int16_t*>(out);
      for (int i = 0; i < 2 * frames; ++i) o[i] = static_cast<int16_t>(static_cast<int32_t>(mix[i] * 32767));
      break;
    }
    case 1:
      for (int i = 0; i < 2 * frames; ++i) out[i] = static_cast<uint8_t>(static_cast<int32_t>(mix[i] * 127 + 128));
      break;
    case 2: {
      auto* o = reinterpret_cast<int16_t*>(out);
      for (int i = 0; i < frames; ++i)
        o[i] = static_cast<int16_t>(static_cast<int32_t>((mix[2 * i] + mix[2 * i + 1]) * 16383));
      break;
    }
    default:
      for (int i = 0; i < frames; ++i)
        out[i] = static_cast<uint8_t>(static_cast<int32_t>((mix[2 * i] + mix[2 * i + 1]) * 63 + 128));
      break;
  }
}

bool OutputPass() {
  AudioEngine& a = g_Audio;
  if (FlagTest(OutputQuit)) return false;
  RingSlot& played = a.slots[Wrap(a.RingIndex - a.QueueDepth)];
  if (!WaitDone(played.header, -1, true)) return false;
  if (FlagTest(OutputQuit)) return false;

  AcquireRingLock();
  const int cur = a.RingIndex;
  a.BlockCount += 1;
  a.RingIndex = a.BlockCount % kRingSlots;
  a.SongClock.store(a.SongClock.load(std::memory_order_relaxed) + a.BlockDuration,
                    std::memory_order_release);

  RingSlot& slot = a.slots[cur];
  slot.header.bufferLength = static_cast<uint32_t>(a.BlockFrames * a.BytesPerFrame);
  slot.header.flags.store(0, std::memory_order_release);
  slot.header.loops = 1;

  // Feedback echo: the block sends itself, unclipped, a few blocks on; that block sends it on again.
  const int offset = a.EchoSpan * Setting(g_Settings.m_nDelay) / 100;
  const double gain = Setting(g_Settings.m_nIntensity) / 100.0;
  double* mix = slot.mix;
  double* target = a.slots[Wrap(cur + offset)].mix;
  const int values = 2 * a.BlockFrames;
  for (int i = 0; i < values; ++i) {
    // A sum that overflowed is dropped here, so it neither sounds nor echoes for ever.
    if (!std::isfinite(mix[i])) mix[i] = 0.0;
    target[i] += gain * mix[i];
  }
  for (int i = 0; i < values; ++i) mix[i] = Clip(mix[i]);
  ConvertBlock(mix, a.BlockFrames, a.SampleType, slot.buffer);
  WaveOut* device = PassDevice();
  device->Write(slot.header);
  NoteDeviceFailure(device, true);

  ZeroWords(reinterpret_cast<uint32_t*>(played.mix), static_cast<size_t>(a.BlockFrames) * 4);
  ReleaseRingLock();
  return true;
}

void OutputThread() {
  RaiseThreadPriority();
  const AudioEngine& a = g_Audio;
  while (OutputPass()) {
    // A device that takes blocks faster than they play (discard) has the next pass retake the
    // ring lock at once, and a song thread spinning for it would seldom find it free.
    if (a.slots[Wrap(a.RingIndex - a.QueueDepth)].header.flags.load(std::memory_order_acquire) & WHDR_DONE)
      BriefPause();
  }
  g_outputThreadRunning.store(false, std::memory_order_release);
}

void StartOutputThread() {
  g_outputThreadRunning.store(true, std::memory_order_release);
  WaveOut* device = g_Audio.device.get();
  g_outputThread = std::thread([device] {
    t_device = device;
    OutputThread();
  });
}

bool OutputThreadRunning() { return g_outputThreadRunning.load(std::memory_order_acquire); }

std::string OutputDeviceFailure() {
  if (!g_failed.load(std::memory_order_acquire)) return std::string();
  std::lock_guard<std::mutex> lock(g_failureMutex);
  return g_failure;
}

void CloseAudio() {
  AudioEngine& a = g_Audio;
  const double start = MonotonicMs();
  if (g_outputThread.joinable()) {
    FlagSet(OutputQuit);
    while (g_outputThreadRunning.load(std::memory_order_acquire) && MonotonicMs() - start < kThreadEndBoundMs)
      SleepMs(1);
    if (g_outputThreadRunning.load(std::memory_order_acquire)) {
      // Still inside a call into the device: leave it there.
      g_outputThread.detach();
      AbandonDevice();
      return;
    }
    g_outputThread.join();
  }
  if (!a.slots[0].mix) return;
  for (int k = a.QueueDepth; k >= 0; --k)
    if (!WaitDone(a.slots[Wrap(a.RingIndex - k)].header, start + kDrainBoundMs, false)) break;
  if (!CloseDeviceBy(start + kCloseBoundMs)) {
    AbandonDevice();
    return;
  }
  NoteDeviceFailure(a.device.get());
  for (RingSlot& s : a.slots) {
    std::free(s.buffer);
    std::free(s.mix);
    s.buffer = nullptr;
    s.mix = nullptr;
    s.header.data = nullptr;
    s.header.flags.store(WHDR_DONE, std::memory_order_relaxed);
  }
  a.DeviceOpen = false;
}

}  // namespace velmora
