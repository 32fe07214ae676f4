// Worker threads with a start routine, one pointer argument and a priority.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/dialogs/dialog_template.h"

using AFX_THREADPROC = UINT (*)(void* param);

class CWinThread {
 public:
  CWinThread() = default;
  ~CWinThread();  // joins
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  // Waits for the start routine to return; its result is then in m_exitCode.
  void Join();
  bool Joinable() const { return m_thread.joinable(); }

  UINT m_exitCode = 0;  // written by the thread before it ends; read after Join
  int m_priority = THREAD_PRIORITY_NORMAL;
  bool m_priorityRaised = false;  // whether the system granted a raised priority

 private:
  friend std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC, void*, int);
  std::thread m_thread;
};

// Starts proc(param) at once on a new thread. A priority above normal is asked of the system and
// silently stays normal where refused. The returned object joins the thread when destroyed;
// null when the system gives no thread, and then proc never runs.
std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, void* param,
                                           int nPriority = THREAD_PRIORITY_NORMAL);
