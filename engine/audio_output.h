// The output engine: the mix ring of sixteen stereo blocks that the Voices add into, the output
// thread that turns block after block into device samples with a feedback echo, and the song
// clock against which the sequencer paces itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wave_out.h"

namespace velmora {

constexpr int kRingSlots = 16;

extern const int SampleRates[4];   // 8000, 11025, 22050, 44100
extern const int BlockLengths[4];  // 1024, 1024, 2048, 4096 frames

struct RingSlot {
  double* mix = nullptr;          // BlockFrames frames of left, right
  uint8_t* buffer = nullptr;      // BlockFrames * bytes per frame
  WaveHeader header;
};

// Engine state. Written by OpenAudio before any thread starts, then only by the output thread
// under the RingLock; read by the Voices under the RingLock. SongClock is also read without the
// lock by the sequencer, as one whole 64-bit value.
struct AudioEngine {
  int RateIndex = 0;
  int SampleType = 0;
  bool DeviceOpen = false;
  std::string OpenFailure;  // the back end's reason when DeviceOpen is false (it may give none)
  int RingIndex = 0;
  int32_t BlockCount = 0;
  std::atomic<double> SongClock{0.0};
  int BlockFrames = 1024;
  int Rate = 8000;
  int QueueDepth = 1;
  int EchoSpan = 13;
  double BlockDuration = 128.0;  // ms
  int BytesPerFrame = 1;
  PcmFormat format;
  RingSlot slots[kRingSlots];
  std::unique_ptr<WaveOut> device;
};

extern AudioEngine g_Audio;

// Chooses RateIndex and SampleType from the device's capability bits (16-bit before 8-bit, stereo
// before mono, lowest rate first; none of them gives 8000 Hz 8-bit mono).
void ChooseFormat(uint32_t formats, int* rateIndex, int* sampleType);
int QueueDepthFor(int rateIndex);
int EchoSpanFor(int rateIndex);

// Installs the device that OpenAudio will use (default: ALSA "default").
void SetWaveDevice(std::unique_ptr<WaveOut> device);

// Queries the device, chooses the format, allocates the ring and opens the device. When the device
// cannot be opened, DeviceOpen stays false, OpenFailure holds what the device said, and a null
// device keeps the clock at the true pace.
void OpenAudio();
// The same with a format chosen by the caller instead of by the device's capabilities.
void OpenAudioAs(int rateIndex, int sampleType);
// The device format of a RateIndex and SampleType.
PcmFormat FormatFor(int rateIndex, int sampleType);
// As OpenAudioAs, with a device that its opener has already opened in FormatFor(rateIndex,
// sampleType), or failed to (deviceOpen false): it is installed and not opened again. Lets a
// device be opened on a thread that never touches the engine.
void OpenAudioOn(std::unique_ptr<WaveOut> device, int rateIndex, int sampleType, bool deviceOpen);

// One pass of the output thread (steps 2 to 13): waits for the device, advances the ring and the
// clock, echoes, clips, converts and queues a block. Returns false when OutputQuit was seen.
bool OutputPass();
// The output thread's body; runs passes until OutputQuit.
void OutputThread();
// Starts the output thread at the highest priority the system grants (normal where refused).
void StartOutputThread();
// True while the thread StartOutputThread started runs, also after CloseAudio gave it up inside
// a device call; its end is seen with all it did before.
bool OutputThreadRunning();
// Waits for the output thread to end, lets the queued blocks finish, frees the ring, closes.
// Returns within about 2 s whatever the device does: a device that keeps the output thread or
// its own close from returning is left behind (its memory is not freed) and reported through
// OutputDeviceFailure.
void CloseAudio();

// Why the sound device failed while the engine used it, in words for the user (the back end's
// reason, such as a lost sound server, or that the device stopped answering when it was
// closed); empty while the device works. Any thread may call it at any time, cheaply while
// there is no failure. Cleared when OpenAudio opens a device, and when a lost device is back.
std::string OutputDeviceFailure();

void ZeroWords(uint32_t* words, size_t count);

// Converts one clipped mix block into device samples in the given layout.
void ConvertBlock(const double* mix, int frames, int sampleType, uint8_t* out);

}  // namespace velmora
