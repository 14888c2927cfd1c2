// AppLanguage: which of the app's interface languages to show, and loading it before any window exists.
#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QTranslator;

/// The interface texts are the Russian source strings of `tr()`; English and Hebrew are compiled
/// translations bundled in the app's resources. "ru" also loads a small translation that only replaces
/// the few Russian texts that name another operating system's machines, keys or settings.
namespace vorna::AppLanguage {

/// The language to show: the first of `uiLanguages` (most preferred first, as
/// `QLocale::system().uiLanguages()` gives them; on Linux Qt builds that list from LANGUAGE, LC_ALL,
/// LC_MESSAGES and LANG) whose language is Russian, English or Hebrew, as "ru", "en" or "he"; "en" when
/// none is. Entries are matched by their language alone, whatever their region or script ("he-IL",
/// "ru_RU", "en-Latn-GB"), and the old Hebrew code "iw" counts as Hebrew.
QString choose(const QStringList& uiLanguages);

/// Whether `language` ("ru", "en" or "he") lays the interface out from right to left.
bool rightToLeft(const QString& language);

/// Makes `language` the app's interface language: removes the translation an earlier call installed,
/// loads and installs the bundled one for `language`, and sets the application's layout direction
/// (right to left for Hebrew, left to right otherwise). Call it right after the QApplication exists and
/// before any window is made: widgets take their direction when they are created. Returns the installed
/// translator, owned by `app` (deleting it uninstalls it), or nullptr when no translation is bundled for
/// `language`; the layout direction is set either way.
QTranslator* install(QApplication& app, const QString& language);

}  // namespace vorna::AppLanguage
