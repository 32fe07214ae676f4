#include "platform/dialogs/win_app.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/output_file.h"

#ifdef VELMORA_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif
#ifdef VELMORA_HAVE_QTDBUS
#include <QDBusConnection>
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

constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Carries a close signal's number from its handler, on whatever thread it lands, to the UI
// thread. Both ends are set before the handlers are installed and never change.
int g_signalPipe[2] = {-1, -1};
// The first close signal taken; written and read by the UI thread only.
int g_closeSignal = 0;
// Which of kCloseSignals got our handler (not those the parent had us ignore), and the action
// each had before (the default, or the program's removal of its temporary files); UI thread only.
bool g_handled[std::size(kCloseSignals)] = {};
struct sigaction g_before[std::size(kCloseSignals)];

void OnCloseSignal(int sig) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  const ssize_t written = write(g_signalPipe[1], &number, 1);
  (void)written;  // a full pipe already holds a signal to take
  errno = saved;
}

void RestoreSignalsBefore() {
  for (size_t i = 0; i < std::size(kCloseSignals); ++i)
    if (g_handled[i]) sigaction(kCloseSignals[i], &g_before[i], nullptr);
}

// The signal asks the program to close as the close box does: the menus and dialogs above the
// main window are dismissed first (each runs a loop of its own, which would hold the main window's
// close until it ends), then the main window takes WM_CLOSE, so that its close sequence runs and
// nothing it writes is lost. A second signal ends the program at once.
void CloseOnSignal(int sig) {
  if (g_closeSignal) return;
  g_closeSignal = sig;
  RestoreSignalsBefore();
  CDialog* main = g_app ? g_app->m_pMainWnd : nullptr;
  if (!main || !main->GetSafeHwnd()) {
    raise(sig);
    return;
  }
  for (int i = 0; i < 16; ++i) {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) break;
    popup->close();
  }
  for (int i = 0; i < 16; ++i) {
    QWidget* top = QApplication::activeModalWidget();
    if (!top || top == main->GetSafeHwnd()) break;
    if (auto* dialog = qobject_cast<QDialog*>(top)) dialog->reject();
    else top->close();
  }
  main->SendMessage(WM_CLOSE);
}

// Returns the notifier that must live as long as the loop; null where the pipe cannot be made
// (the signals then keep their default action).
std::unique_ptr<QSocketNotifier> InstallCloseOnSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
    unsigned char number = 0;
    while (read(g_signalPipe[0], &number, 1) == 1) CloseOnSignal(number);
  });
  struct sigaction sa {};
  sa.sa_handler = OnCloseSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kCloseSignals); ++i) {
    // A signal the parent has us ignore (nohup) stays ignored.
    if (sigaction(kCloseSignals[i], nullptr, &g_before[i]) != 0 || g_before[i].sa_handler == SIG_IGN) continue;
    g_handled[i] = sigaction(kCloseSignals[i], &sa, nullptr) == 0;
  }
  return notifier;
}

// While the application object connects to the display, the toolkit's last word on a failure is
// a fatal message, then abort(): a core dump, and advice to reinstall, for what is most often a
// session without a display. The program says why in one line instead and ends with status 1.
// The platform's warnings are held until then: the first is the reason, and on success they are
// passed on as they came.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
// Set by the UI thread before the handler is installed; read by whichever thread logs.
QtMessageHandler g_passMessage = nullptr;
// Written by whichever thread logs while the handler is installed, under g_heldLock; replayed
// and cleared by the UI thread once the handler is gone.
std::mutex g_heldLock;
std::vector<HeldMessage> g_held;

void OnMessageWhileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const bool platform = context.category && std::strncmp(context.category, "qt.qpa.", 7) == 0;
  if (type != QtFatalMsg) {
    {
      std::lock_guard<std::mutex> lock(g_heldLock);
      if (platform && g_held.size() < 64) {
        g_held.push_back({type, context.category, text});
        return;
      }
    }
    g_passMessage(type, context, text);
    return;
  }
  std::lock_guard<std::mutex> lock(g_heldLock);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string why;
  if ((!display || !*display) && (!wayland || !*wayland)) why = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  else if (!g_held.empty()) why = g_held.front().text.toStdString();
  else why = text.section(QLatin1Char('\n'), 0, 0).toStdString();
  std::fprintf(stderr, "%s: cannot open a window: %s\n", program_invocation_short_name, why.c_str());
  std::fflush(stderr);
  velmora::RemoveOutputTemporaries();
  _exit(1);
}

