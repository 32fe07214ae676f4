// The dialog framework layer: dialog units, data exchange both ways, posted messages from other
// threads, the keys that end a dialog, trackbar notifications, the file dialog's filter and hook.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QFontInfo>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QAction>
#include <QCheckBox>
#include <QSlider>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>
#include <random>
#include <thread>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/dialogs/win_thread.h"
#include "tests/dialogs/qt_test_app.h"
#include "tests/helpers/temp_dir.h"

namespace {

const DialogTemplate kTestDialog{
    500, "Test", 200, 120, "Courier New", 10, WS_POPUP | WS_CAPTION | WS_SYSMENU,
    {
        {ControlKind::Edit, 10, nullptr, 5, 5, 100, 60, ES_MULTILINE | WS_VSCROLL | WS_HSCROLL | ES_WANTRETURN | WS_TABSTOP | WS_BORDER},
        {ControlKind::PushButton, 11, "Go", 120, 5, 50, 14, WS_TABSTOP},
        {ControlKind::AutoRadio, 12, "A", 120, 25, 40, 10, WS_GROUP},
        {ControlKind::AutoRadio, 13, "B", 120, 37, 40, 10, 0},
        {ControlKind::AutoRadio, 14, "C", 120, 49, 40, 10, 0},
        {ControlKind::AutoCheck, 15, "Opt", 120, 61, 40, 10, WS_TABSTOP},
        {ControlKind::Trackbar, 16, nullptr, 5, 80, 80, 12, TBS_NOTICKS | WS_TABSTOP},
        {ControlKind::Label, IDC_STATIC, "Label", 100, 80, 40, 8, 0},
    }};

const DialogTemplate kDefaultButtonDialog{
    501, "With default", 120, 60, "MS Sans Serif", 8, WS_POPUP | WS_CAPTION | WS_SYSMENU,
    {
        {ControlKind::DefPushButton, 20, "Rand", 5, 5, 50, 14, WS_TABSTOP},
        {ControlKind::AutoCheck, 21, "Opt", 5, 25, 40, 10, WS_TABSTOP},
    }};

// A window without a system menu (no close box, no window menu).
const DialogTemplate kNoSystemMenuDialog{
    502, "No menu", 200, 120, "Courier New", 10, WS_POPUP | WS_CAPTION,
    {
        {ControlKind::Edit, 10, nullptr, 5, 5, 100, 60, ES_MULTILINE | WS_VSCROLL | ES_WANTRETURN | WS_TABSTOP | WS_BORDER},
        {ControlKind::PushButton, 11, "Go", 120, 5, 50, 14, WS_TABSTOP},
        {ControlKind::AutoRadio, 12, "A", 120, 25, 40, 10, WS_GROUP},
        {ControlKind::AutoRadio, 13, "B", 120, 37, 40, 10, 0},
        {ControlKind::AutoCheck, 15, "Opt", 120, 61, 40, 10, WS_TABSTOP},
        {ControlKind::Trackbar, 16, nullptr, 5, 80, 80, 12, TBS_NOTICKS | WS_TABSTOP},
    }};

const DialogTemplate* const kDialogs[] = {&kTestDialog, &kDefaultButtonDialog, &kNoSystemMenuDialog};
const StringResource kStrings[] = {{101, "&About Test..."}};
const ResourceTable kResources{kDialogs, 3, kStrings, 1, 128, nullptr};

class TestDlg : public CDialog {
 public:
  explicit TestDlg(int id = 500) : CDialog(id) {
    MapCommand(BN_CLICKED, 11, [this] { ++goClicks; });
    MapCommand(BN_CLICKED, 20, [this] { ++randClicks; });
    MapNotify(NM_RELEASEDCAPTURE, 16, [this](NMHDR*, LRESULT* r) {
      UpdateData(TRUE);
      ++releases;
      *r = 0;
    });
    MapMessage(WM_USER, [this](WPARAM, LPARAM) {
      ++refreshes;
      return LRESULT{0};
    });
  }
  void DoDataExchange(CDataExchange* pDX) override {
    order.push_back(pDX->m_bSaveAndValidate ? 'S' : 'L');
    DDX_Text(pDX, 10, text);
    DDX_Check(pDX, 12, a);
    DDX_Check(pDX, 13, b);
    DDX_Radio(pDX, 12, radio);
    DDX_Check(pDX, 15, opt);
    DDX_Slider(pDX, 16, pos);
  }
  void OnOK() override { ++oks; CDialog::OnOK(); }
  void OnCancel() override { ++cancels; CDialog::OnCancel(); }
  void OnClose() override { ++closes; CDialog::OnClose(); }
  void OnSysCommand(UINT id, LPARAM l) override {
    sysCommands.push_back(id);
    CDialog::OnSysCommand(id, l);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    if (CMenu* m = GetSystemMenu(FALSE)) {
      m->AppendMenu(MF_SEPARATOR);
      m->AppendMenu(MF_STRING, 16, AfxLoadString(101).c_str());
    }
    return TRUE;
  }

