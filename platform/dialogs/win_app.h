// The application object: one global instance per program, whose InitInstance runs the program.
// AfxWinMain, called from the program's main, makes the toolkit's application and runs it.
#pragma once

#include <string>
#include <vector>

#include "platform/dialogs/dialog.h"

class QApplication;

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The program's work. Returning FALSE ends the program without a message loop of its own.
  virtual BOOL InitInstance() { return FALSE; }
  // Runs after InitInstance returned TRUE and the loop ended; its result is the exit status.
  virtual int ExitInstance() { return 0; }
  // The session is ending under the program: the toolkit ends the process from inside the main
  // window's loop when its display goes away (the desktop session ended, the X server died), so
  // nothing after that loop runs. Called at most once, on the UI thread, before the program's
  // static objects go: stop threads and close devices here. By default it tells the main window
  // (OnEndSession(TRUE)).
  virtual void OnEndSession();

  // A framework chore kept for the programs' start-up order; nothing to do on this system.
  void AfxEnableControlContainer() {}

  std::string m_appName;
  std::vector<std::string> m_argv;  // the command line, program name first
  CDialog* m_pMainWnd = nullptr;
  int m_exitCode = 0;  // the program's exit status when InitInstance returns FALSE
};

CWinApp* AfxGetApp();

// For the dialogs: whether the main window's loop is running, which is when the process can end
// from inside it (see CWinApp::OnEndSession).
void AfxSetMainLoopRunning(bool running);

// Makes the QApplication (which keeps argc/argv), runs the global application's InitInstance
// and, when it returns TRUE, a message loop. Returns the program's exit status. SIGINT, SIGTERM
// and SIGHUP close the program as the main window's close box does, and it then ends by that
// signal.
int AfxWinMain(int argc, char** argv);
