// ALSA back end. The stream is non-blocking: a block goes to the device as far as it has room and
// the rest is pushed on the next Write or Wait. A block counts as played once the device's play
// position (frames given to it minus its delay) has passed the block's last frame.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/wave_out.h"

namespace velmora {
namespace {

void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void InstallSilentErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(SilentAlsaErrors); });
}

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepNs(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The engine's block length at a rate: about 93 ms (128 ms at 8000 Hz).
snd_pcm_uframes_t BlockFramesAt(uint32_t rate) {
  if (rate >= 44100) return 4096;
  if (rate >= 22050) return 2048;
  return 1024;
}

struct Layout {
  uint32_t rate;
  unsigned channels;
  snd_pcm_format_t format;
  uint32_t bit;
};

constexpr Layout kLayouts[] = {
    {11025, 1, SND_PCM_FORMAT_U8, WAVE_FORMAT_1M08},     {11025, 2, SND_PCM_FORMAT_U8, WAVE_FORMAT_1S08},
    {11025, 1, SND_PCM_FORMAT_S16_LE, WAVE_FORMAT_1M16}, {11025, 2, SND_PCM_FORMAT_S16_LE, WAVE_FORMAT_1S16},
    {22050, 1, SND_PCM_FORMAT_U8, WAVE_FORMAT_2M08},     {22050, 2, SND_PCM_FORMAT_U8, WAVE_FORMAT_2S08},
    {22050, 1, SND_PCM_FORMAT_S16_LE, WAVE_FORMAT_2M16}, {22050, 2, SND_PCM_FORMAT_S16_LE, WAVE_FORMAT_2S16},
    {44100, 1, SND_PCM_FORMAT_U8, WAVE_FORMAT_4M08},     {44100, 2, SND_PCM_FORMAT_U8, WAVE_FORMAT_4S08},
    {44100, 1, SND_PCM_FORMAT_S16_LE, WAVE_FORMAT_4M16}, {44100, 2, SND_PCM_FORMAT_S16_LE, WAVE_FORMAT_4S16},
};

// Hardware parameters for the engine's blocks in format; false when the device refuses them.
bool ConfigurePcm(snd_pcm_t* pcm, const PcmFormat& format, snd_pcm_uframes_t* bufferFrames,
                  snd_pcm_uframes_t* periodFrames) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  const snd_pcm_format_t fmt = format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, fmt) < 0 || snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, format.samplesPerSec, 0) < 0)
    return false;
  // Room for at least four of the engine's blocks (it keeps at most two queued), so that a
  // queued block always fits, in periods of one block: the engine writes whole blocks, and a
  // sound server wakes its client once a period (a quarter block woke it four times as often).
  const snd_pcm_uframes_t block = BlockFramesAt(format.samplesPerSec);
  snd_pcm_uframes_t period = block;
  snd_pcm_uframes_t buffer = block * 5;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0) return false;
  if (snd_pcm_hw_params(pcm, hw) < 0) return false;
  snd_pcm_hw_params_get_buffer_size(hw, bufferFrames);
  snd_pcm_hw_params_get_period_size(hw, periodFrames, nullptr);
  return true;
}

// How often a device lost while playing is looked for again.
constexpr std::chrono::milliseconds kReopenEvery{2000};

// The search for a device lost while playing (its sound server restarted, a card plugged out and
// in): a thread of its own opens it again, since an open may wait for a server that never
// answers and the engine's thread must not. The thread touches nothing but this, so that a Close
// that will not wait for it can let it go. Every field is guarded by mutex: abandoned is written
// by the back end's owner (Close), the stream by the searching thread until taken.
struct Reopening {
  std::mutex mutex;
  std::condition_variable wake;
  bool abandoned = false;
  bool ended = false;        // the searching thread has left the sound library
  snd_pcm_t* pcm = nullptr;  // opened and configured, not yet taken
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
};

void SearchForDevice(const std::shared_ptr<Reopening>& r, const std::string& name, const PcmFormat& format) {
  // Threads inherit the engine thread's real-time priority; a search needs none.
  const sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  struct Ended {
    Reopening& r;
    ~Ended() {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.ended = true;
      r.wake.notify_all();
    }
  } ended{*r};
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(r->mutex);
      if (r->wake.wait_for(lock, kReopenEvery, [&r] { return r->abandoned; })) return;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) continue;
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (!ConfigurePcm(pcm, format, &buffer, &period)) {
      snd_pcm_close(pcm);
      continue;
    }
    std::unique_lock<std::mutex> lock(r->mutex);
    if (r->abandoned) {
      lock.unlock();
      snd_pcm_close(pcm);
      return;
    }
    r->pcm = pcm;
    r->bufferFrames = buffer;
    r->periodFrames = period;
    return;
  }
}

