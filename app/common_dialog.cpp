#include "app/common_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

std::function<std::optional<QString>(const CommonDialog&)>& CommonDialog::TestAnswer() {
  static std::function<std::optional<QString>(const CommonDialog&)> answer;
  return answer;
}

QString CommonDialog::ToolkitFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    // "*.*" means every file, as users of the original platform know it; the
    // toolkit would take it literally and hide the names without a dot.
    QStringList patterns = parts[i + 1].split(';');
    for (QString& p : patterns) {
      if (p.trimmed() == "*.*") p = "*";
    }
    entries << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return entries.join(";;");
}

void CommonDialog::SetUpForWav() {
  title = "Save As...";
  filter = "WAV files|*.wav|All files|*.*";
  defaultExtension = "wav";
}

bool CommonDialog::ShowSave() {
  std::optional<QString> chosen;
  if (TestAnswer()) {
    chosen = TestAnswer()(*this);
    // As the dialog adds the default extension to a name typed without one.
    if (chosen && !chosen->isEmpty() && QFileInfo(*chosen).suffix().isEmpty() && !defaultExtension.isEmpty())
      *chosen += "." + defaultExtension;
  } else {
    // The toolkit's dialog asks before an existing file is replaced, and
    // only offers folders that exist.
    QFileDialog dialog(nullptr, title, fileName, ToolkitFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultExtension);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().first();
  }
  if (!chosen) return false;
  fileName = *chosen;
  return true;
}
