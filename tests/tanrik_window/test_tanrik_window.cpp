// Tanrik's window as a user meets it, driven through the program's own start-up: presses of
// "Rand" release the press-timing nibbles four at a time, phrases reach the box twice, the check
// boxes keep what the user gave them, Enter presses "Rand", and closing ends the program at once
// even while the generator waits for a press. The tick counter is scripted, so the nibbles each
// press releases are known.
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resources/tanrik/resource.h"
#include "tanrik/core/scripted_nibbles.h"
#include "tanrik/tanrik.h"
#include "tanrik/tanrikdlg.h"
#include "tests/helpers/offscreen_screen.h"
#include "tests/tanrik/tanrik_test_host.h"

namespace {

// The worked example with every option off: 42 nibbles, one phrase.
const std::vector<int64_t> kWorkedNibbles = {5, 9, 3, 8, 2,  0, 1,  7, 14, 0, 6, 9, 4, 4,
                                             9, 2, 15, 5, 3, 12, 8, 11, 9,  0, 4, 4, 4, 4,
                                             13, 10, 1, 12, 2, 6, 15, 1, 2, 15, 5, 3, 11, 10};
const char kWorkedPhrase[] = "q!De2G3!!GDBsGAGAq2G3Bet!E!FCA!BE";

// Readings of the tick counter that release the listed nibbles, then seeded ones. The counter is
// read once per draw, and only the draws that find the pool empty (the first, the fifth, ...)
// keep their reading, whose bits 4 to 19 are the next four nibbles, lowest first.
class ScriptedCounter {
 public:
  explicit ScriptedCounter(std::vector<int64_t> nibbles, uint64_t seed = 1)
      : nibbles_(std::move(nibbles)), seeded_(seed) {}

  int64_t Read() {  // generator thread
    const int call = calls.fetch_add(1);
    if (call % 4 != 0) return 0x5A5A5A5A;  // not kept
    int64_t reading = 0;
    for (int k = 0; k < 4; ++k) {
      const size_t i = static_cast<size_t>(call) + k;
      const int64_t n = i < nibbles_.size() ? nibbles_[i] : seeded_.DrawNibble();
      reading |= n << (4 * (k + 1));
    }
    return reading;
  }

  // Draws begun so far: written by the generator thread, read by the test.
  std::atomic<int> calls{0};

 private:
  const std::vector<int64_t> nibbles_;
  tanrik::SeededNibbles seeded_;  // generator thread only
};

CTanrikDlg& Dlg() { return *g_pMainDlg; }
QDialog* Window() { return g_pMainDlg->GetSafeHwnd(); }
QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(g_pMainDlg->GetDlgItem(id)); }
QPlainTextEdit* TextBox() { return qobject_cast<QPlainTextEdit*>(g_pMainDlg->GetDlgItem(IDC_TEXT)); }
std::string BoxText() { return g_pMainDlg->GetDlgItemText(IDC_TEXT); }

std::string TwoLines(const std::string& phrase) {
  const std::string line = "Play(\"" + phrase + "\");\r\n";
  return line + line;
}

// Runs the program's start-up as main does, with the given tick counter (none: the system's),
// and calls body from inside the modal run once the dialog is up. If body leaves the dialog open,
// Esc closes it. Returns what start-up returned and, in closed_ms, the time from the end of body
// to the end of start-up.
BOOL RunTanrik(ScriptedCounter* counter, const std::function<void()>& body,
               qint64* closed_ms = nullptr) {
  theApp.m_tickCounter = counter ? tanrik::NibbleSource::TickCounter([counter] { return counter->Read(); })
                                 : tanrik::NibbleSource::TickCounter();
  QElapsedTimer closing;
  QTimer::singleShot(0, [&] {
    if (!g_pMainDlg) return;
    (void)QTest::qWaitForWindowExposed(Window());
    // A press counts only once the generator waits for it; on a loaded machine its thread may not
    // have begun the first draw by the time the window shows.
    if (counter) (void)QTest::qWaitFor([counter] { return counter->calls.load() >= 1; }, 30000);
    body();
    closing.start();
    if (g_pMainDlg && !g_pMainDlg->IsEnded()) QTest::keyClick(Window(), Qt::Key_Escape);
  });
  const BOOL result = theApp.InitInstance();
  if (closed_ms) *closed_ms = closing.isValid() ? closing.elapsed() : -1;
  theApp.m_tickCounter = nullptr;
  return result;
}

