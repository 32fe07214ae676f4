// Modal dialogs built from a template, their message map, data exchange between fields and
// controls, the system menu's items and posted messages. A dialog's handlers all run on the
// thread that runs the dialog (the program's main thread); PostMessage may be called from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QIcon>
#include <QSize>

#include "platform/dialogs/dialog_template.h"

class QWidget;
class QDialog;
class QFont;
class QMenu;
class QString;
class CDialog;

// The header of a WM_NOTIFY notification.
struct NMHDR {
  QWidget* hwndFrom;
  int idFrom;
  int code;
};

class CDataExchange {
 public:
  CDataExchange(CDialog* dlg, bool save) : m_bSaveAndValidate(save), m_pDlgWnd(dlg) {}
  bool m_bSaveAndValidate;  // true: controls -> fields (read back); false: fields -> controls
  CDialog* m_pDlgWnd;
};

// Text of an edit control. A multi-line edit shows CR LF, CR CR LF, a lone CR and a lone LF each
// as one line break and gives its line breaks back as CR LF. Bytes are shown as UTF-8 where they
// are well-formed UTF-8 and otherwise each as its character in the Western code page of the
// programs' original platform (Windows-1252); text comes back as UTF-8.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// Checked state of a check box or a radio button, 0 or 1.
void DDX_Check(CDataExchange* pDX, int id, int& value);
void DDX_Check(CDataExchange* pDX, int id, std::atomic<int32_t>& value);
// Index of the selected button in the radio group that starts at idFirst; -1 when none is.
void DDX_Radio(CDataExchange* pDX, int idFirst, int& index);
// Trackbar position.
void DDX_Slider(CDataExchange* pDX, int id, int& value);
void DDX_Slider(CDataExchange* pDX, int id, std::atomic<int32_t>& value);

// Between the bytes of a text and what a multi-line edit shows, line breaks included; other
// controls take their text the same way, without the line breaks.
QString EditTextFromBytes(std::string_view bytes);
std::string BytesFromEditText(const QString& text);

// Dialog base units of a font: average character width (of A-Z a-z) and line height, in pixels.
QSize DialogBaseUnits(const QFont& font);
inline int DialogUnitsToPixelsX(int du, int baseX) { return (du * baseX + 2) / 4; }
inline int DialogUnitsToPixelsY(int du, int baseY) { return (du * baseY + 4) / 8; }
// The system's font for a template's font name ("Courier New" -> Liberation Mono,
// "MS Sans Serif" -> the desktop's sans font).
QFont DialogFont(const char* face, int pointSize);
// The same font, made smaller where the window it gives (cx by cy dialog units) would not fit in
// room, down to 6 points: a window of fixed size that reaches past the screen's edges hides controls.
QFont DialogFontWithin(const char* face, int pointSize, int cx, int cy, QSize room);

// Window icon of the program's icon resource; a null icon when it is not there.
QIcon AfxLoadIcon(int id);

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;

// The window's system menu. This system has no title-bar menu to extend, so its items are shown
// in the dialog's context menu (right click, the context-menu key, Shift+F10) and sent through
// OnSysCommand; F1 sends the first item appended to it.
class CMenu {
 public:
  BOOL AppendMenu(UINT flags, UINT id = 0, const char* text = nullptr);
  struct Item {
    UINT flags;
    UINT id;
    std::string text;
  };
  std::vector<Item> m_items;  // UI thread only
};

class CDialog {
 public:
  explicit CDialog(int templateId, QWidget* parent = nullptr);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Builds the window (once), runs OnInitDialog and the dialog's own event loop until EndDialog.
  INT_PTR DoModal();
  // Builds the window and shows it without a loop of its own (for the caller's loop, e.g. tests).
  BOOL Create();
  void EndDialog(int result);
  bool IsEnded() const { return m_ended; }
  int ModalResult() const { return m_result; }

  // Read back (true) or refresh (false) every binding of DoDataExchange, in its order.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  QWidget* GetDlgItem(int id) const;
  QDialog* GetSafeHwnd() const { return m_wnd; }
  const DialogTemplate& Template() const { return *m_template; }
  QSize BaseUnits() const { return m_baseUnits; }

