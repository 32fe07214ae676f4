#include "platform/dialogs/dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTextCursor>
#include <QTextDocument>

#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/dialogs/win_app.h"
#include "platform/text_encoding.h"

// ---- Controls --------------------------------------------------------------------------------

namespace {

// A dialog group box: the frame fills the rectangle and the title sits on its top line. Drawn
// here rather than through a style sheet, which would resolve the application's font (a second
// font to load before the window first shows) for a box that only ever uses the dialog's.
class DialogGroupBox final : public QGroupBox {
 public:
  DialogGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font());
    const int top = fm.height() / 2;
    p.setPen(palette().color(QPalette::Mid));
    p.setRenderHint(QPainter::Antialiasing);
    p.drawRoundedRect(QRectF(0.5, top + 0.5, width() - 1, height() - top - 1), 2, 2);
    if (title().isEmpty()) return;
    const QString text = fm.elidedText(title(), Qt::ElideRight, width() - 12);
    const QRect box(6, 0, fm.horizontalAdvance(text) + 6, fm.height());
    p.fillRect(box, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(box, Qt::AlignCenter | Qt::TextShowMnemonic, text);
  }
};

// A trackbar that knows whether a mouse button is held on it: a click that sets the position
// (the middle button) moves it before the drag that follows begins, and only its release ends it.
class DialogTrackbar final : public QSlider {
 public:
  explicit DialogTrackbar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
  bool MouseHeld() const { return m_held; }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    m_held = true;
    QSlider::mousePressEvent(e);
    // A button the slider does not take (the right one opens a menu, which takes the release).
    if (!e->isAccepted()) m_held = false;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QSlider::mouseReleaseEvent(e);
    m_held = false;
  }

 private:
  bool m_held = false;
};

}  // namespace

// ---- The window ----------------------------------------------------------------------------

class DialogWindow final : public QDialog {
 public:
  DialogWindow(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}

  // Every way the toolkit ends a dialog goes through the owner's handlers.
  void reject() override { m_owner->OnCancel(); }
  void accept() override { m_owner->OnOK(); }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (e->key() == Qt::Key_Escape && plain) {
      m_owner->OnCancel();
    } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && plain) {
      m_owner->KeyEnter();
    } else if (e->key() == Qt::Key_F1 && plain) {
      for (const CMenu::Item& item : m_owner->m_systemMenu.m_items)
        if (!(item.flags & MF_SEPARATOR)) {
          m_owner->OnSysCommand(item.id, 0);
          break;
        }
    } else {
      e->ignore();
      return;
    }
    e->accept();
  }
  void closeEvent(QCloseEvent* e) override {
    if (!m_owner->m_ended) m_owner->SendMessage(WM_CLOSE);
    if (m_owner->m_ended) e->accept(); else e->ignore();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    QMenu menu(this);
    m_owner->ShowSystemMenu(&menu, false);
    menu.exec(e->globalPos());
  }

 private:
  CDialog* m_owner;
};

// ---- Resources -------------------------------------------------------------------------------

namespace {
const ResourceTable* g_resources = nullptr;  // set once by the program before any dialog
}

void AfxSetResources(const ResourceTable* table) { g_resources = table; }

const DialogTemplate* AfxFindDialogTemplate(int id) {
  if (!g_resources) return nullptr;
  for (int i = 0; i < g_resources->dialogCount; ++i)
    if (g_resources->dialogs[i]->id == id) return g_resources->dialogs[i];
  return nullptr;
}

std::string AfxLoadString(int id) {
  if (!g_resources) return {};
  for (int i = 0; i < g_resources->stringCount; ++i)
    if (g_resources->strings[i].id == id) return g_resources->strings[i].text;
  return {};
}

namespace {

// A PNG of the program's own resources, decoded directly: Qt's image reader would first look
// through every image format plug-in installed, a cost paid before the window first shows.
QImage DecodePng(const QByteArray& bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.constData(), static_cast<size_t>(bytes.size()))) return {};
  // Bytes B, G, R, A: the toolkit's 32-bit ARGB on a little-endian machine.
  png.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  if (png.width == 0 || png.height == 0 || png.width > 1024 || png.height > 1024) {
    png_image_free(&png);
    return {};
  }
  QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_ARGB32);
  if (image.isNull() ||
      !png_image_finish_read(&png, nullptr, image.bits(), static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
    png_image_free(&png);
    return {};
  }
  return image;
}

}  // namespace

