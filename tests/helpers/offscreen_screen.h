// Qt's offscreen platform with a screen of a given size. Its own screen is 800x600, where the
// player's window shrinks its font to fit; tests that look at a window as designed give it a
// desktop's screen, and a test of a small screen gives it that.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace velmora::test {

inline bool Holds(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return held == text;
}

// Points QT_QPA_PLATFORM at the offscreen platform with one screen of width x height pixels,
// unless the caller chose another platform (a display, for a look at the windows). Call it before
// the application object is made. Returns false when the screen's description could not be written.
inline bool UseOffscreenScreen(int width, int height) {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen && *chosen && std::strncmp(chosen, "offscreen", 9) != 0) return true;
  const char* tmp = std::getenv("TMPDIR");
  // The platform's arguments are separated by ':', so the path may hold none.
  const std::string dir = tmp && *tmp && !std::strchr(tmp, ':') ? tmp : "/tmp";
  const std::string name = dir + "/velmora-offscreen-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                           std::to_string(getuid()) + ".json";
  std::ostringstream text;
  text << "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " << width << ", \"height\": " << height
       << ", \"logicalDpi\": 96, \"dpr\": 1}]}\n";
  // Tests start side by side and read this name as they start: a description already in place is
  // left alone, since replacing it may leave the name missing for a moment on some file systems.
  if (!Holds(name, text.str())) {
    // Written whole under a name of this process's, then linked in, so nobody ever reads half.
    const std::string part = name + "." + std::to_string(getpid());
    {
      std::ofstream out(part, std::ios::trunc);
      out << text.str();
      if (!out.flush()) return false;
    }
    const bool placed = link(part.c_str(), name.c_str()) == 0 || Holds(name, text.str()) ||
                        std::rename(part.c_str(), name.c_str()) == 0;
    std::remove(part.c_str());
    if (!placed) return false;
  }
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + name).c_str(), 1);
  return true;
}

}  // namespace velmora::test