  std::string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, std::string_view bytes);
  // Adds bytes at the end of an edit control without touching the rest of its text or the
  // user's selection; the view follows the end when it was showing the end.
  void AppendDlgItemText(int id, std::string_view bytes);
  // Replaces an edit control's text as SetDlgItemText does, except that a view showing the end
  // goes on showing the end.
  void ReplaceDlgItemText(int id, std::string_view bytes);

  CMenu* GetSystemMenu(BOOL bRevert);
  void SetIcon(const QIcon& icon, BOOL bBigIcon);

  // Queues the message for the dialog's thread and returns at once, from any thread. A message in
  // WM_USER..WM_USER+31 is coalesced: while one is queued and not yet handled, another post of the
  // same message adds nothing (the handler sees the state of the moment it runs).
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Posted messages queued and not yet handled (for tests and benchmarks).
  int PendingPosts() const { return m_pendingPosts.load(); }
  // Dispatches a message at once, on the dialog's thread.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // What a click of the button does: its BN_CLICKED entry, or OnOK / OnCancel for IDOK / IDCANCEL.
  void SendCommand(int id, int code = BN_CLICKED);
  void SendNotify(int id, int code);
  // While a trackbar's NM_RELEASEDCAPTURE is handled: TRUE when it ends one step of an arrow key
  // or of the mouse wheel, FALSE when it ends a drag, a click, a page or a jump to either end.
  BOOL TrackbarLineStep() const { return m_notifyLineStep; }
  // WM_ENDSESSION, sent to the main window only: with bEnding TRUE the process ends as soon as
  // this returns, from inside the dialog's loop (CWinApp::OnEndSession).
  virtual void OnEndSession(BOOL bEnding) {}

 protected:
  // The message map; entries are added in the derived constructor.
  void MapCommand(int code, int id, std::function<void()> handler);
  void MapNotify(int code, int id, std::function<void(NMHDR*, LRESULT*)> handler);
  void MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler);

  virtual void DoDataExchange(CDataExchange* pDX) {}
  // Refreshes the controls from the fields; returns TRUE so that the first control gets the focus.
  virtual BOOL OnInitDialog();
  // Enter outside a multi-line edit and a push button: read back, then end with IDOK.
  virtual void OnOK();
  // Esc: end with IDCANCEL.
  virtual void OnCancel();
  // WM_CLOSE (the close box, the system menu's Close): as Esc.
  virtual void OnClose();
  // System menu commands; SC_CLOSE sends WM_CLOSE, everything else is ignored.
  virtual void OnSysCommand(UINT nID, LPARAM lParam);

 private:
  friend class DialogWindow;
  void Build();
  void DispatchPosted(UINT message, WPARAM wParam, LPARAM lParam);
  void ShowSystemMenu(QMenu* into, bool popup);
  void KeyEnter();
  void FocusFirst();
  void NotifyLater(int id, int code);
  void SendSliderMove(int id, int code);

  const DialogTemplate* m_template;
  QWidget* m_parent;
  QDialog* m_wnd = nullptr;  // owned; deleted with the dialog
  QSize m_baseUnits;
  std::map<int, QWidget*> m_items;
  // Trackbars moved by key or wheel whose notification is not yet sent, each with whether the
  // move was one line step (an arrow key or a wheel turn).
  std::map<int, bool> m_sliderMoves;
  bool m_notifyLineStep = false;
  std::map<int, int> m_radioGroup;  // radio id -> id of its group's first button
  CMenu m_systemMenu;
  std::map<std::pair<int, int>, std::function<void()>> m_commands;
  std::map<std::pair<int, int>, std::function<void(NMHDR*, LRESULT*)>> m_notifies;
  std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_messages;
  bool m_built = false;
  bool m_ended = false;
  int m_result = 0;
  // Bit n: WM_USER + n is queued. Set by the posting thread, cleared by the dialog's thread.
  std::atomic<uint32_t> m_coalesced{0};
  // Posted and not yet handled: incremented by posting threads, decremented by the dialog's.
  std::atomic<int> m_pendingPosts{0};
};
