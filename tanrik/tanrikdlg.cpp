#include "tanrik/tanrikdlg.h"

#include <mutex>
#include <string_view>

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextCursor>

#include "resources/tanrik/resource.h"
#include "tanrik/core/composer.h"
#include "tanrik/core/nibble_source.h"
#include "tanrik/tanrik.h"

CTanrikDlg* g_pMainDlg = nullptr;

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

CTanrikDlg::CTanrikDlg(QWidget* pParent) : CDialog(IDD_TANRIK_DIALOG, pParent) {
  m_hIcon = AfxLoadIcon(IDR_MAINFRAME);
  MapMessage(WM_USER, [this](WPARAM w, LPARAM l) { return OnRefreshText(w, l); });
  MapCommand(BN_CLICKED, IDC_RAND, [this] { OnRand(); });
  for (int id : {IDC_SIMPLE_RHYTHMS, IDC_RESTS, IDC_CHANGE_WAVEFORMS, IDC_SIX_EIGHT})
    MapCommand(BN_CLICKED, id, [this, id] { OnCheckBox(id); });
}

CTanrikDlg::~CTanrikDlg() { StopGenerator(); }

void CTanrikDlg::AttachGeneratorThread(std::unique_ptr<CWinThread> thread) {
  m_pGeneratorThread = std::move(thread);
}

void CTanrikDlg::StopGenerator() {
  if (!m_pGeneratorThread) return;
  // The stop wakes a generator that sleeps waiting for a press; its draw then gives up and the
  // phrase it was writing is dropped.
  RequestStop();
  m_pGeneratorThread->Join();
  m_pGeneratorThread.reset();
}

void CTanrikDlg::OnEndSession(BOOL bEnding) {
  if (bEnding) StopGenerator();
}

void CTanrikDlg::PostRefresh() { PostMessage(WM_USER, 0, 0); }

void CTanrikDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  {
    // The composer appends a whole phrase under this lock, so the box never shows half of one.
    std::lock_guard<std::mutex> lock(m_textLock);
    auto* box = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_TEXT));
    // The text only grows: while the box still holds what it was last given, it is given only
    // what is new, since laying all of it out again made each press cost more than the last.
    // A box the user has changed is replaced whole.
    if (!pDX->m_bSaveAndValidate && box && !box->document()->isModified() && m_nShown > 0 &&
        m_nShown <= m_strText.size() && m_strText[m_nShown - 1] != '\r')
      AppendDlgItemText(IDC_TEXT, std::string_view(m_strText).substr(m_nShown));
    else
      DDX_Text(pDX, IDC_TEXT, m_strText);
    m_nShown = m_strText.size();
    if (box) box->document()->setModified(false);
  }
  DDX_Check(pDX, IDC_CHANGE_WAVEFORMS, m_bChangeWaveforms);
  DDX_Check(pDX, IDC_RESTS, m_bRests);
  DDX_Check(pDX, IDC_SIMPLE_RHYTHMS, m_bSimpleRhythms);
  DDX_Check(pDX, IDC_SIX_EIGHT, m_bSixEight);
}

BOOL CTanrikDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    const std::string strAboutMenu = AfxLoadString(IDS_ABOUTBOX);
    if (!strAboutMenu.empty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu.c_str());
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  // The box has no label of its own to name it to a screen reader.
  if (QWidget* box = GetDlgItem(IDC_TEXT)) box->setAccessibleName(QStringLiteral("Melodies"));
  return TRUE;
}

void CTanrikDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

LRESULT CTanrikDlg::OnRefreshText(WPARAM, LPARAM) {
  UpdateData(FALSE);
  // The box holds only a few lines: show the newest phrase, which is what the press was for.
  if (auto* box = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_TEXT))) {
    box->moveCursor(QTextCursor::End);
    box->ensureCursorVisible();
  }
  return 0;
}

void CTanrikDlg::OnCheckBox(int id) {
  // Stored at once, so that the next refresh, which copies the options back, keeps the box as the
  // user left it.
  CDataExchange dx(this, true);
  switch (id) {
    case IDC_SIMPLE_RHYTHMS: DDX_Check(&dx, id, m_bSimpleRhythms); break;
    case IDC_RESTS: DDX_Check(&dx, id, m_bRests); break;
    case IDC_CHANGE_WAVEFORMS: DDX_Check(&dx, id, m_bChangeWaveforms); break;
    case IDC_SIX_EIGHT: DDX_Check(&dx, id, m_bSixEight); break;
    default: break;
  }
}

UINT GeneratorThread(void* pParam) {
  // The application object carries the tick counter that tests replace; without one the press
  // timing comes from the system's monotonic clock.
  auto* app = static_cast<CTanrikApp*>(pParam);
  CTanrikDlg* dlg = g_pMainDlg;
  if (!dlg) return 0;
  tanrik::NibbleSource source(*dlg, app ? app->m_tickCounter : tanrik::NibbleSource::TickCounter());
  tanrik::GeneratorThread(*dlg, source);
  return 0;
}
