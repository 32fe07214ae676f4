#include "platform/dialogs/file_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QStringList>
#include <QTreeView>

#include <cctype>

#include "platform/dialogs/dialog.h"

namespace {

FileDialogHook g_hook;  // UI thread only

// "*.CPZ" as "*.[Cc][Pp][Zz]", so that the toolkit's own matching takes either case; "*.*" is
// every file, as it is where these filters come from.
QString AnyCasePattern(const std::string& pattern) {
  if (pattern == "*.*") return QStringLiteral("*");
  QString out;
  for (char c : pattern) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u))
      out += QStringLiteral("[%1%2]").arg(QChar(std::toupper(u))).arg(QChar(std::tolower(u)));
    else
      out += QChar(u);
  }
  return out;
}

bool GlobMatch(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      for (const char* rest = s;; ++rest) {
        if (GlobMatch(p + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*s) return false;
    if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s)))
      return false;
  }
  return !*s;
}

// Qt puts the default extension on every name typed without a dot, even one that names an
// existing file as it stands, which then cannot be opened by its name. Here a name that exists is
// taken as typed; only one that does not is tried with the extension, in either letter case.
class OpenFileDialog final : public QFileDialog {
 public:
  OpenFileDialog(QWidget* parent, QString defExt) : QFileDialog(parent), m_defExt(std::move(defExt)) {}

  void accept() override {
    const QStringList files = selectedFiles();
    if (files.size() == 1 && !m_defExt.isEmpty()) {
      const QFileInfo typed(files.first());
      if (!typed.exists() && !typed.fileName().isEmpty() && !typed.fileName().contains(QLatin1Char('.'))) {
        for (const QString& ext : {m_defExt, m_defExt.toLower(), m_defExt.toUpper()}) {
          const QString candidate = typed.filePath() + QLatin1Char('.') + ext;
          if (QFileInfo::exists(candidate)) {
            // What the user typed, with the extension: Qt reads the name from there.
            if (QLineEdit* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
              edit->setText(edit->text() + QLatin1Char('.') + ext);
            else
              selectFile(candidate);
            break;
          }
        }
      }
    }
    QFileDialog::accept();
  }

 private:
  const QString m_defExt;
};

}  // namespace

void SetFileDialogHook(FileDialogHook hook) { g_hook = std::move(hook); }

CFileDialog::CFileDialog(BOOL, const char* defExt, const char* fileName, uint32_t flags, const char* filter,
                         CDialog* parent)
    : m_defExt(defExt ? defExt : ""),
      m_initialFile(fileName ? fileName : ""),
      m_flags(flags),
      m_filters(ParseFilter(filter)),
      m_parent(parent) {}

std::vector<CFileDialog::Filter> CFileDialog::ParseFilter(const char* filter) {
  std::vector<Filter> out;
  if (!filter) return out;
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = filter; *p; ++p) {
    if (*p == '|') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // the "||" that ends the list
    Filter f{parts[i], {}};
    std::string pat;
    for (char c : parts[i + 1] + ";") {
      if (c == ';') {
        if (!pat.empty()) f.patterns.push_back(pat);
        pat.clear();
      } else if (c != ' ') {
        pat.push_back(c);
      }
    }
    out.push_back(f);
  }
  return out;
}

bool CFileDialog::Matches(const std::vector<std::string>& patterns, const std::string& fileName) {
  for (const std::string& p : patterns) {
    if (p == "*.*" || GlobMatch(p.c_str(), fileName.c_str())) return true;
  }
  return false;
}

INT_PTR CFileDialog::DoModal() {
  m_path.clear();
  if (g_hook) {
    std::optional<std::string> chosen = g_hook(*this);
    if (!chosen) return IDCANCEL;
    m_path = *chosen;
    return IDOK;
  }
  OpenFileDialog dialog(m_parent ? m_parent->GetSafeHwnd() : nullptr, QString::fromLocal8Bit(m_defExt.c_str()));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode((m_flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  QStringList filters;
  for (const Filter& f : m_filters) {
    QStringList pats;
    for (const std::string& p : f.patterns) pats << AnyCasePattern(p);
    filters << QString::fromLocal8Bit(f.name.c_str()) + QStringLiteral(" (") + pats.join(QLatin1Char(' ')) +
                   QStringLiteral(")");
  }
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!m_initialDir.empty()) dialog.setDirectory(QString::fromLocal8Bit(m_initialDir.c_str()));
  if (!m_initialFile.empty()) dialog.selectFile(QString::fromLocal8Bit(m_initialFile.c_str()));
  // Wide enough that the columns beside the names (size, type, date) are not cut short, as the
  // toolkit's first widths cut them.
  QSize size = dialog.sizeHint().expandedTo(QSize(780, 460));
  if (const QScreen* screen = dialog.screen()) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  dialog.resize(size);
  if (auto* view = dialog.findChild<QTreeView*>()) {
    const QFontMetrics fm(view->font());
    const int pad = 4 * fm.averageCharWidth();
    const QString date = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    view->header()->resizeSection(1, fm.horizontalAdvance(QStringLiteral("1023.99 KiB")) + pad);
    view->header()->resizeSection(2, fm.horizontalAdvance(QStringLiteral("C++ Source Code")) + pad);
    view->header()->resizeSection(3, fm.horizontalAdvance(date) + pad);
  }
  const int result = dialog.exec();
  // The owner takes the keyboard back: without this, a desktop without a window manager leaves
  // the focus nowhere once the dialog's window is gone.
  dialog.hide();
  if (m_parent && m_parent->GetSafeHwnd()) m_parent->GetSafeHwnd()->activateWindow();
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
  m_path = dialog.selectedFiles().first().toLocal8Bit().toStdString();
  return IDOK;
}
