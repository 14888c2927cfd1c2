// AppLanguage: the language choice from the user's list and the bundled translation it loads.
#include "Velmo_Day/AppLanguage.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

namespace vorna::AppLanguage {
namespace {

// Marks the translator `install` owns, so a later call (the screenshot mode draws every language in one
// process) replaces it instead of stacking another on top.
constexpr auto translatorName = "vorna.AppLanguage";

}  // namespace

QString choose(const QStringList& uiLanguages) {
    for (const QString& entry : uiLanguages) {
        // QLocale reads the language out of every spelling the system hands over ("he_IL.UTF-8",
        // "en-Latn-GB", the legacy "iw"); anything it does not know becomes the C locale and is passed over.
        switch (QLocale(entry).language()) {
        case QLocale::Russian: return QStringLiteral("ru");
        case QLocale::English: return QStringLiteral("en");
        case QLocale::Hebrew: return QStringLiteral("he");
        default: break;
        }
    }
    return QStringLiteral("en");
}

bool rightToLeft(const QString& language) { return language == QLatin1String("he"); }

QTranslator* install(QApplication& app, const QString& language) {
    delete app.findChild<QTranslator*>(QLatin1String(translatorName), Qt::FindDirectChildrenOnly);
    // Set explicitly so that Qt does not guess the direction from the translation when it is installed.
    app.setLayoutDirection(rightToLeft(language) ? Qt::RightToLeft : Qt::LeftToRight);

    auto* translator = new QTranslator(&app);
    translator->setObjectName(QLatin1String(translatorName));
    if (!translator->load(QStringLiteral(":/i18n/%1.qm").arg(language)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace vorna::AppLanguage
