/*
 * Runs a start routine on a std::thread held by a heap object, whose Join, also called by its
 * destructor, waits for the routine to return.
 */
#include "platform/dialogs/win_thread.h"

#include "platform/timing.h"

#include <system_error>

CWinThread::~CWinThread() { Join(); }

void CWinThread::Join() {
  if (m_thread.joinable()) m_thread.join();
}

std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, void* param, int nPriority) {
  auto thread = std::make_unique<CWinThread>();
  thread->m_priority = nPriority;
  // The lambda keeps this raw pointer; it stays valid because the destructor joins before the
  // object goes.
  CWinThread* t = thread.get();
  try {
    t->m_thread = std::thread([t, proc, param, nPriority] {
      if (nPriority > THREAD_PRIORITY_NORMAL) t->m_priorityRaised = velmora::RaiseThreadPriority();
      t->m_exitCode = proc(param);
    });
  } catch (const std::system_error&) {
    return nullptr;  // the system gave no thread (its limit on threads or processes reached)
  }
  return thread;
}