QIcon AfxLoadIcon(int id) {
  QIcon icon;
  if (!g_resources || !g_resources->iconPattern || id != g_resources->iconId) return icon;
  // The sizes a title bar, task bar and about box use: the window hands every size to the X
  // server before it is shown.
  for (int size : {16, 24, 32, 48, 64}) {
    QFile file(QString::asprintf(g_resources->iconPattern, size));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QImage image = DecodePng(file.readAll());
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// ---- Text and units ---------------------------------------------------------------------------

namespace {

// Control text from its bytes: each well-formed UTF-8 sequence is its character, every other byte
// the Western code page's. With line_breaks, CR LF, CR CR LF and a lone CR each become one LF.
QString TextFromBytes(std::string_view bytes, bool line_breaks) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  size_t run = 0;  // start of the plain ASCII bytes not yet added
  const auto flush = [&](size_t end) {
    if (end > run) out.append(QLatin1StringView(bytes.data() + run, static_cast<qsizetype>(end - run)));
  };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80 && !(c == '\r' && line_breaks)) {
      ++i;
      continue;
    }
    flush(i);
    if (c == '\r') {
      if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') i += 2;
      else if (i + 1 < bytes.size() && bytes[i + 1] == '\n') i += 1;
      out.append(QLatin1Char('\n'));
      ++i;
    } else if (char32_t code; const size_t n = velmora::Utf8SequenceAt(bytes, i, &code)) {
      if (QChar::requiresSurrogates(code)) {
        out.append(QChar(QChar::highSurrogate(code)));
        out.append(QChar(QChar::lowSurrogate(code)));
      } else {
        out.append(QChar(char16_t(code)));
      }
      i += n;
    } else {
      out.append(QChar(char16_t(velmora::WesternCharacter(c))));
      ++i;
    }
    run = i;
  }
  flush(bytes.size());
  return out;
}

