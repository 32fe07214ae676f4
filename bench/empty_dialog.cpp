// The peer of the player's start-up figure: a Qt program that shows one empty dialog and waits.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog dialog;
  dialog.setWindowTitle("Empty");
  dialog.resize(640, 480);
  return dialog.exec() == QDialog::Accepted ? 0 : 0;
}