  std::string text;
  int a = 0, b = 0, radio = -1, opt = 0, pos = 0;
  std::atomic<int32_t> atomicPos{0};
  int goClicks = 0, randClicks = 0, releases = 0, oks = 0, cancels = 0, closes = 0;
  std::atomic<int> refreshes{0};
  std::vector<UINT> sysCommands;
  std::string order;
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    AfxSetResources(&kResources);
  }
};

TEST(DialogUnits, ConvertWithBaseUnits) {
  struct Case {
    const char* name;
    int du, base;
    bool vertical;
    int px;
  } cases[] = {
      {"width 433 at 8", 433, 8, false, 866},  {"height 302 at 16", 302, 16, true, 604},
      {"width 235 at 6", 235, 6, false, 353},  {"height 55 at 13", 55, 13, true, 89},
      {"x 7 at 7", 7, 7, false, 12},           {"zero", 0, 9, true, 0},
  };
  for (const Case& c : cases) {
    const int got = c.vertical ? DialogUnitsToPixelsY(c.du, c.base) : DialogUnitsToPixelsX(c.du, c.base);
    EXPECT_EQ(got, c.px) << c.name;
  }
}

// Where the template's window is larger than the room on the screen, the font shrinks until it fits.
TEST_F(Dialogs, FontShrinksToFitTheRoom) {
  struct Case {
    const char* name;
    QSize room;
    bool unchanged;  // the template's own 10 points
  } cases[] = {
      {"a desktop's screen", QSize(1264, 976), true},
      {"800x600 less the frame", QSize(784, 552), false},
      {"640x480 less the frame", QSize(624, 432), false},
      {"no screen known", QSize(), true},
  };
  for (const Case& c : cases) {
    const QFont font = DialogFontWithin("Courier New", 10, 433, 302, c.room);
    const QSize units = DialogBaseUnits(font);
    if (c.unchanged) {
      EXPECT_EQ(font.pointSizeF(), 10.0) << c.name;
      continue;
    }
    EXPECT_LT(font.pointSizeF(), 10.0) << c.name;
    EXPECT_GE(font.pointSizeF(), 6.0) << c.name;
    EXPECT_LE(DialogUnitsToPixelsX(433, units.width()), c.room.width()) << c.name;
    EXPECT_LE(DialogUnitsToPixelsY(302, units.height()), c.room.height()) << c.name;
    // No larger than it needs to be: half a point more would not fit.
    QFont larger = font;
    larger.setPointSizeF(font.pointSizeF() + 0.5);
    const QSize big = DialogBaseUnits(larger);
    EXPECT_TRUE(DialogUnitsToPixelsX(433, big.width()) > c.room.width() ||
                DialogUnitsToPixelsY(302, big.height()) > c.room.height())
        << c.name;
  }
  // A room too small for any legible text gets the smallest font, 6 points.
  EXPECT_EQ(DialogFontWithin("Courier New", 10, 433, 302, QSize(100, 80)).pointSizeF(), 6.0);
}

TEST_F(Dialogs, BuiltWindowFollowsTemplateAndFont) {
  TestDlg dlg;
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(QFontInfo(dlg.GetSafeHwnd()->font()).family(), QStringLiteral("Liberation Mono"));
  const QSize base = dlg.BaseUnits();
  EXPECT_GT(base.width(), 3);
  EXPECT_GT(base.height(), 8);
  EXPECT_EQ(dlg.GetSafeHwnd()->width(), DialogUnitsToPixelsX(200, base.width()));
  EXPECT_EQ(dlg.GetSafeHwnd()->height(), DialogUnitsToPixelsY(120, base.height()));
  const QRect slider = dlg.GetDlgItem(16)->geometry();
  EXPECT_EQ(slider, QRect(DialogUnitsToPixelsX(5, base.width()), DialogUnitsToPixelsY(80, base.height()),
                          DialogUnitsToPixelsX(80, base.width()), DialogUnitsToPixelsY(12, base.height())));
  EXPECT_EQ(dlg.order, "L");  // OnInitDialog refreshed the controls once
  dlg.EndDialog(IDCANCEL);
}

