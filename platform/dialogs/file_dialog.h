// The open-file dialog: a filter list in the "Name|patterns|Name|patterns||" form, a default
// extension and the OFN_ flags. Patterns match in either letter case. A hook lets tests (and
// scripted runs) give the answer instead of a window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/dialog_template.h"

constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;

class CDialog;

class CFileDialog {
 public:
  CFileDialog(BOOL bOpenFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
              uint32_t flags = OFN_HIDEREADONLY, const char* filter = nullptr, CDialog* parent = nullptr);

  // IDOK with the chosen path in GetPathName(), or IDCANCEL.
  INT_PTR DoModal();
  std::string GetPathName() const { return m_path; }

  struct Filter {
    std::string name;
    std::vector<std::string> patterns;  // as written, e.g. "*.CPZ"
  };
  // "A|B|C|D||" as its entries.
  static std::vector<Filter> ParseFilter(const char* filter);
  // Whether a file name matches one of the patterns, in either letter case.
  static bool Matches(const std::vector<std::string>& patterns, const std::string& fileName);

  std::string m_defExt;
  std::string m_initialFile;
  uint32_t m_flags;
  std::vector<Filter> m_filters;
  CDialog* m_parent;
  // The folder the dialog opens in; empty: the toolkit's choice.
  std::string m_initialDir;

 private:
  std::string m_path;
};

// Replaces the window: the hook receives the dialog's settings and returns the chosen path, or
// nothing for a cancel. An empty function restores the window.
using FileDialogHook = std::function<std::optional<std::string>(const CFileDialog&)>;
void SetFileDialogHook(FileDialogHook hook);