std::string BytesFromText(const QString& text, bool line_breaks) {
  const QByteArray utf8 = text.toUtf8();
  std::string out;
  out.reserve(static_cast<size_t>(utf8.size()) + (line_breaks ? 64 : 0));
  for (char c : utf8) {
    if (c == '\n' && line_breaks) out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

QString ControlTextFromBytes(std::string_view bytes) { return TextFromBytes(bytes, false); }

std::string BytesFromControlText(const QString& text) { return BytesFromText(text, false); }

}  // namespace

QString EditTextFromBytes(std::string_view bytes) { return TextFromBytes(bytes, true); }

std::string BytesFromEditText(const QString& text) { return BytesFromText(text, true); }

static QString AverageSample() {
  return QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

QSize DialogBaseUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const int width = fm.horizontalAdvance(AverageSample());
  return QSize((width / 26 + 1) / 2, fm.height());
}

// Unrounded, as text is laid out: a fixed-pitch font's advance is often a fraction of a pixel.
static qreal AverageCharWidth(const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(AverageSample()) / 52;
}

QFont DialogFont(const char* face, int pointSize) {
  QFont font;
  if (face && !std::strcmp(face, "Courier New")) {
    font = QFont(QStringLiteral("Liberation Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
  } else if (!face || !std::strcmp(face, "MS Sans Serif") || !std::strcmp(face, "MS Shell Dlg")) {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  } else {
    font = QFont(QString::fromLatin1(face));
  }
  font.setPointSize(pointSize > 0 ? pointSize : 8);
  return font;
}

QFont DialogFontWithin(const char* face, int pointSize, int cx, int cy, QSize room) {
  QFont font = DialogFont(face, pointSize);
  const auto fits = [&](const QFont& f) {
    const QSize units = DialogBaseUnits(f);
    return DialogUnitsToPixelsX(cx, units.width()) <= room.width() &&
           DialogUnitsToPixelsY(cy, units.height()) <= room.height();
  };
  if (room.isEmpty() || fits(font)) return font;
  constexpr qreal kSmallest = 6;
  for (qreal size = font.pointSizeF() - 0.5; size >= kSmallest; size -= 0.5) {
    font.setPointSizeF(size);
    if (fits(font)) return font;
  }
  font.setPointSizeF(kSmallest);
  return font;
}

// ---- CMenu -------------------------------------------------------------------------------------

BOOL CMenu::AppendMenu(UINT flags, UINT id, const char* text) {
  m_items.push_back({flags, id, text ? text : ""});
  return TRUE;
}

// ---- CDialog -----------------------------------------------------------------------------------

CDialog::CDialog(int templateId, QWidget* parent)
    : m_template(AfxFindDialogTemplate(templateId)), m_parent(parent) {
  static const DialogTemplate kEmpty{0, "", 100, 50, "MS Sans Serif", 8, WS_CAPTION | WS_SYSMENU, {}};
  if (!m_template) m_template = &kEmpty;
  m_wnd = new DialogWindow(this, parent);
}

CDialog::~CDialog() {
  // The window goes first, so that no queued message reaches a half-destroyed dialog.
  delete m_wnd;
  m_wnd = nullptr;
}

void CDialog::Build() {
  if (m_built) return;
  m_built = true;
  const DialogTemplate& t = *m_template;
  QDialog* w = m_wnd;
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (t.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (t.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  w->setWindowFlags(flags);
  w->setWindowTitle(QString::fromLatin1(t.caption));
  // Room for the window on the screen it opens on, less its frame and title bar.
  QSize room;
  if (const QScreen* screen = m_parent ? m_parent->screen() : QGuiApplication::primaryScreen())
    room = screen->availableGeometry().size() - QSize(16, 48);
  const QFont font = DialogFontWithin(t.fontFace, t.pointSize, t.cx, t.cy, room);
  w->setFont(font);
  const bool shrunk = font.pointSizeF() < (t.pointSize > 0 ? t.pointSize : 8);
  m_baseUnits = DialogBaseUnits(font);
  const int bx = m_baseUnits.width(), by = m_baseUnits.height();
  auto px = [bx](int du) { return DialogUnitsToPixelsX(du, bx); };
  auto py = [by](int du) { return DialogUnitsToPixelsY(du, by); };
  w->setFixedSize(px(t.cx), py(t.cy));
  // Alt+Space opens the window's menu whatever has the focus: as a shortcut it comes before the
  // focused control, which would take the Space as a press of its own (a button, a radio button,
  // a check box) or type it (the pane). A window without the menu takes it too, and does nothing.
  auto* windowMenu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), w);
  QObject::connect(windowMenu, &QShortcut::activated, w, [this, w, menu = (t.style & WS_SYSMENU) != 0] {
    if (!menu) return;
    QMenu popup(w);
    ShowSystemMenu(&popup, false);
    popup.exec(w->mapToGlobal(QPoint(0, 0)));
  });

  QButtonGroup* group = nullptr;
  int groupFirst = 0;
  QLabel* label = nullptr;  // the control just built, when it was a label
  for (const DialogControl& c : t.controls) {
    const QString caption = c.caption ? QString::fromLatin1(c.caption) : QString();
    QWidget* item = nullptr;
    if (c.kind != ControlKind::AutoRadio) group = nullptr;
    switch (c.kind) {
      case ControlKind::Edit:
        if (c.style & ES_MULTILINE) {
          // A new edit lays out its empty document once in the application's font before it takes
          // the dialog's; with the dialog's font in its place meanwhile, the window shows without
          // loading a font that nothing in it uses.
          const QFont appFont = QApplication::font();
          QApplication::setFont(font);
          auto* e = new QPlainTextEdit(w);
          QApplication::setFont(appFont);
          e->setLineWrapMode((c.style & (WS_HSCROLL | ES_AUTOHSCROLL)) ? QPlainTextEdit::NoWrap
                                                                       : QPlainTextEdit::WidgetWidth);
          e->setVerticalScrollBarPolicy((c.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
          e->setHorizontalScrollBarPolicy((c.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
          e->setReadOnly(c.style & ES_READONLY);
          e->setTabChangesFocus(true);
          // An edit control's tabs stop every 32 dialog units, 8 average characters: 8 columns in
          // the fixed-pitch pane, where script text lines up. Qt's default is 80 pixels.
          e->setTabStopDistance(8 * AverageCharWidth(font));
          // Text arrives from the program in large amounts over hours; an undo history would grow with it.
          e->setUndoRedoEnabled(false);
          if (!(c.style & WS_BORDER)) e->setFrameShape(QFrame::NoFrame);
          e->setContextMenuPolicy(Qt::CustomContextMenu);
          QObject::connect(e, &QWidget::customContextMenuRequested, e, [this, e](const QPoint& pos) {
            std::unique_ptr<QMenu> menu(e->createStandardContextMenu());
            ShowSystemMenu(menu.get(), true);
            menu->exec(e->viewport()->mapToGlobal(pos));
          });
          item = e;
        } else {
          auto* e = new QLineEdit(w);
          e->setReadOnly(c.style & ES_READONLY);
          e->setFrame(c.style & WS_BORDER);
          item = e;
        }
        break;
      case ControlKind::PushButton:
      case ControlKind::DefPushButton: {
        auto* b = new QPushButton(caption, w);
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::DefPushButton);
        const int id = c.id;
        QObject::connect(b, &QPushButton::clicked, w, [this, id] { SendCommand(id); });
        item = b;
        break;
      }
      case ControlKind::GroupBox:
        item = new DialogGroupBox(caption, w);
        item->setAttribute(Qt::WA_TransparentForMouseEvents);
        break;
      case ControlKind::AutoRadio: {
        auto* r = new QRadioButton(caption, w);
        if (!group || (c.style & WS_GROUP)) {
          group = new QButtonGroup(w);
          group->setExclusive(true);
          groupFirst = c.id;
        }
        group->addButton(r, c.id);
        m_radioGroup[c.id] = groupFirst;
        const int id = c.id;
        QObject::connect(r, &QRadioButton::clicked, w, [this, id] { SendCommand(id); });
        item = r;
        break;
      }
      case ControlKind::AutoCheck: {
        auto* b = new QCheckBox(caption, w);
        const int id = c.id;
        QObject::connect(b, &QCheckBox::clicked, w, [this, id] { SendCommand(id); });
        item = b;
        break;
      }
      case ControlKind::Label:
        item = new QLabel(caption, w);
        break;
      case ControlKind::Trackbar: {
        auto* s = new DialogTrackbar(w);
        s->setRange(0, 100);
        s->setSingleStep(1);
        s->setPageStep(20);  // a trackbar's page is a fifth of its range
        s->setTickPosition((c.style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBelow);
        s->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        const int id = c.id;
        QObject::connect(s, &QSlider::sliderReleased, w, [this, id] { SendNotify(id, NM_RELEASEDCAPTURE); });
        // Keyboard, wheel and page clicks end as a mouse release does. The action comes just before
        // the position changes, so the notification goes out with the change that follows it (or,
        // when the position could not move, from the queue).
        QObject::connect(s, &QSlider::actionTriggered, w, [this, s, id](int action) {
          if (s->isSliderDown()) return;
          const bool move = action == QAbstractSlider::SliderMove;
          // A click that sets the position goes on as a drag, and its release notifies.
          if (move && s->MouseHeld()) return;
          // A move with no button held is the wheel's.
          m_sliderMoves[id] = move || action == QAbstractSlider::SliderSingleStepAdd ||
                              action == QAbstractSlider::SliderSingleStepSub;
          NotifyLater(id, NM_RELEASEDCAPTURE);
        });
        QObject::connect(s, &QSlider::valueChanged, w, [this, id](int) { SendSliderMove(id, NM_RELEASEDCAPTURE); });
        item = s;
        break;
      }
      case ControlKind::Icon: {
        auto* l = new QLabel(w);
        const int iconId = c.caption ? std::atoi(c.caption) : 0;
        const QIcon icon = AfxLoadIcon(iconId);
        const int size = 32;
        if (!icon.isNull()) l->setPixmap(icon.pixmap(size, size));
        l->setGeometry(px(c.x), py(c.y), size, size);
        item = l;
        break;
      }
    }
    if (c.kind != ControlKind::Icon) item->setGeometry(px(c.x), py(c.y), px(c.cx), py(c.cy));
    // The style draws a radio or check mark at one size whatever the font, so in a dialog made
    // smaller to fit the screen the caption beside it would lose its last letters (the digits of
    // "Chords#1", "Chords#2"...): the box grows to the caption, as far as the window's edge.
    if (shrunk && (c.kind == ControlKind::AutoRadio || c.kind == ControlKind::AutoCheck)) {
      const int needed = std::min(item->sizeHint().width(), px(t.cx) - item->x());
      if (needed > item->width()) item->resize(needed, item->height());
    }
    if (c.kind == ControlKind::Edit || c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton ||
        c.kind == ControlKind::AutoCheck)
      item->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    if (c.id != IDC_STATIC) m_items[c.id] = item;
    // As where these templates come from, a label names the control after it that has no caption
    // of its own, so that a screen reader says "Tempo, slider"; the toolkit takes it from the buddy.
    if (label && (c.kind == ControlKind::Edit || c.kind == ControlKind::Trackbar)) label->setBuddy(item);
    label = c.kind == ControlKind::Label ? static_cast<QLabel*>(item) : nullptr;
  }
}

BOOL CDialog::Create() {
  Build();
  m_ended = false;
  const BOOL focus = OnInitDialog();
  if (m_ended) return FALSE;
  m_wnd->show();
  if (focus) FocusFirst();
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  Build();
  m_ended = false;
  m_result = IDCANCEL;
  const BOOL focus = OnInitDialog();
  if (m_ended) return m_result;
  m_wnd->setModal(true);
  m_wnd->show();
  if (focus) FocusFirst();
  const CWinApp* app = AfxGetApp();
  const bool mainWindow = app && app->m_pMainWnd == this;
  if (mainWindow) AfxSetMainLoopRunning(true);
  if (!m_ended) m_wnd->exec();
  if (mainWindow) AfxSetMainLoopRunning(false);
  return m_result;
}

void CDialog::FocusFirst() {
  for (const DialogControl& c : m_template->controls)
    if ((c.style & WS_TABSTOP) && m_items.count(c.id)) {
      m_items[c.id]->setFocus();
      return;
    }
}

void CDialog::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  if (m_wnd) m_wnd->done(result);
}

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save != FALSE);
  DoDataExchange(&dx);
  return TRUE;
}

QWidget* CDialog::GetDlgItem(int id) const {
  auto it = m_items.find(id);
  return it == m_items.end() ? nullptr : it->second;
}

std::string CDialog::GetDlgItemText(int id) const {
  QWidget* w = GetDlgItem(id);
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return BytesFromEditText(e->toPlainText());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return BytesFromControlText(e->text());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return BytesFromControlText(b->text());
  if (auto* l = qobject_cast<QLabel*>(w)) return BytesFromControlText(l->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return BytesFromControlText(g->title());
  return {};
}

void CDialog::SetDlgItemText(int id, std::string_view bytes) {
  QWidget* w = GetDlgItem(id);
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
    e->setPlainText(EditTextFromBytes(bytes));
    return;
  }
  const QString text = ControlTextFromBytes(bytes);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
}

// Changes an edit control's text; a view that showed the end goes on showing it.
template <typename Change>
static void KeepingTheEnd(QPlainTextEdit* e, Change change) {
  QScrollBar* bar = e->verticalScrollBar();
  const bool followEnd = bar->value() >= bar->maximum();
  change();
  if (followEnd) bar->setValue(bar->maximum());
}

void CDialog::AppendDlgItemText(int id, std::string_view bytes) {
  auto* e = qobject_cast<QPlainTextEdit*>(GetDlgItem(id));
  if (!e) {
    SetDlgItemText(id, GetDlgItemText(id) + std::string(bytes));
    return;
  }
  if (bytes.empty()) return;
  KeepingTheEnd(e, [&] {
    QTextCursor cursor(e->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(EditTextFromBytes(bytes));
  });
}

void CDialog::ReplaceDlgItemText(int id, std::string_view bytes) {
  auto* e = qobject_cast<QPlainTextEdit*>(GetDlgItem(id));
  if (!e) {
    SetDlgItemText(id, bytes);
    return;
  }
  KeepingTheEnd(e, [&] { e->setPlainText(EditTextFromBytes(bytes)); });
}

CMenu* CDialog::GetSystemMenu(BOOL bRevert) {
  if (bRevert) m_systemMenu.m_items.clear();
  return (m_template->style & WS_SYSMENU) ? &m_systemMenu : nullptr;
}

void CDialog::ShowSystemMenu(QMenu* into, bool afterOthers) {
  if (afterOthers) into->addSeparator();
  // Beside an edit's commands the letter C is Copy's.
  QAction* close = into->addAction(afterOthers ? QStringLiteral("C&lose") : QStringLiteral("&Close"));
  close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  QObject::connect(close, &QAction::triggered, m_wnd, [this] { OnSysCommand(SC_CLOSE, 0); });
  bool first = true;
  for (const CMenu::Item& item : m_systemMenu.m_items) {
    if (item.flags & MF_SEPARATOR) {
      into->addSeparator();
      continue;
    }
    QAction* a = into->addAction(QString::fromLatin1(item.text.c_str()));
    if (first) a->setShortcut(QKeySequence(Qt::Key_F1));
    first = false;
    const UINT id = item.id;
    QObject::connect(a, &QAction::triggered, m_wnd, [this, id] { OnSysCommand(id, 0); });
  }
}

void CDialog::SetIcon(const QIcon& icon, BOOL bBigIcon) {
  // One window icon serves both sizes here; the toolkit picks the pixmap for each use.
  if (m_wnd && (bBigIcon || m_wnd->windowIcon().isNull())) m_wnd->setWindowIcon(icon);
}

BOOL CDialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_wnd) return FALSE;
  if (message >= WM_USER && message < WM_USER + 32) {
    const uint32_t bit = 1u << (message - WM_USER);
    if (m_coalesced.fetch_or(bit, std::memory_order_acq_rel) & bit) return TRUE;
  }
  m_pendingPosts.fetch_add(1, std::memory_order_relaxed);
  QMetaObject::invokeMethod(
      m_wnd, [this, message, wParam, lParam] { DispatchPosted(message, wParam, lParam); }, Qt::QueuedConnection);
  return TRUE;
}

void CDialog::DispatchPosted(UINT message, WPARAM wParam, LPARAM lParam) {
  m_pendingPosts.fetch_sub(1, std::memory_order_relaxed);
  // Cleared before the handler runs: a post made while it runs queues a fresh one.
  if (message >= WM_USER && message < WM_USER + 32)
    m_coalesced.fetch_and(~(1u << (message - WM_USER)), std::memory_order_acq_rel);
  SendMessage(message, wParam, lParam);
}

LRESULT CDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_COMMAND:
      SendCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF));
      return 0;
    default:
      break;
  }
  auto it = m_messages.find(message);
  return it == m_messages.end() ? 0 : it->second(wParam, lParam);
}