// The icon's PNGs are read with a decoder of their own; the toolkit's PNG writer and reader are
// the reference. Translucent edges and every channel differing show a swapped channel order.
TEST(Icons, EachSizeReadAsTheToolkitReadsIt) {
  TestApplication();
  test::TempDir dir;
  const std::vector<int> sizes = {16, 24, 32, 48, 64};
  std::vector<QImage> written;
  for (int size : sizes) {
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        image.setPixel(x, y, qRgba(10 + 3 * x, 200 - 2 * y, (x * y) & 0xFF, x == 0 ? 0 : x < 4 ? 128 : 255));
    ASSERT_TRUE(image.save(QString::fromStdString(dir.path() + "/icon-" + std::to_string(size) + ".png"), "png"));
    written.push_back(QImage(QString::fromStdString(dir.path() + "/icon-" + std::to_string(size) + ".png")));
  }
  // A damaged file and a missing one cost only their own sizes.
  {
    QFile f(QString::fromStdString(dir.path() + "/icon-24.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray bytes = f.readAll();
    f.resize(0);
    f.write(bytes.left(bytes.size() / 2));
  }
  std::remove((dir.path() + "/icon-48.png").c_str());
  const std::string pattern = dir.path() + "/icon-%d.png";
  const ResourceTable table{kDialogs, 2, kStrings, 1, 128, pattern.c_str()};
  AfxSetResources(&table);
  const QIcon icon = AfxLoadIcon(128);
  AfxSetResources(&kResources);
  QList<QSize> expected{{16, 16}, {32, 32}, {64, 64}};
  EXPECT_EQ(icon.availableSizes(), expected);
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 24 || sizes[i] == 48) continue;
    const QImage got = icon.pixmap(sizes[i], sizes[i]).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage want = written[i].convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(got.size(), want.size()) << sizes[i];
    int differ = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x)
        if (want.pixel(x, y) != got.pixel(x, y) && qAlpha(want.pixel(x, y)) == 255) ++differ;
    EXPECT_EQ(differ, 0) << "opaque pixels that differ at size " << sizes[i];
    EXPECT_EQ(qAlpha(got.pixel(0, 0)), 0) << sizes[i];
    EXPECT_NEAR(qAlpha(got.pixel(2, 2)), 128, 1) << sizes[i];
  }
  EXPECT_TRUE(AfxLoadIcon(129).isNull()) << "another icon id";
}

// Building a window with a multi-line edit lends the application the dialog's font for a moment;
// the application's own font, and whether widgets follow it, must come back unchanged.
TEST_F(Dialogs, ApplicationFontSurvivesBuildingAnEdit) {
  const QFont before = QApplication::font();
  TestDlg dlg;
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(QApplication::font(), before);
  EXPECT_EQ(QFontInfo(dlg.GetDlgItem(10)->font()).family(), QStringLiteral("Liberation Mono"));
  QWidget plain;
  EXPECT_EQ(plain.font(), before);
  dlg.EndDialog(IDCANCEL);
}

