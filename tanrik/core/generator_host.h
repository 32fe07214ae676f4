// What the generator needs of its window: the press counter, the four options, a stop request and
// the text pane. The dialog derives from GeneratorHost; tests and tanrik-compose provide their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tanrik {

class GeneratorHost {
 public:
  virtual ~GeneratorHost() = default;

  // Written by the UI thread (one more per "Rand" press, through OnRand); read by the generator
  // thread in DrawNibble, which only compares it with an earlier value of itself.
  std::atomic<int32_t> m_nRandPresses{0};

  // The options, nonzero meaning on. Written by the UI thread when a check box is clicked; read
  // whole by the generator thread at each point where the composer uses one.
  std::atomic<int> m_bChangeWaveforms{0};
  std::atomic<int> m_bRests{0};
  std::atomic<int> m_bSimpleRhythms{0};
  std::atomic<int> m_bSixEight{0};

  // Written by the UI thread to end the generator thread; read by the generator thread between
  // polls of its wait and between phrases.
  std::atomic<bool> m_bStopGenerator{false};

  // Both wake a generator waiting in WaitForPress.
  void OnRand() {
    m_nRandPresses.fetch_add(1);
    WakeGenerator();
  }
  void RequestStop() {
    m_bStopGenerator.store(true);
    WakeGenerator();
  }
  bool StopRequested() const { return m_bStopGenerator.load(); }

  // The generator thread's wait: returns once the press counter differs from seen or a stop is
  // requested, and in any case after `most`, so that a counter raised without OnRand is still
  // seen. Blocked, the thread uses no processor, where a poll of even 1 ms would wake it 1000
  // times a second.
  void WaitForPress(int32_t seen,
                    std::chrono::milliseconds most = std::chrono::milliseconds(100)) {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wake.wait_for(lock, most,
                    [&] { return m_nRandPresses.load() != seen || StopRequested(); });
  }

  // The text sink, called on the generator thread: LockText, the six AppendText calls of one
  // phrase, UnlockText, then PostRefresh. PostRefresh must never wait for the UI thread.
  virtual void LockText() { m_textLock.lock(); }
  virtual void UnlockText() { m_textLock.unlock(); }
  virtual void AppendText(std::string_view piece) { m_strText.append(piece); }
  virtual void PostRefresh() = 0;

  // For the UI thread's refresh: the whole text, copied under its lock.
  std::string CopyText() {
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_strText;
  }

 private:
  void WakeGenerator() {
    // Taken so that a wake cannot fall between the waiter's test and its sleep.
    { std::lock_guard<std::mutex> lock(m_wakeLock); }
    m_wake.notify_all();
  }
  // Held by either thread only for a moment: the UI thread to wake, the generator to test and
  // fall asleep.
  std::mutex m_wakeLock;
  std::condition_variable m_wake;

 protected:
  std::mutex m_textLock;
  // Appended to by the generator thread and copied by the UI thread, both under m_textLock.
  std::string m_strText;
};

}  // namespace tanrik