void CDialog::SendCommand(int id, int code) {
  auto it = m_commands.find({code, id});
  if (it != m_commands.end()) {
    it->second();
    return;
  }
  if (code != BN_CLICKED) return;
  if (id == IDOK) OnOK();
  else if (id == IDCANCEL) OnCancel();
}

void CDialog::SendNotify(int id, int code) {
  auto it = m_notifies.find({code, id});
  if (it == m_notifies.end()) return;
  NMHDR header{GetDlgItem(id), id, code};
  LRESULT result = 0;
  it->second(&header, &result);
}

void CDialog::SendSliderMove(int id, int code) {
  const auto it = m_sliderMoves.find(id);
  if (it == m_sliderMoves.end()) return;
  m_notifyLineStep = it->second;
  m_sliderMoves.erase(it);
  SendNotify(id, code);
  m_notifyLineStep = false;
}

void CDialog::NotifyLater(int id, int code) {
  QMetaObject::invokeMethod(m_wnd, [this, id, code] { SendSliderMove(id, code); }, Qt::QueuedConnection);
}

void CDialog::KeyEnter() {
  // Enter on a push button presses it; elsewhere it presses the default button, or ends the
  // dialog as OK does when there is none.
  if (auto* b = qobject_cast<QPushButton*>(m_wnd->focusWidget())) {
    if (b->window() == m_wnd) {
      b->click();
      return;
    }
  }
  for (const DialogControl& c : m_template->controls)
    if (c.kind == ControlKind::DefPushButton) {
      if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(c.id))) {
        b->click();
        return;
      }
      SendCommand(c.id);
      return;
    }
  OnOK();
}