// Waits until the generator has begun draw 4 * presses + 1, the one that waits for the next
// press, and checks that it goes no further on its own.
bool SettlesAfter(ScriptedCounter& counter, int presses) {
  const int want = 4 * presses + 1;
  if (!QTest::qWaitFor([&] { return counter.calls.load() >= want; }, 5000)) return false;
  QTest::qWait(30);
  return counter.calls.load() == want;
}

bool RefreshedToTheEnd() {
  return QTest::qWaitFor(
      [] { return g_pMainDlg->PendingPosts() == 0 && BoxText() == g_pMainDlg->CopyText(); }, 5000);
}

// A click on a check box's square, where a user aims.
void ClickBox(int id) {
  QAbstractButton* b = Button(id);
  QStyleOptionButton opt;
  opt.initFrom(b);
  const QRect square = b->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, b);
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, square.center());
}

enum class Press { Click, Space, Enter };

void PressRand(Press how) {
  QAbstractButton* rand = Button(IDC_RAND);
  switch (how) {
    case Press::Click: QTest::mouseClick(rand, Qt::LeftButton); break;
    case Press::Space:
      rand->setFocus();
      QTest::keyClick(rand, Qt::Key_Space);
      break;
    case Press::Enter:
      rand->setFocus();
      QTest::keyClick(rand, Qt::Key_Return);
      break;
  }
}

}  // namespace

Q_DECLARE_METATYPE(Press)

class TanrikWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void workedExampleGivesItsPhraseTwice() {
    ScriptedCounter counter(kWorkedNibbles);
    std::string before, after;
    bool settled = true;
    const BOOL result = RunTanrik(&counter, [&] {
      // 42 nibbles: ten presses give 40, the eleventh completes the phrase.
      for (int n = 1; n <= 10; ++n) {
        PressRand(Press::Click);
        settled = settled && SettlesAfter(counter, n);
      }
      QTest::qWait(30);
      before = BoxText();
      PressRand(Press::Click);
      (void)QTest::qWaitFor([] { return !BoxText().empty(); }, 5000);
      after = BoxText();
    });
    QCOMPARE(result, FALSE);
    QVERIFY(settled);
    QCOMPARE(before, std::string());
    QCOMPARE(after, TwoLines(kWorkedPhrase));
  }

  void pressesReleaseFourNibblesEach_data() {
    QTest::addColumn<Press>("how");
    QTest::newRow("MouseClick") << Press::Click;
    QTest::newRow("SpaceOnRand") << Press::Space;
    QTest::newRow("EnterOnRand") << Press::Enter;
  }
  void pressesReleaseFourNibblesEach() {
    QFETCH(Press, how);
    ScriptedCounter counter({}, 7);
    std::vector<int> draws;  // draws begun after each press, once the generator is waiting again
    int presses = -1;
    RunTanrik(&counter, [&] {
      (void)QTest::qWaitFor([&] { return counter.calls.load() >= 1; }, 5000);
      QTest::qWait(30);
      draws.push_back(counter.calls.load());
      for (int n = 1; n <= 20; ++n) {
        PressRand(how);
        SettlesAfter(counter, n);
        draws.push_back(counter.calls.load());
      }
      presses = Dlg().m_nRandPresses.load();
    });
    std::vector<int> want;
    for (int n = 0; n <= 20; ++n) want.push_back(4 * n + 1);
    QCOMPARE(draws, want);
    QCOMPARE(presses, 20);
  }

  void textOnlyGrowsAndEachRefreshShowsAll() {
    ScriptedCounter counter({}, 42);
    std::vector<std::string> shown;  // the box's text at every change
    std::vector<std::string> whole;  // the dialog's text just after each change
    std::string last_box, last_text;
    bool newest_in_view = false;
    std::string stalled;
    RunTanrik(&counter, [&] {
      QObject::connect(TextBox(), &QPlainTextEdit::textChanged, TextBox(), [&] {
        shown.push_back(BoxText());
        // The refresh holds the text's lock; the dialog's text is read once it has let go, before
        // the next press can add to it.
        const size_t i = whole.size();
        whole.emplace_back();
        QMetaObject::invokeMethod(TextBox(), [&whole, i] { whole[i] = Dlg().CopyText(); },
                                  Qt::QueuedConnection);
      });
      for (int n = 1; n <= 90; ++n) {
        PressRand(Press::Click);
        // A press that is not taken up would make every later wait run to its bound: stop there.
        if (!SettlesAfter(counter, Dlg().m_nRandPresses.load())) {
          stalled = "press " + std::to_string(n) + " never settled";
          break;
        }
        if (!RefreshedToTheEnd()) { stalled = "press " + std::to_string(n) + " never refreshed"; break; }
      }
      last_box = BoxText();
      last_text = Dlg().CopyText();
      // The newest line, the one before the empty line its CR LF opens, is in view.
      const QTextCursor newest(TextBox()->document()->lastBlock().previous());
      newest_in_view = TextBox()->document()->blockCount() > 8 &&
                       TextBox()->viewport()->rect().contains(TextBox()->cursorRect(newest));
    });
    QVERIFY2(stalled.empty(), stalled.c_str());
    QVERIFY(newest_in_view);
    // 90 presses release 360 nibbles, at least five phrases of at most 66 each.
    QVERIFY2(shown.size() >= 5, std::to_string(shown.size()).c_str());
    QCOMPARE(last_box, last_text);
    size_t phrases = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      QCOMPARE(shown[i], whole[i]);
      if (i > 0) QVERIFY(shown[i].compare(0, shown[i - 1].size(), shown[i - 1]) == 0);
      bool well_formed = false;
      const size_t now = tanrik_test::PhrasesOf(shown[i], &well_formed).size();
      QVERIFY2(well_formed, shown[i].c_str());
      QCOMPARE(now, phrases + 1);  // the presses come one at a time: one new phrase per refresh
      phrases = now;
    }
  }

  // A long session's phrases reach the box as additions: the text already shown is neither taken
  // out nor laid out again, so a press late in a long session costs what the first did. Text the
  // user typed into the box is still replaced by the next refresh, which shows the dialog's text.
  void newPhrasesAreAddedWithoutRewritingTheBox() {
    ScriptedCounter counter({}, 5);
    int removed = 0, changes = 0, removedWhileGrowing = -1;
    std::string stalled, afterTyping, textAfterTyping;
    RunTanrik(&counter, [&] {
      QObject::connect(TextBox()->document(), &QTextDocument::contentsChange, TextBox(),
                       [&](int, int charsRemoved, int) {
                         if (changes++ > 0) removed += charsRemoved;
                       });
      for (int n = 1; n <= 60 && stalled.empty(); ++n) {
        PressRand(Press::Click);
        if (!SettlesAfter(counter, Dlg().m_nRandPresses.load()) || !RefreshedToTheEnd())
          stalled = "press " + std::to_string(n) + " never refreshed";
      }
      removedWhileGrowing = removed;
      if (!stalled.empty()) return;
      TextBox()->setFocus();
      TextBox()->moveCursor(QTextCursor::Start);
      QTest::keyClicks(TextBox(), "typed ");
      // Pressed until the next phrase is shown.
      const size_t shownBefore = Dlg().CopyText().size();
      for (int n = 61; n <= 140 && Dlg().CopyText().size() == shownBefore; ++n) {
        PressRand(Press::Click);
        if (!SettlesAfter(counter, Dlg().m_nRandPresses.load())) stalled = "press " + std::to_string(n) + " never settled";
      }
      RefreshedToTheEnd();
      afterTyping = BoxText();
      textAfterTyping = Dlg().CopyText();
    });
    QVERIFY2(stalled.empty(), stalled.c_str());
    QVERIFY(changes > 1);
    QCOMPARE(removedWhileGrowing, 0);
    QCOMPARE(afterTyping, textAfterTyping);
  }

  void checkBoxesKeepTheUsersState_data() {
    QTest::addColumn<QList<int>>("before");  // boxes clicked before the first press
    QTest::addColumn<QList<int>>("during");  // boxes clicked after the first phrase
    QTest::newRow("NoneTicked") << QList<int>{} << QList<int>{};
    QTest::newRow("SixEight") << QList<int>{IDC_SIX_EIGHT} << QList<int>{};
    QTest::newRow("RestsAndSimpleRhythms") << QList<int>{IDC_RESTS, IDC_SIMPLE_RHYTHMS}
                                           << QList<int>{};
    QTest::newRow("AllFour") << QList<int>{IDC_SIMPLE_RHYTHMS, IDC_RESTS, IDC_CHANGE_WAVEFORMS,
                                           IDC_SIX_EIGHT}
                             << QList<int>{};
    QTest::newRow("TickedThenCleared") << QList<int>{IDC_CHANGE_WAVEFORMS, IDC_CHANGE_WAVEFORMS}
                                       << QList<int>{};
    QTest::newRow("TickedWhileRunning") << QList<int>{IDC_RESTS}
                                        << QList<int>{IDC_SIX_EIGHT, IDC_RESTS, IDC_CHANGE_WAVEFORMS};
  }
  void checkBoxesKeepTheUsersState() {
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, during);
    const QList<int> boxes = {IDC_SIMPLE_RHYTHMS, IDC_RESTS, IDC_CHANGE_WAVEFORMS, IDC_SIX_EIGHT};
    auto field = [](int id) -> std::atomic<int>& {
      switch (id) {
        case IDC_SIMPLE_RHYTHMS: return Dlg().m_bSimpleRhythms;
        case IDC_RESTS: return Dlg().m_bRests;
        case IDC_CHANGE_WAVEFORMS: return Dlg().m_bChangeWaveforms;
        default: return Dlg().m_bSixEight;
      }
    };
    auto ticked_after = [](const QList<int>& clicks, int id, bool was) {
      return (clicks.count(id) % 2) ? !was : was;
    };

    ScriptedCounter counter({}, 99);
    QStringList wrong;
    std::string text_at_first, text_at_end;
    RunTanrik(&counter, [&] {
      auto check = [&](const char* when, const QList<int>& clicks_so_far) {
        for (int id : boxes) {
          const bool want = ticked_after(clicks_so_far, id, false);
          if (Button(id)->isChecked() != want || field(id).load() != (want ? 1 : 0))
            wrong << QStringLiteral("%1: box %2 shows %3, option %4")
                         .arg(when).arg(id).arg(Button(id)->isChecked()).arg(field(id).load());
        }
      };
      for (int id : before) ClickBox(id);
      check("at once", before);
      int n = 0;
      QElapsedTimer spent;
      spent.start();
      auto press_until_phrases = [&](size_t count) {
        while (n < 400 && spent.elapsed() < 120000) {  // a stalled generator fails, not hangs
          PressRand(Press::Click);
          ++n;
          // Paced by the presses the dialog took: a click lost on a loaded machine must not put
          // every later wait one press behind.
          SettlesAfter(counter, Dlg().m_nRandPresses.load());
          RefreshedToTheEnd();
          bool ok = false;
          if (tanrik_test::PhrasesOf(BoxText(), &ok).size() >= count) return;
        }
      };
      press_until_phrases(2);
      text_at_first = BoxText();
      check("after refreshes", before);
      const QList<int> all = before + during;
      for (int id : during) ClickBox(id);
      check("at once, while running", all);
      press_until_phrases(6);
      check("after more refreshes", all);
      text_at_end = BoxText();
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));

    // Six Eight ticked before the first press opens every phrase with its bar mark.
    bool ok = false;
    const auto first = tanrik_test::PhrasesOf(text_at_first, &ok);
    QVERIFY(ok && first.size() >= 2);
    const bool six_eight = before.count(IDC_SIX_EIGHT) % 2;
    for (const std::string& phrase : first)
      QCOMPARE(phrase.rfind("M6/8", 0) == 0, six_eight);
    // Ticked while running: from the next phrase on, so the last one has it.
    const auto last = tanrik_test::PhrasesOf(text_at_end, &ok);
    QVERIFY(ok && last.size() >= 6);
    const bool six_eight_at_end = (before + during).count(IDC_SIX_EIGHT) % 2;
    QCOMPARE(last.back().rfind("M6/8", 0) == 0, six_eight_at_end);
  }

  void enterPressesRand_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<int>("presses");
    QTest::newRow("FocusOnRand") << IDC_RAND << 1;
    QTest::newRow("FocusOnACheckBox") << IDC_RESTS << 1;
    QTest::newRow("FocusInTheTextBox") << IDC_TEXT << 0;  // Enter starts a new line there
  }
  void enterPressesRand() {
    QFETCH(int, focus);
    QFETCH(int, presses);
    ScriptedCounter counter({});
    int counted = -1;
    bool rand_has_focus_at_start = false;
    bool box_unchanged = false;
    std::string box_text;
    RunTanrik(&counter, [&] {
      rand_has_focus_at_start = QApplication::focusWidget() == Button(IDC_RAND);
      QWidget* w = Dlg().GetDlgItem(focus);
      w->setFocus();
      QTest::keyClick(w, Qt::Key_Return);
      QTest::qWait(30);
      counted = Dlg().m_nRandPresses.load();
      box_unchanged = Button(IDC_RESTS)->isChecked() == false;
      box_text = BoxText();
    });
    QVERIFY(rand_has_focus_at_start);
    QCOMPARE(counted, presses);
    QVERIFY(box_unchanged);
    QCOMPARE(box_text, std::string(focus == IDC_TEXT ? "\r\n" : ""));
  }

  // What a screen reader says for each control: its caption, and for the box (which has none) a
  // name of its own.
  void controlsHaveNames() {
    ScriptedCounter counter({});
    std::vector<std::pair<int, std::string>> names;
    RunTanrik(&counter, [&] {
      for (int id : {IDC_RAND, IDC_TEXT, IDC_SIMPLE_RHYTHMS, IDC_RESTS, IDC_CHANGE_WAVEFORMS, IDC_SIX_EIGHT}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Dlg().GetDlgItem(id));
        names.emplace_back(id, a ? a->text(QAccessible::Name).toStdString() : "(none)");
      }
    });
    QCOMPARE(names.size(), size_t{6});
    for (const auto& [id, name] : names) QVERIFY2(!name.empty() && name != "(none)", std::to_string(id).c_str());
    QCOMPARE(names[0].second, std::string("Rand"));
    QCOMPARE(names[1].second, std::string("Melodies"));
  }

  void closeWhileWaitingEndsAtOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("presses");
    QTest::addColumn<bool>("system_clock");
    QTest::newRow("EscBeforeAnyPress") << "esc" << 0 << false;
    QTest::newRow("EscMidPhrase") << "esc" << 3 << false;
    QTest::newRow("CloseBoxMidPhrase") << "closebox" << 3 << false;
    QTest::newRow("SystemMenuClose") << "sysclose" << 3 << false;
    QTest::newRow("CloseBoxSystemClock") << "closebox" << 3 << true;
  }
  void closeWhileWaitingEndsAtOnce() {
    QFETCH(QString, how);
    QFETCH(int, presses);
    QFETCH(bool, system_clock);
    ScriptedCounter counter({});
    qint64 closed_ms = -1;
    bool ended = false;
    QElapsedTimer total;
    total.start();
    const BOOL result = RunTanrik(
        system_clock ? nullptr : &counter,
        [&] {
          for (int n = 1; n <= presses; ++n) {
            PressRand(Press::Click);
            if (!system_clock) SettlesAfter(counter, n);
          }
          QTest::qWait(50);  // the generator is waiting for the next press
          if (how == "esc") QTest::keyClick(Window(), Qt::Key_Escape);
          else if (how == "closebox") Window()->close();
          else Dlg().SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
          ended = Dlg().IsEnded();
        },
        &closed_ms);
    QCOMPARE(result, FALSE);
    QVERIFY(ended);
    QVERIFY(g_pMainDlg == nullptr);
    QVERIFY2(closed_ms >= 0 && closed_ms < 1000, std::to_string(closed_ms).c_str());
    QVERIFY(total.elapsed() < 60000);  // only a guard against a hang: sanitizer builds are slow
  }

  void aboutBoxByKeyAndByMenu_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("F1") << "f1";
    QTest::newRow("TextBoxContextMenu") << "menu";
  }
  void aboutBoxByKeyAndByMenu() {
    QFETCH(QString, how);
    QString title, label;
    bool modal = false, closed_by_enter = false;
    RunTanrik(nullptr, [&] {
      // Runs inside the about box's own modal loop.
      QTimer::singleShot(50, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!about || about == Window()) return;
        modal = about->isModal();
        title = about->windowTitle();
        for (QLabel* l : about->findChildren<QLabel*>())
          if (!l->text().isEmpty()) label = l->text();
        QTest::keyClick(about, Qt::Key_Return);  // OK is its default button
        closed_by_enter = !about->isVisible();
      });
      if (how == "f1") {
        QTest::keyClick(Window(), Qt::Key_F1);
      } else {
        // The menu's About item, chosen as a user would.
        QTimer::singleShot(20, [] {
          auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          if (!menu) return;
          for (QAction* a : menu->actions())
            if (a->text() == "&About Tanrik...") {
              menu->setActiveAction(a);
              QTest::keyClick(menu, Qt::Key_Return);
              return;
            }
          menu->close();
        });
        QWidget* viewport = TextBox()->viewport();
        QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(viewport, &e);
      }
    });
    QCOMPARE(title, QString("About Tanrik"));
    QCOMPARE(label, QString("Tanrik Version 1.0"));
    QVERIFY(modal);
    QVERIFY(closed_by_enter);
  }

  // The window as the template lays it out; both windows are saved to the build folder to be
  // looked at.
  void layoutAndScreenshots() {
    ScriptedCounter counter(kWorkedNibbles);
    QStringList wrong;
    bool about_seen = false;
    RunTanrik(&counter, [&] {
      QDialog* w = Window();
      if (w->windowTitle() != "Tanrik") wrong << "title " + w->windowTitle();
      if (w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint))
        wrong << "has a minimize or maximize box";
      if (w->windowIcon().isNull()) wrong << "no window icon";
      if (QGuiApplication::desktopFileName() != "tanrik") wrong << "menu entry " + QGuiApplication::desktopFileName();
      const QSize base = Dlg().BaseUnits();
      if (w->size() != QSize(DialogUnitsToPixelsX(319, base.width()), DialogUnitsToPixelsY(154, base.height())))
        wrong << QStringLiteral("size %1x%2").arg(w->width()).arg(w->height());
      if (!w->font().fixedPitch() && QFontInfo(w->font()).family() != "Liberation Mono")
        wrong << "font " + QFontInfo(w->font()).family();
      for (int id : {IDC_RAND, IDC_SIMPLE_RHYTHMS, IDC_RESTS, IDC_CHANGE_WAVEFORMS, IDC_SIX_EIGHT}) {
        QAbstractButton* b = Button(id);
        if (!w->rect().contains(b->geometry())) wrong << "outside the window: " + b->text();
        if (b->sizeHint().width() > b->width()) wrong << "caption cut: " + b->text();
      }
      for (int n = 1; n <= 11; ++n) {
        PressRand(Press::Click);
        SettlesAfter(counter, n);
      }
      RefreshedToTheEnd();
      ClickBox(IDC_SIX_EIGHT);
      w->grab().save(QStringLiteral(VELMORA_BINARY_DIR "/tanrik-window.png"));
      QTimer::singleShot(50, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!about || about == w) return;
        about_seen = true;
        about->grab().save(QStringLiteral(VELMORA_BINARY_DIR "/tanrik-about.png"));
        for (QLabel* l : about->findChildren<QLabel*>())
          if (!about->rect().contains(l->geometry())) wrong << "about: outside the box";
        QTest::keyClick(about, Qt::Key_Escape);
      });
      QTest::keyClick(w, Qt::Key_F1);
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    QVERIFY(about_seen);
  }
};

int main(int argc, char** argv) {
  // The offscreen platform unless the caller chose another (a display, for a look at it).
  velmora::test::UseOffscreenScreen(1280, 1024);
  QApplication app(argc, argv);
  TanrikWindow test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_tanrik_window.moc"
