// The player's window on a screen smaller than the window its template gives (433 x 302 dialog
// units of 10-point text, 866 x 566 pixels): it must still show every control.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "platform/dialogs/dialog.h"
#include "resources/velmora/velmora_resources.h"
#include "tests/dialogs/qt_test_app.h"
#include "velmora/velmora.h"

namespace velmora {
namespace {

TEST(VelmoraSmallScreen, WindowAndEveryControlFitOnA640x480Screen) {
  TestApplication(640, 480);
  InstallVelmoraResources();
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(640, 480));
  CDialog dlg(IDD_VELMORA_DIALOG);
  ASSERT_TRUE(dlg.Create());
  QWidget* w = dlg.GetSafeHwnd();
  EXPECT_LE(w->width(), 640);
  EXPECT_LE(w->height(), 480);
  EXPECT_GE(w->font().pointSizeF(), 6.0);
  const QRect inside = w->rect();
  for (int id : {IDC_TEXT, IDC_PLAY, IDC_NOCHORDS, IDC_CHORDS3, IDC_INTENSITY, IDC_DELAY, IDC_TEMPO, IDC_STACATTO,
                 IDC_VOLUME}) {
    QWidget* item = dlg.GetDlgItem(id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_TRUE(inside.contains(QRect(item->mapTo(w, QPoint(0, 0)), item->size()))) << "control " << id;
  }
  // Each chord button's caption shows whole, so that "Chords#1" and "Chords#2" can be told apart.
  for (int id : {IDC_NOCHORDS, IDC_CHORDS1, IDC_CHORDS2, IDC_CHORDS3}) {
    QWidget* item = dlg.GetDlgItem(id);
    EXPECT_GE(item->width(), item->sizeHint().width()) << "control " << id;
  }
}

}  // namespace
}  // namespace velmora