void ConnectedToDisplay() {
  qInstallMessageHandler(g_passMessage);
  std::lock_guard<std::mutex> lock(g_heldLock);
  for (const HeldMessage& m : g_held) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
    g_passMessage(m.type, context, m.text);
  }
  g_held.clear();
  g_held.shrink_to_fit();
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

// The toolkit keeps settings of its own for each user (the file dialog's history of folders, its
// layout). These programs keep nothing between runs, so those settings are given a folder that
// can never be made: nothing is written there, and nothing is read back.
static void KeepNoUserSettings() {
  const QString nowhere = QStringLiteral("/dev/null/no-settings");
  for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(f, QSettings::UserScope, nowhere);
}

#ifdef VELMORA_HAVE_FONTCONFIG
// The path of the library that the X11 or the Wayland display plugin brings, once the loader lists
// it; empty before.
static std::string DisplayPluginLibrary() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        for (std::string_view library : {"/libQt6XcbQpa.so.6", "/libQt6WaylandClient.so.6"}) {
          if (name.size() > library.size() && name.substr(name.size() - library.size()) == library) {
            *static_cast<std::string*>(data) = std::string(name);
            return 1;
          }
        }
        return 0;
      },
      &found);
  return found;
}

// Returns once the toolkit has loaded its display plugin, or once the application is made, or
// after 10 ms. Loading a library changes page protections, and each change interrupts every
// processor that runs a thread of this program (in a virtual machine, a costly exit each time);
// after the plugin is in, the application mostly waits on the display server.
static void WaitForDisplayPlugin(const std::atomic<bool>& applicationMade) {
  for (int i = 0; i < 40 && !applicationMade.load(); ++i) {
    const std::string library = DisplayPluginLibrary();
    if (!library.empty()) {
      // The loader lists a library before it is done loading it; a dlopen waits until it is.
      if (void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD)) dlclose(handle);
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
}
#endif

int AfxWinMain(int argc, char** argv) {
#ifdef VELMORA_HAVE_FONTCONFIG
  // The first text a dialog measures loads the font configuration, the largest part of the
  // start-up; it is read on a thread of its own while the application connects to the display,
  // not while it loads its display plugin. Fontconfig keeps it for the process, and Qt finds it
  // loaded.
  // Written by the UI thread once the application is made; read by the font thread.
  std::atomic<bool> applicationMade{false};
  std::thread fontConfig([&applicationMade] {
    WaitForDisplayPlugin(applicationMade);
    FcInit();
  });
#endif
  KeepNoUserSettings();
  g_passMessage = qInstallMessageHandler(OnMessageWhileConnecting);
  QApplication app(argc, argv);
#ifdef VELMORA_HAVE_FONTCONFIG
  applicationMade = true;
#endif
  ConnectedToDisplay();
#ifdef VELMORA_HAVE_FONTCONFIG
  fontConfig.join();
#endif
  // The dialogs end the program themselves; a window closing must not end the loop under them.
  QApplication::setQuitOnLastWindowClosed(false);
  CWinApp* theApp = AfxGetApp();
  if (!theApp) return 1;
#ifdef VELMORA_HAVE_QTDBUS
  // The first control given a caption starts the toolkit's accessibility bridge, and the bridge
  // begins by connecting to the session bus, a wait of its own on the UI thread. Made here, the
  // connection is under way while the program builds its dialog, and ready (or known to be
  // missing) when the bridge asks. Both ask the same shared connection, so this thread is done
  // once the bridge's call has returned.
  std::thread sessionBus([] { QDBusConnection::sessionBus(); });
#endif
  if (!theApp->m_appName.empty()) QApplication::setApplicationName(QString::fromLatin1(theApp->m_appName.c_str()));
  theApp->m_argv.assign(argv, argv + argc);
  const std::unique_ptr<QSocketNotifier> closeSignals = InstallCloseOnSignals();
  int status;
  if (theApp->InitInstance()) {
    QApplication::exec();
    status = theApp->ExitInstance();
  } else {
    status = theApp->m_exitCode;
  }
#ifdef VELMORA_HAVE_QTDBUS
  sessionBus.join();
#endif
  if (g_closeSignal) {
    // Closed for a signal: now that nothing is left to save, end by it, as its sender expects.
    signal(g_closeSignal, SIG_DFL);
    raise(g_closeSignal);
  }
  return status;
}
