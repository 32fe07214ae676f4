// A generator host for tests: records what the composer does with the text, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tanrik/core/generator_host.h"

namespace tanrik_test {

class RecordingHost : public tanrik::GeneratorHost {
 public:
  // "lock", "append", "unlock" and "refresh", in the order they happened.
  std::vector<std::string> events;
  std::string text;
  int refreshes = 0;
  bool locked = false;
  bool appended_unlocked = false;

  void LockText() override {
    events.push_back("lock");
    locked = true;
  }
  void UnlockText() override {
    events.push_back("unlock");
    locked = false;
  }
  void AppendText(std::string_view piece) override {
    events.push_back("append");
    if (!locked) appended_unlocked = true;
    text.append(piece);
  }
  void PostRefresh() override {
    events.push_back("refresh");
    ++refreshes;
  }

  void SetOptions(unsigned bits) {
    m_bSixEight = (bits & 1) ? 1 : 0;
    m_bChangeWaveforms = (bits & 2) ? 1 : 0;
    m_bSimpleRhythms = (bits & 4) ? 1 : 0;
    m_bRests = (bits & 8) ? 1 : 0;
  }
};

// The phrases of a text made of Play("..."); lines, one per line pair; empty if the pairs are
// not two identical well-formed lines.
inline std::vector<std::string> PhrasesOf(const std::string& text, bool* well_formed) {
  std::vector<std::string> phrases;
  std::vector<std::string> lines;
  *well_formed = true;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      *well_formed = false;
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() % 2) *well_formed = false;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::string& a = lines[i];
    if (a != lines[i + 1] || a.size() < 9 || a.compare(0, 6, "Play(\"") != 0 ||
        a.compare(a.size() - 3, 3, "\");") != 0)
      *well_formed = false;
    else
      phrases.push_back(a.substr(6, a.size() - 9));
  }
  return phrases;
}

}  // namespace tanrik_test