TEST_F(Dialogs, DataExchangeBothWays) {
  TestDlg dlg;
  dlg.text = "one\r\ntwo";
  dlg.pos = 42;
  dlg.opt = 1;
  ASSERT_TRUE(dlg.Create());
  auto* edit = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(10));
  auto* slider = qobject_cast<QSlider*>(dlg.GetDlgItem(16));
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("one\ntwo"));
  EXPECT_EQ(slider->value(), 42);
  EXPECT_TRUE(qobject_cast<QCheckBox*>(dlg.GetDlgItem(15))->isChecked());
  for (int id : {12, 13, 14}) EXPECT_FALSE(qobject_cast<QRadioButton*>(dlg.GetDlgItem(id))->isChecked()) << id;

  // Controls to fields.
  edit->setPlainText(QStringLiteral("typed\nhere"));
  slider->setValue(77);
  qobject_cast<QRadioButton*>(dlg.GetDlgItem(13))->click();
  qobject_cast<QCheckBox*>(dlg.GetDlgItem(15))->setChecked(false);
  dlg.UpdateData(TRUE);
  EXPECT_EQ(dlg.text, "typed\r\nhere");
  EXPECT_EQ(dlg.pos, 77);
  EXPECT_EQ(dlg.a, 0);
  EXPECT_EQ(dlg.b, 1);
  EXPECT_EQ(dlg.radio, 1);
  EXPECT_EQ(dlg.opt, 0);

  // Fields to controls, including clearing the last selected radio button of a group.
  dlg.b = 0;
  dlg.radio = -1;
  dlg.UpdateData(FALSE);
  for (int id : {12, 13, 14}) EXPECT_FALSE(qobject_cast<QRadioButton*>(dlg.GetDlgItem(id))->isChecked()) << id;
  dlg.radio = 2;
  dlg.UpdateData(FALSE);
  EXPECT_TRUE(qobject_cast<QRadioButton*>(dlg.GetDlgItem(14))->isChecked());
  EXPECT_EQ(dlg.order, "LSLL");
  dlg.EndDialog(IDCANCEL);
}

TEST(EditText, LineBreaksShownOnceEach) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"CR LF", "a\r\nb", "a\nb"},          {"CR CR LF", "a\r\r\nb", "a\nb"},
      {"lone CR", "a\rb", "a\nb"},           {"lone LF", "a\nb", "a\nb"},
      {"CR LF CR LF", "a\r\n\r\nb", "a\n\nb"}, {"trailing CR", "a\r", "a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EditTextFromBytes(c.bytes), QString::fromUtf8(c.shown)) << c.name;
  EXPECT_EQ(BytesFromEditText(QStringLiteral("a\nb\n")), "a\r\nb\r\n");
}

// Text written on this system is UTF-8; a song file from the platform these programs come from is
// in its Western code page (Windows-1252). Each valid UTF-8 sequence is its character, and every
// other byte is the code page's.
TEST(EditText, BytesShowAsUtf8ElseAsTheWesternCodePage) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* shown;  // UTF-8
  } cases[] = {
      {"UTF-8, two bytes", "Fr\xc3\xa8re", "Fr\u00e8re"},
      {"UTF-8, three bytes", "\xe2\x99\xaa la", "\u266a la"},
      {"UTF-8, four bytes", "\xf0\x9f\x8e\xb5", "\U0001f3b5"},
      {"UTF-8 beyond Latin-1", "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f", "\u041f\u0435\u0441\u043d\u044f"},
      {"Latin-1 letters", "h\xe9r\xf6", "h\u00e9r\u00f6"},
      {"code page quotes", "don\x92t \x93so\x94 \x85", "don\u2019t \u201cso\u201d \u2026"},
      {"code page euro and dash", "\x80 \x96", "\u20ac \u2013"},
      {"unassigned code page byte", "\x81", "\u0081"},
      {"lone continuation byte", "a\xa9" "b", "a\u00a9b"},
      {"overlong form", "\xc0\xaf", "\u00c0\u00af"},
      {"UTF-16 surrogate", "\xed\xa0\x80", "\u00ed\u00a0\u20ac"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\u00f4\u0090\u20ac\u20ac"},
      {"cut short at the end", "x\xe2\x82", "x\u00e2\u201a"},
      {"cut short by a line break", "\xc3\r\n\xa8", "\u00c3\n\u00a8"},
  };
  for (const Case& c : cases) EXPECT_EQ(EditTextFromBytes(c.bytes), QString::fromUtf8(c.shown)) << c.name;
  // What the user sees, and types, comes back as UTF-8.
  EXPECT_EQ(BytesFromEditText(QString::fromUtf8("\u00e9\u2019\u041f\U0001f3b5\n")),
            "\xc3\xa9\xe2\x80\x99\xd0\x9f\xf0\x9f\x8e\xb5\r\n");
}

// The pane gives back what it shows, so a read-back followed by a refresh changes nothing on the
// screen, whatever bytes a file held: random strings of bytes, weighted towards the ones that make
// and break UTF-8 sequences.
TEST(EditText, WhatIsShownSurvivesAReadBack) {
  const unsigned char pool[] = {'a', '\r', '\n', 0x7f, 0x80, 0x92, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xc3,
                                0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 12, '\0');
    for (char& b : bytes) b = char(random() % 3 ? pool[random() % sizeof pool] : random() % 256);
    const QString shown = EditTextFromBytes(bytes);
    ASSERT_EQ(EditTextFromBytes(BytesFromEditText(shown)), shown) << ::testing::PrintToString(bytes);
  }
}

