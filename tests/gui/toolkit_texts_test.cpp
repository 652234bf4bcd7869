// The toolkit's own texts follow the desktop's language, and the save
// dialog's "All files" shows every file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include "app/common_dialog.h"
#include "app/toolkit_translations.h"
#include "test_support.h"

namespace {

// Gathers the text of every button inside the widget, since findChildren searches recursively.
// This lets a dialog's labels be checked without knowing which widget holds them.
QStringList ButtonTexts(QWidget& w) {
  QStringList out;
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) out << b->text();
  return out;
}

}  // namespace

TEST(ToolkitTexts, AChineseDesktopGetsChineseButtons) {
  // The caller owns the returned translator and must take it off the application before deleting
  // it. Null means Qt's catalog for that locale was not found.
  QTranslator* chinese = LoadToolkitTranslations(*qApp, QLocale(QLocale::Chinese, QLocale::China));
  ASSERT_NE(chinese, nullptr) << "Qt's translations (qt6-translations-l10n) are missing";
  {
    QMessageBox box(QMessageBox::NoIcon, "友情提醒", "?", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "确定");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "取消");
    QFileDialog save(nullptr, "Save As...");
    // The widget dialog, unlike a native one, builds its buttons as children here, which
    // ButtonTexts needs.
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList texts = ButtonTexts(save);
    // Exactly one button may contain 保存, so the save button is translated and not doubled.
    EXPECT_TRUE(texts.filter("保存").size() == 1) << texts.join(", ").toStdString();
    EXPECT_TRUE(texts.contains("取消")) << texts.join(", ").toStdString();
  }
  // Removed before the English half, so the Chinese texts cannot leak into it.
  QCoreApplication::removeTranslator(chinese);
  delete chinese;

  // An English desktop keeps the toolkit's own texts.
  QTranslator* english = LoadToolkitTranslations(*qApp, QLocale(QLocale::English, QLocale::UnitedStates));
  {
    QMessageBox box(QMessageBox::NoIcon, "t", "?", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "OK");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "Cancel");
  }
  // An English catalog may not exist, so a null translator is allowed here.
  if (english) QCoreApplication::removeTranslator(english);
  delete english;
}

// "All files|*.*" means every file, also one without a dot in its name.
TEST(ToolkitTexts, AllFilesInTheSaveDialogShowsNamesWithoutADot) {
  test::TempFolder dir;
  test::WriteAll(dir.fs() / "take.wav", "x");
  test::WriteAll(dir.fs() / "README", "x");
  test::WriteAll(dir.fs() / "notes.txt", "x");
  CommonDialog cmd;
  cmd.SetUpForWav();
  cmd.fileName = QString::fromStdString((dir.fs() / "new.wav").string());

  QStringList shownUnderAllFiles;
  QStringList filters;
  // ShowSave blocks in the dialog's own event loop. This timer fires inside that loop, inspects
  // the dialog and then rejects it.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    filters = dialog->nameFilters();
    // Rejecting ends ShowSave at once, so the assertion on filters below reports the list instead
    // of waiting for the ten-second close.
    if (filters.size() < 2) return dialog->reject();
    dialog->selectNameFilter(filters[1]);
    auto* view = dialog->findChild<QListView*>("listView");
    if (!view || !view->model()) return dialog->reject();
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r) {
      const QModelIndex i = view->model()->index(r, 0, root);
      // Only enabled rows count, so a file that the filter greys out instead of hiding counts as
      // not shown.
      if (view->model()->flags(i) & Qt::ItemIsEnabled) names << i.data().toString();
    }
    // The folder is read in the background: wait until all three are in.
    if (names.contains("take.wav") && names.contains("notes.txt")) {
      shownUnderAllFiles = names;
      dialog->reject();
    }
  });
  poll.start();
  // Closes any dialog still open, so a stuck test ends.
  QTimer::singleShot(10000, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  EXPECT_FALSE(cmd.ShowSave());
  ASSERT_EQ(filters.size(), 2) << filters.join(";;").toStdString();
  EXPECT_TRUE(filters[1].startsWith("All files")) << filters[1].toStdString();
  EXPECT_TRUE(shownUnderAllFiles.contains("README")) << shownUnderAllFiles.join(", ").toStdString();
  EXPECT_EQ(cmd.fileName.toStdString(), (dir.fs() / "new.wav").string()) << "a cancelled dialog changes nothing";
}