void CDialog::MapCommand(int code, int id, std::function<void()> handler) {
  m_commands[{code, id}] = std::move(handler);
}
void CDialog::MapNotify(int code, int id, std::function<void(NMHDR*, LRESULT*)> handler) {
  m_notifies[{code, id}] = std::move(handler);
}
void CDialog::MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler) {
  m_messages[message] = std::move(handler);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnClose() { OnCancel(); }

void CDialog::OnSysCommand(UINT nID, LPARAM) {
  if ((nID & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
}

// ---- Data exchange ------------------------------------------------------------------------------

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
  if (pDX->m_bSaveAndValidate) value = pDX->m_pDlgWnd->GetDlgItemText(id);
  else pDX->m_pDlgWnd->SetDlgItemText(id, value);
}

namespace {

void SetChecked(QAbstractButton* b, bool on) {
  if (b->isChecked() == on) return;
  QButtonGroup* group = b->group();
  // An exclusive group keeps one button on; clearing the last one needs the group opened briefly.
  if (!on && group && group->exclusive()) {
    group->setExclusive(false);
    b->setChecked(false);
    group->setExclusive(true);
  } else {
    b->setChecked(on);
  }
}

}  // namespace

void DDX_Check(CDataExchange* pDX, int id, int& value) {
  auto* b = qobject_cast<QAbstractButton*>(pDX->m_pDlgWnd->GetDlgItem(id));
  if (!b) return;
  if (pDX->m_bSaveAndValidate) value = b->isChecked() ? 1 : 0;
  else SetChecked(b, value != 0);
}

void DDX_Check(CDataExchange* pDX, int id, std::atomic<int32_t>& value) {
  int v = value.load(std::memory_order_relaxed);
  DDX_Check(pDX, id, v);
  if (pDX->m_bSaveAndValidate) value.store(v, std::memory_order_relaxed);
}

void DDX_Radio(CDataExchange* pDX, int idFirst, int& index) {
  auto* first = qobject_cast<QAbstractButton*>(pDX->m_pDlgWnd->GetDlgItem(idFirst));
  if (!first || !first->group()) return;
  const QList<QAbstractButton*> buttons = first->group()->buttons();
  if (pDX->m_bSaveAndValidate) {
    index = -1;
    for (int i = 0; i < buttons.size(); ++i)
      if (buttons[i]->isChecked()) index = i;
  } else {
    for (int i = 0; i < buttons.size(); ++i) SetChecked(buttons[i], i == index);
  }
}

void DDX_Slider(CDataExchange* pDX, int id, int& value) {
  auto* s = qobject_cast<QSlider*>(pDX->m_pDlgWnd->GetDlgItem(id));
  if (!s) return;
  if (pDX->m_bSaveAndValidate) value = s->value();
  // A thumb the user holds stays where the pointer put it, as under the mouse it would; its
  // release stores it. Set here, it would jump back and the release would store the old value.
  else if (!s->isSliderDown()) s->setValue(value);
}

void DDX_Slider(CDataExchange* pDX, int id, std::atomic<int32_t>& value) {
  int v = value.load(std::memory_order_relaxed);
  DDX_Slider(pDX, id, v);
  if (pDX->m_bSaveAndValidate) value.store(v, std::memory_order_relaxed);
}