TEST_F(Dialogs, AppendKeepsTypedText) {
  TestDlg dlg;
  ASSERT_TRUE(dlg.Create());
  auto* edit = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(10));
  dlg.SetDlgItemText(10, "first\r\n");
  edit->setFocus();
  edit->moveCursor(QTextCursor::End);
  QTest::keyClicks(edit, "typed");
  dlg.AppendDlgItemText(10, " more\r\r\nend");
  EXPECT_EQ(dlg.GetDlgItemText(10), "first\r\ntyped more\r\nend");
  dlg.EndDialog(IDCANCEL);
}

TEST_F(Dialogs, PostsFromAnotherThreadCoalesce) {
  TestDlg dlg;
  ASSERT_TRUE(dlg.Create());
  std::atomic<int> maxPending{0};
  std::thread poster([&] {
    for (int i = 0; i < 20000; ++i) {
      dlg.PostMessage(WM_USER);
      maxPending = std::max(maxPending.load(), dlg.PendingPosts());
    }
  });
  poster.join();
  EXPECT_LE(maxPending.load(), 1);
  EXPECT_EQ(dlg.refreshes.load(), 0);  // posted, not handled on the posting thread
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg.refreshes.load(), 1);
  EXPECT_EQ(dlg.PendingPosts(), 0);
  // A post after the handler ran is handled again: no refresh is lost.
  std::thread([&] { dlg.PostMessage(WM_USER); }).join();
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg.refreshes.load(), 2);
  dlg.EndDialog(IDCANCEL);
}

// Which handler a key reaches, by where the focus is.
TEST_F(Dialogs, EscAndEnterRouting) {
  struct Case {
    const char* name;
    int dialog;
    int focus;
    Qt::Key key;
    int oks, cancels, go, rand;
    bool ended;
  } cases[] = {
      {"Esc in the pane", 500, 10, Qt::Key_Escape, 0, 1, 0, 0, true},
      {"Esc on a trackbar", 500, 16, Qt::Key_Escape, 0, 1, 0, 0, true},
      {"Enter in the pane adds a line", 500, 10, Qt::Key_Return, 0, 0, 0, 0, false},
      {"Enter on the button presses it", 500, 11, Qt::Key_Return, 0, 0, 1, 0, false},
      {"Enter on a trackbar is OK", 500, 16, Qt::Key_Return, 1, 0, 0, 0, true},
      {"Enter on a check box is OK", 500, 15, Qt::Key_Enter, 1, 0, 0, 0, true},
      {"Enter presses the default button", 501, 21, Qt::Key_Return, 0, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    TestDlg dlg(c.dialog);
    ASSERT_TRUE(dlg.Create());
    QWidget* w = dlg.GetDlgItem(c.focus);
    dlg.GetSafeHwnd()->activateWindow();
    w->setFocus();
    QTest::keyClick(w, c.key);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.oks, c.oks) << c.name;
    EXPECT_EQ(dlg.cancels, c.cancels) << c.name;
    EXPECT_EQ(dlg.goClicks, c.go) << c.name;
    EXPECT_EQ(dlg.randClicks, c.rand) << c.name;
    EXPECT_EQ(dlg.IsEnded(), c.ended) << c.name;
    if (c.focus == 10 && c.key == Qt::Key_Return) {
      EXPECT_EQ(dlg.GetDlgItemText(10), "\r\n") << c.name;
    }
    dlg.EndDialog(IDCANCEL);
  }
}

TEST_F(Dialogs, CloseBoxAndSystemMenu) {
  {
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.GetSafeHwnd()->close();
    EXPECT_EQ(dlg.closes, 1);
    EXPECT_EQ(dlg.cancels, 1);
    EXPECT_TRUE(dlg.IsEnded());
  }
  {
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    QTest::keyClick(dlg.GetDlgItem(16), Qt::Key_F1);
    ASSERT_EQ(dlg.sysCommands.size(), 1u);
    EXPECT_EQ(dlg.sysCommands[0], 16u);  // the first item appended, the About item
    EXPECT_FALSE(dlg.IsEnded());
    dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
    EXPECT_EQ(dlg.closes, 1);
    EXPECT_TRUE(dlg.IsEnded());
  }
}

