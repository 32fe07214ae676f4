// The generator's one window: the text box of Play lines, "Rand", and the four options, over the
// generator host that the composer writes to.
#pragma once

#include <memory>

#include <QIcon>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/win_thread.h"
#include "tanrik/core/generator_host.h"

class CTanrikDlg : public CDialog, public tanrik::GeneratorHost {
 public:
  explicit CTanrikDlg(QWidget* pParent = nullptr);
  // Stops and joins the generator thread first, so that it never reaches a dialog being torn down.
  ~CTanrikDlg() override;

  // Hands the generator thread to the dialog, which ends it before its own state goes.
  void AttachGeneratorThread(std::unique_ptr<CWinThread> thread);
  // Asks the generator thread to stop and waits for it: at once, even while it waits for a press.
  void StopGenerator();
  // The session ends from inside the window's loop: the generator stopped as after the dialog.
  void OnEndSession(BOOL bEnding) override;

  // Called on the generator thread once a phrase is in m_strText; never waits for the UI thread.
  void PostRefresh() override;

  QIcon m_hIcon;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnSysCommand(UINT nID, LPARAM lParam) override;
  LRESULT OnRefreshText(WPARAM wParam, LPARAM lParam);
  void OnCheckBox(int id);

 private:
  size_t m_nShown = 0;  // bytes of m_strText the box was last given (UI thread, under m_textLock)
  // Started by start-up and joined by StopGenerator; UI thread only.
  std::unique_ptr<CWinThread> m_pGeneratorThread;
};

// The one dialog, set by start-up before the generator thread starts and cleared once it has
// ended; the generator thread reaches the dialog only through it.
extern CTanrikDlg* g_pMainDlg;

// The generator thread's start routine; its parameter is the application object.
UINT GeneratorThread(void* pParam);

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
