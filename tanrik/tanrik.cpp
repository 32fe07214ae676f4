#include "tanrik/tanrik.h"

#include <QGuiApplication>

#include "resources/tanrik/resource.h"
#include "tanrik/tanrikdlg.h"

CTanrikApp theApp;

CTanrikApp::CTanrikApp() : CWinApp(nullptr) {
  AfxSetResources(&g_tanrikResources);
}

BOOL CTanrikApp::InitInstance() {
  AfxEnableControlContainer();
  // Desktops that take a window's icon and name from its menu entry (Wayland) find it by this.
  QGuiApplication::setDesktopFileName(QStringLiteral("tanrik"));

  CTanrikDlg dlg;
  g_pMainDlg = &dlg;
  m_pMainWnd = &dlg;

  tanrik::InitMillisecondClock();

  dlg.AttachGeneratorThread(AfxBeginThread(GeneratorThread, this, THREAD_PRIORITY_NORMAL));

  dlg.DoModal();

  // The generator thread may be waiting for a press that will never come: stop it and wait for
  // it before the dialog goes, so that the program ends at once.
  dlg.StopGenerator();
  m_pMainWnd = nullptr;
  g_pMainDlg = nullptr;
  return FALSE;
}