TEST_F(Dialogs, ModalRunEndsAtEsc) {
  TestDlg dlg;
  QTimer::singleShot(50, [&] { QTest::keyClick(dlg.GetDlgItem(16), Qt::Key_Escape); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.cancels, 1);
}

// Keyboard and wheel moves of a trackbar end in the release notification, with the new position.
TEST_F(Dialogs, TrackbarKeysNotifyRelease) {
  struct Case {
    const char* name;
    Qt::Key key;
    int start, expected;
  } cases[] = {
      {"Right", Qt::Key_Right, 50, 51}, {"Left", Qt::Key_Left, 50, 49},
      {"Page Up", Qt::Key_PageUp, 50, 70}, {"Page Down", Qt::Key_PageDown, 50, 30},
      {"Home", Qt::Key_Home, 50, 0},    {"End", Qt::Key_End, 50, 100},
  };
  for (const Case& c : cases) {
    TestDlg dlg;
    dlg.pos = c.start;
    ASSERT_TRUE(dlg.Create());
    QWidget* s = dlg.GetDlgItem(16);
    s->setFocus();
    QTest::keyClick(s, c.key);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.releases, 1) << c.name;
    EXPECT_EQ(dlg.pos, c.expected) << c.name;
    dlg.EndDialog(IDCANCEL);
  }
}

TEST(FileDialog, FilterListAndAnyCaseMatch) {
  const auto filters = CFileDialog::ParseFilter("CPZ Files (*.CPZ;*.CPP)|*.CPZ;*.CPP|All Files (*.*)|*.*||");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, "CPZ Files (*.CPZ;*.CPP)");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.CPZ", "*.CPP"}));
  EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.*"}));
  struct Case {
    const char* file;
    bool matches;
  } cases[] = {{"evening.cpz", true}, {"EVENING.CPZ", true}, {"Song.Cpp", true},
               {"song.cpx", false},   {"cpz", false},        {"a.b.CPZ", true}};
  for (const Case& c : cases) EXPECT_EQ(CFileDialog::Matches(filters[0].patterns, c.file), c.matches) << c.file;
  EXPECT_TRUE(CFileDialog::Matches(filters[1].patterns, "README"));
}

TEST(FileDialog, HookAnswers) {
  std::string seenExt;
  uint32_t seenFlags = 0;
  SetFileDialogHook([&](const CFileDialog& d) -> std::optional<std::string> {
    seenExt = d.m_defExt;
    seenFlags = d.m_flags;
    return std::string("/tmp/x.CPZ");
  });
  CFileDialog dlg(TRUE, "CPZ", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, "A|*.a||");
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), "/tmp/x.CPZ");
  EXPECT_EQ(seenExt, "CPZ");
  EXPECT_EQ(seenFlags, 0x1004u);
  SetFileDialogHook([](const CFileDialog&) { return std::optional<std::string>(); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  SetFileDialogHook(nullptr);
}

// The real window: a name typed into it and Enter, as a user opens a file by its name. A name that
// exists is taken as it stands; one that does not is tried with the default extension.
TEST(FileDialog, TypedNameOpensAsTypedOrWithTheDefaultExtension) {
  TestApplication();
  test::TempDir dir;
  for (const char* name : {"mysong", "Twinkle.CPZ", "evening.cpz", "both", "both.CPZ"})
    std::fclose(std::fopen(dir.file(name).c_str(), "w"));
  struct Case {
    const char* typed;
    const char* opened;
  } cases[] = {
      {"mysong", "mysong"},            // exists without an extension
      {"Twinkle", "Twinkle.CPZ"},      // the default extension added
      {"evening", "evening.cpz"},      // in the other letter case
      {"both", "both"},                // as typed, though a file with the extension is there too
      {"Twinkle.CPZ", "Twinkle.CPZ"},  // typed whole
  };
  for (const Case& c : cases) {
    CFileDialog dlg(TRUE, "CPZ", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                    "CPZ Files (*.CPZ;*.CPP)|*.CPZ;*.CPP|All Files (*.*)|*.*||");
    dlg.m_initialDir = dir.path();
    int tries = 0;
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      QLineEdit* edit = modal ? modal->findChild<QLineEdit*>("fileNameEdit") : nullptr;
      if (++tries > 1000) {
        if (modal) static_cast<QDialog*>(modal)->reject();  // never hang the run
        return;
      }
      if (!edit) return;
      typist.stop();
      edit->setText(QString::fromUtf8(c.typed));
      QTest::keyClick(edit, Qt::Key_Return);
      // A name that cannot be opened leaves the window up with Qt's own message over it.
      QTimer::singleShot(500, [] {
        while (QWidget* m = QApplication::activeModalWidget()) static_cast<QDialog*>(m)->reject();
      });
    });
    typist.start(10);
    ASSERT_EQ(dlg.DoModal(), IDOK) << c.typed;
    EXPECT_EQ(dlg.GetPathName(), dir.file(c.opened)) << c.typed;
  }
}

