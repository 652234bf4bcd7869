#pragma once
// The toolkit's own texts (the buttons of message boxes, the file dialogs) in
// the desktop's language, from the translations Qt ships (Debian package
// qt6-translations-l10n). Window thread, at start-up.
#include <QLocale>

class QCoreApplication;
class QTranslator;

// Installs the toolkit's translation for `locale` (the desktop's: from LANG,
// LC_MESSAGES, LC_ALL) into `app` and returns it (the application owns it).
// nullptr when there is none for that language: the toolkit then keeps its
// English texts.
QTranslator* LoadToolkitTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());