class AlsaWaveOut final : public WaveOut {
 public:
  explicit AlsaWaveOut(std::string name) : name_(std::move(name)) { InstallSilentErrorHandler(); }
  ~AlsaWaveOut() override { Close(); }

  // The handle that answered stays open for the Open that follows: opening a PCM is the costly
  // part (a sound server connection), and the engine asks for the formats just before it opens.
  uint32_t Formats() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!probe_ && snd_pcm_open(&probe_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      probe_ = nullptr;
      return 0;
    }
    snd_pcm_t* pcm = probe_;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    uint32_t bits = 0;
    for (const Layout& l : kLayouts) {
      if (snd_pcm_hw_params_any(pcm, hw) < 0) break;
      if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
          snd_pcm_hw_params_set_format(pcm, hw, l.format) == 0 &&
          snd_pcm_hw_params_set_channels(pcm, hw, l.channels) == 0 &&
          snd_pcm_hw_params_test_rate(pcm, hw, l.rate, 0) == 0)
        bits |= l.bit;
    }
    return bits;
  }

  bool Open(const PcmFormat& format) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_pcm_t* probe = probe_;
    probe_ = nullptr;
    CloseLocked();
    probe_ = probe;
    if (format.formatTag != 1 || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
        format.channels < 1 || format.channels > 2 || format.samplesPerSec == 0)
      return false;
    if (probe_) {
      pcm_ = probe_;
      probe_ = nullptr;
    } else if (snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return false;
    }
    format_ = format;
    frameBytes_ = format.bitsPerSample / 8 * format.channels;
    if (!ConfigurePcm(pcm_, format_, &bufferFrames_, &periodFrames_)) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    ResetStreamLocked();
    return true;
  }

  void Write(WaveHeader& header) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t frames = pcm_ ? header.bufferLength / frameBytes_ : 0;
    if (!pcm_) stats_.writeErrors++;
    if (frames == 0) {
      header.flags.store(WHDR_DONE, std::memory_order_release);
      return;
    }
    // The stream ran dry and the engine had more to give: an underrun after all.
    if (drained_) stats_.underruns++;
    drained_ = false;
    if (startThreshold_ != bufferFrames_) SetStartThresholdLocked(bufferFrames_);
    queuedFrames_ += frames;
    header.endFrame = queuedFrames_;
    const int64_t now = NowNs();
    // Latest time by which a stalled device must have played it: used only once the device failed.
    const int64_t start = lastDueNs_ > now ? lastDueNs_ : now;
    lastDueNs_ = start + static_cast<int64_t>(frames * 1000000000ull / format_.samplesPerSec);
    queue_.push_back({&header, frames, 0, queuedFrames_, lastDueNs_});
    stats_.blocksWritten++;
    stats_.framesWritten += frames;
    ServiceLocked(false);
  }

  void Wait(int maxMs) override {
    int64_t sleepNs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t waitNs = maxMs > 0 ? static_cast<int64_t>(maxMs) * 1000000 : 0;
      // Before a sleep the device is asked only when a block may be out already: the sleep below
      // lasts until the oldest block should be out, and the device is asked after it.
      if (!QuietLocked(0)) ServiceLocked(true);
      if (maxMs <= 0) return;
      sleepNs = waitNs;
      if (!queue_.empty()) {
        // Sleep until the oldest block should be out, but at least a little: never spin.
        const int64_t dueNs = NsUntilFrontPlayedLocked(NowNs());
        const int64_t floorNs = 200000;
        if (dueNs < sleepNs) sleepNs = dueNs > floorNs ? dueNs : floorNs;
      }
    }
    SleepNs(sleepNs);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!QuietLocked(0)) ServiceLocked(true);
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
  }

  WaveOutStats Stats() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
  }
  const char* Name() const override { return "alsa"; }
  std::string Failure() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  struct Block {
    WaveHeader* header;
    uint64_t frames;
    uint64_t pushed;    // frames of it already given to the device
    uint64_t endFrame;  // stream frame just after it
    int64_t dueNs;
  };

  // The stream is started by hand once the engine has given all it will for now (it waits for a
  // block), never by the threshold: started after one block, a stream whose sound server takes
  // more than a block ahead would run dry before the next came, restart after one block, and
  // again, with the song racing ahead. The threshold is only a full buffer.
  void SetStartThresholdLocked(snd_pcm_uframes_t frames) {
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm_, sw) < 0) return;
    snd_pcm_sw_params_set_start_threshold(pcm_, sw, frames);
    snd_pcm_sw_params_set_avail_min(pcm_, sw, periodFrames_);
    if (snd_pcm_sw_params(pcm_, sw) == 0) startThreshold_ = frames;
  }

  // Everything the device was given has been played (an underrun), or the device stopped: count
  // it and get the stream going again; the blocks not yet given stay queued. A stream that ran
  // dry with nothing left to give is counted only when the engine then writes more: the drain
  // after the last block of a song is no underrun.
  void RecoverLocked(int err) {
    if (err == -EPIPE) {
      if (!queue_.empty() && queue_.back().pushed < queue_.back().frames)
        stats_.underruns++;
      else
        drained_ = true;
      playedFrames_ = pushedFrames_;
      playedAtNs_ = NowNs();
    }
    running_ = false;
    // PulseAudio's ALSA plugin makes the threshold at the time of a prepare the level its stream
    // must fill again after it ran dry on the server's side. A full buffer there is more than the
    // engine ever keeps queued (two blocks), and such a stream would wait for ever after one late
    // block. So the prepare sees one period, and the full buffer comes back for the start by hand.
    // (The prepare that installing the hardware parameters makes sees the library's default
    // threshold, which the plugin raises to a period.)
    SetStartThresholdLocked(periodFrames_);
    int rc = snd_pcm_recover(pcm_, err, 1);
    if (rc < 0) rc = snd_pcm_prepare(pcm_);
    SetStartThresholdLocked(bufferFrames_);
    if (rc < 0) Fail(rc);
  }

  void Fail(int err) {
    // The device is gone: the blocks left are let go in real time, so the clock keeps its pace.
    if (!failed_) {
      stats_.writeErrors++;
      failure_ = "ALSA device '" + name_ + "': " + snd_strerror(err);
    }
    failed_ = true;
    if (reopening_) return;
    reopening_ = std::make_shared<Reopening>();
    try {
      std::thread(SearchForDevice, reopening_, name_, format_).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the device stays lost, as it would without the search.
      reopening_->ended = true;
    }
  }

  // A new stream: nothing given to it, played or lost yet.
  void ResetStreamLocked() {
    failed_ = false;
    failure_.clear();
    drained_ = false;
    running_ = false;
    pushedFrames_ = playedFrames_ = queuedFrames_ = 0;
    playedAtNs_ = lastDueNs_ = 0;
  }

  // A stream the search found takes the lost one's place.
  void TakeFoundDeviceLocked() {
    snd_pcm_t* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(reopening_->mutex);
      std::swap(found, reopening_->pcm);
      if (found) {
        bufferFrames_ = reopening_->bufferFrames;
        periodFrames_ = reopening_->periodFrames;
      }
    }
    if (!found) return;
    reopening_.reset();
    snd_pcm_close(pcm_);
    pcm_ = found;
    SetStartThresholdLocked(bufferFrames_);
    ResetStreamLocked();
    // The blocks not yet let go are the new stream's first.
    for (Block& b : queue_) {
      b.pushed = 0;
      queuedFrames_ += b.frames;
      b.endFrame = b.header->endFrame = queuedFrames_;
    }
    stats_.reopened++;
  }

  // Ends the search. A search inside an open that a stuck server never answers is let go after
  // a moment; one between tries ends at once, so that it is gone before the program is.
  void StopSearchLocked() {
    if (!reopening_) return;
    snd_pcm_t* found = nullptr;
    {
      std::unique_lock<std::mutex> lock(reopening_->mutex);
      reopening_->abandoned = true;
      reopening_->wake.notify_all();
      reopening_->wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return reopening_->ended; });
      std::swap(found, reopening_->pcm);
    }
    reopening_.reset();
    if (found) snd_pcm_close(found);
  }

  void PushLocked() {
    for (Block& b : queue_) {
      while (b.pushed < b.frames && !failed_) {
        const snd_pcm_sframes_t n =
            snd_pcm_writei(pcm_, b.header->data + b.pushed * frameBytes_, b.frames - b.pushed);
        if (n == -EAGAIN || n == 0) return;
        if (n < 0) {
          if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
            RecoverLocked(static_cast<int>(n));
            continue;
          }
          Fail(static_cast<int>(n));
          return;
        }
        b.pushed += static_cast<uint64_t>(n);
        pushedFrames_ += static_cast<uint64_t>(n);
      }
      if (b.pushed < b.frames) return;
    }
  }

  void UpdatePlayedLocked(bool engineWaits) {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_XRUN:
        RecoverLocked(-EPIPE);
        return;
      case SND_PCM_STATE_SUSPENDED:
        RecoverLocked(-ESTRPIPE);
        return;
      case SND_PCM_STATE_PREPARED:
        // At the start, after a recovery, or for the last of a song: the engine waits, so nothing
        // more is coming from it for now.
        if (engineWaits && pushedFrames_ > playedFrames_ &&
            (queue_.empty() || queue_.back().pushed == queue_.back().frames))
          running_ = snd_pcm_start(pcm_) == 0;
        return;
      case SND_PCM_STATE_RUNNING:
      case SND_PCM_STATE_DRAINING: {
        running_ = true;
        snd_pcm_sframes_t delay = 0;
        const int err = snd_pcm_delay(pcm_, &delay);
        if (err < 0) {
          RecoverLocked(err);
          return;
        }
        if (delay < 0) delay = 0;
        const uint64_t d = static_cast<uint64_t>(delay);
        const uint64_t played = d >= pushedFrames_ ? 0 : pushedFrames_ - d;
        if (played > playedFrames_) playedFrames_ = played;
        playedAtNs_ = NowNs();
        return;
      }
      case SND_PCM_STATE_DISCONNECTED:
        Fail(-ENODEV);
        return;
      default:
        return;
    }
  }

  // Time until the oldest block is out if the device has gone on playing at its rate since the
  // last reading of its position.
  int64_t NsUntilFrontPlayedLocked(int64_t now) const {
    const Block& b = queue_.front();
    const uint64_t left = b.endFrame > playedFrames_ ? b.endFrame - playedFrames_ : 0;
    return static_cast<int64_t>(left * 1000000000ull / format_.samplesPerSec) - (now - playedAtNs_);
  }

  // True when asking the device now cannot finish a block within withinNs and there is nothing
  // to push: the engine polls every millisecond, and each question to a sound server costs.
  bool QuietLocked(int64_t withinNs) const {
    if (!pcm_ || failed_ || !running_ || queue_.empty() || queue_.back().pushed < queue_.back().frames)
      return false;
    return NsUntilFrontPlayedLocked(NowNs()) > withinNs + 2000000;
  }

  void ServiceLocked(bool engineWaits) {
    if (!pcm_) return;
    if (failed_ && reopening_) TakeFoundDeviceLocked();
    if (!failed_) {
      PushLocked();
      const uint64_t underruns = stats_.underruns;
      UpdatePlayedLocked(engineWaits);
      // After a recovery, the blocks not yet given go to the device at once.
      if (stats_.underruns != underruns && !failed_) PushLocked();
    }
    const int64_t now = failed_ ? NowNs() : 0;
    while (!queue_.empty()) {
      const Block& b = queue_.front();
      const bool played = failed_ ? b.dueNs <= now : (b.pushed == b.frames && b.endFrame <= playedFrames_);
      if (!played) break;
      b.header->flags.store(WHDR_DONE, std::memory_order_release);
      queue_.pop_front();
    }
  }

  void CloseLocked() {
    StopSearchLocked();
    for (const Block& b : queue_) b.header->flags.store(WHDR_DONE, std::memory_order_release);
    queue_.clear();
    if (pcm_) {
      snd_pcm_drop(pcm_);
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
    if (probe_) {
      snd_pcm_close(probe_);
      probe_ = nullptr;
    }
  }

  const std::string name_;
  // Every field below: written by the engine's output thread (Write, Wait) and by Open and Close
  // before it starts and after it ended; Stats may read from any thread. All access holds mutex_.
  mutable std::mutex mutex_;
  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_t* probe_ = nullptr;  // opened by Formats, not configured; taken over by Open
  PcmFormat format_;
  unsigned frameBytes_ = 1;
  snd_pcm_uframes_t bufferFrames_ = 0, periodFrames_ = 0;
  uint64_t startThreshold_ = 0;
  bool running_ = false;  // started (by us or the threshold) since the last prepare
  bool failed_ = false;
  std::string failure_;         // why failed_ was set, for the user
  bool drained_ = false;        // ran dry with every frame given; an underrun if more comes
  std::deque<Block> queue_;     // written by the engine, not yet played
  uint64_t queuedFrames_ = 0;   // frames the engine has written
  uint64_t pushedFrames_ = 0;   // frames given to the device
  uint64_t playedFrames_ = 0;   // frames the device has played, never decreasing
  int64_t playedAtNs_ = 0;      // when playedFrames_ was last read from the device
  int64_t lastDueNs_ = 0;
  WaveOutStats stats_;
  std::shared_ptr<Reopening> reopening_;  // while the device is lost: its search
};

}  // namespace

std::unique_ptr<WaveOut> MakeAlsaWaveOut(const std::string& pcmName) {
  return std::make_unique<AlsaWaveOut>(pcmName);
}

std::string AlsaOpenFailure(const std::string& pcmName) {
  snd_pcm_t* handle = nullptr;
  const int rc = snd_pcm_open(&handle, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (rc >= 0) {
    snd_pcm_close(handle);
    return "the device refused every sample format";
  }
  return snd_strerror(rc);
}

}  // namespace velmora
