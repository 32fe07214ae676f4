#include "platform/dialogs/win_app.h"

#include <QApplication>
#include <cstdlib>
#include <thread>

#ifdef VELMORA_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace {
CWinApp* g_app = nullptr;  // the one application object, set by its constructor before main

// Both written and read by the UI thread only: the toolkit calls exit() on it when the display
// connection breaks.
std::thread::id g_uiThread;
bool g_mainLoopRunning = false;

void EndSessionAtExit() {
  if (!g_mainLoopRunning || std::this_thread::get_id() != g_uiThread) return;
  g_mainLoopRunning = false;
  if (g_app) g_app->OnEndSession();
}
}  // namespace

void AfxSetMainLoopRunning(bool running) {
  static bool armed = false;
  if (running && !armed) {
    // Registered once the toolkit has made most of its own objects, so that this runs before
    // they and the program's static objects are destroyed.
    armed = true;
    g_uiThread = std::this_thread::get_id();
    std::atexit(EndSessionAtExit);
  }
  g_mainLoopRunning = running;
}

void CWinApp::OnEndSession() {
  if (m_pMainWnd) m_pMainWnd->OnEndSession(TRUE);
}

CWinApp::CWinApp(const char* appName) : m_appName(appName ? appName : "") { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

int AfxWinMain(int argc, char** argv) {
#ifdef VELMORA_HAVE_FONTCONFIG
  // The first text a dialog measures loads the font configuration, the largest part of the
  // start-up; it is read on a thread of its own while the application connects to the display.
  // Fontconfig keeps it for the process, and Qt finds it loaded.
  std::thread fontConfig([] { FcInit(); });
#endif
  QApplication app(argc, argv);
#ifdef VELMORA_HAVE_FONTCONFIG
  fontConfig.join();
#endif
  // The dialogs end the program themselves; a window closing must not end the loop under them.
  QApplication::setQuitOnLastWindowClosed(false);
  CWinApp* theApp = AfxGetApp();
  if (!theApp) return 1;
  if (!theApp->m_appName.empty()) QApplication::setApplicationName(QString::fromLatin1(theApp->m_appName.c_str()));
  theApp->m_argv.assign(argv, argv + argc);
  if (!theApp->InitInstance()) return theApp->m_exitCode;
  QApplication::exec();
  return theApp->ExitInstance();
}
