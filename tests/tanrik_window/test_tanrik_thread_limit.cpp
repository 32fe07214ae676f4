// Tanrik at the system's limit on threads: without its generator thread the window still runs,
// takes presses and never shows a phrase, and Esc closes it as usual.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QtTest>

#include <string>

#include "resources/tanrik/resource.h"
#include "tanrik/tanrik.h"
#include "tanrik/tanrikdlg.h"
#include "tests/helpers/thread_limit.h"

class TanrikThreadLimit : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void windowRunsWithoutItsGeneratorThread() {
    bool shown = false;
    int presses = -1;
    std::string text = "not read";
    QTimer::singleShot(0, [&] {
      if (!g_pMainDlg) return;
      shown = QTest::qWaitForWindowExposed(g_pMainDlg->GetSafeHwnd());
      for (int i = 0; i < 40; ++i) QTest::mouseClick(g_pMainDlg->GetDlgItem(IDC_RAND), Qt::LeftButton);
      QTest::qWait(200);
      presses = g_pMainDlg->m_nRandPresses.load();
      text = g_pMainDlg->GetDlgItemText(IDC_TEXT);
      QTest::keyClick(g_pMainDlg->GetSafeHwnd(), Qt::Key_Escape);
    });
    // Start-up asks for one thread, the generator's.
    test::g_refuseThreads = 1;
    const BOOL result = theApp.InitInstance();
    test::g_refuseThreads = 0;
    QCOMPARE(result, FALSE);
    QVERIFY(shown);
    QCOMPARE(presses, 40);
    // Forty presses give 160 nibbles, several phrases' worth, had a generator read them.
    QCOMPARE(text, std::string());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TanrikThreadLimit test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_tanrik_thread_limit.moc"
