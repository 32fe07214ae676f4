// One QApplication per test program, on the offscreen platform unless the caller chose another.
#pragma once

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>

inline QApplication* TestApplication() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
