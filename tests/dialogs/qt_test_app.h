// One QApplication per test program, on the offscreen platform with a desktop's screen (1280x1024)
// unless the first call asks for another size.
#pragma once

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>

#include "tests/helpers/offscreen_screen.h"

inline QApplication* TestApplication(int screenWidth = 1280, int screenHeight = 1024) {
  static QApplication* app = [&] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    velmora::test::UseOffscreenScreen(screenWidth, screenHeight);
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return app;
}

// Fontconfig keeps a few blocks of its cache for the life of the process; they are not ours.
// Read by LeakSanitizer in the sanitizer builds; an unused function otherwise.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