UINT Twice(void* p) {
  *static_cast<int*>(p) *= 2;
  return 7;
}

TEST(WorkerThread, RunsWithArgumentAndPriority) {
  int value = 21;
  auto t = AfxBeginThread(Twice, &value, THREAD_PRIORITY_HIGHEST);
  t->Join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(t->m_exitCode, 7u);
  EXPECT_EQ(t->m_priority, THREAD_PRIORITY_HIGHEST);
}

}  // namespace

// Alt+Space opens the window's menu (Close, About) wherever the focus is, and does nothing else:
// it neither presses the focused button nor types a space into the pane.
TEST_F(Dialogs, AltSpaceOpensTheWindowMenuWhereverTheFocusIs) {
  struct Case {
    const char* name;
    int dialog;
    int focus;
  } cases[] = {
      {"pane", 500, 10},       {"push button", 500, 11}, {"radio button", 500, 12},
      {"check box", 500, 15},  {"trackbar", 500, 16},    {"default button", 501, 20},
  };
  for (const Case& c : cases) {
    TestDlg dlg(c.dialog);
    ASSERT_TRUE(dlg.Create());
    QWidget* w = dlg.GetDlgItem(c.focus);
    dlg.GetSafeHwnd()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.GetSafeHwnd())) << c.name;
    w->setFocus();
    QStringList shown;
    QTimer::singleShot(100, [&] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        for (QAction* a : popup->actions()) shown << a->text();
        popup->close();
      }
    });
    QTest::keyClick(w, Qt::Key_Space, Qt::AltModifier);
    QTest::qWait(200);
    EXPECT_TRUE(shown.contains(QStringLiteral("&Close"))) << c.name << ": " << shown.join(',').toStdString();
    EXPECT_EQ(dlg.goClicks + dlg.randClicks, 0) << c.name;
    EXPECT_EQ(dlg.GetDlgItemText(10), "") << c.name;

    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.a + dlg.opt, 0) << c.name;
    EXPECT_FALSE(dlg.IsEnded()) << c.name;
    dlg.EndDialog(IDCANCEL);
  }
}

// Without a window menu, Alt+Space has nothing to open, and is no press of the focused control
// nor a space typed into the pane either.
TEST_F(Dialogs, AltSpaceWithoutAWindowMenuDoesNothing) {
  struct Case {
    const char* name;
    int focus;
  } cases[] = {{"pane", 10}, {"push button", 11}, {"radio button", 12}, {"check box", 15}, {"trackbar", 16}};
  for (const Case& c : cases) {
    TestDlg dlg(502);
    ASSERT_TRUE(dlg.Create());
    QWidget* w = dlg.GetDlgItem(c.focus);
    dlg.GetSafeHwnd()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.GetSafeHwnd())) << c.name;
    w->setFocus();
    bool popup = false;
    QTimer::singleShot(100, [&] {
      if (QWidget* p = QApplication::activePopupWidget()) {
        popup = true;
        p->close();
      }
    });
    QTest::keyClick(w, Qt::Key_Space, Qt::AltModifier);
    QTest::qWait(200);
    EXPECT_FALSE(popup) << c.name;
    EXPECT_EQ(dlg.goClicks, 0) << c.name;
    EXPECT_EQ(dlg.GetDlgItemText(10), "") << c.name;
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.a + dlg.opt, 0) << c.name;
    EXPECT_FALSE(dlg.IsEnded()) << c.name;
    dlg.EndDialog(IDCANCEL);
  }
}
