// AppLanguage: the choice from the user's languages, the bundled translations with their direction, and
// the translation files keeping every inserted value of their Russian source.
#include "Velmo_Day/AppLanguage.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace AppLanguage = vorna::AppLanguage;

TEST(AppLanguageTest, ChoosesTheFirstShippedLanguageByItsCode) {
    const struct {
        QStringList uiLanguages;
        const char* language;
    } cases[] = {
        {{"he-IL", "en-US"}, "he"},
        {{"de", "ru"}, "ru"},
        {{}, "en"},
        {{"de-DE", "fr", "ja"}, "en"},
        {{"en-GB", "he", "ru"}, "en"},
        {{"fr-CA", "ru_RU.UTF-8", "he"}, "ru"},
        {{"iw"}, "he"},
        {{"C", "he-Hebr-IL"}, "he"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppLanguage::choose(c.uiLanguages), QLatin1String(c.language))
            << c.uiLanguages.join(' ').toStdString();
    }
}

TEST(AppLanguageTest, OnlyHebrewIsRightToLeft) {
    EXPECT_TRUE(AppLanguage::rightToLeft(QStringLiteral("he")));
    EXPECT_FALSE(AppLanguage::rightToLeft(QStringLiteral("ru")));
    EXPECT_FALSE(AppLanguage::rightToLeft(QStringLiteral("en")));
}

// Other tests of this program expect the Russian source texts and a left-to-right layout.
class AppLanguageInstallTest : public testing::Test {
protected:
    ~AppLanguageInstallTest() override {
        delete installed_;
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }

    static QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

    // Each call removes the translator of the one before, so only the latest can still be installed.
    QTranslator* install(const char* language) {
        installed_ = AppLanguage::install(app(), QLatin1String(language));
        return installed_;
    }

    static QString calendarTitle() { return QCoreApplication::translate("DayStore", "Календарь"); }
    static QString trayIconSetting() { return QCoreApplication::translate("ModuleAppSection", "Значок в строке меню"); }

    QTranslator* installed_ = nullptr;
};

TEST_F(AppLanguageInstallTest, EnglishAndHebrewTranslateAndSetTheDirection) {
    ASSERT_NE(install("he"), nullptr);
    EXPECT_EQ(calendarTitle(), QStringLiteral("לוח שנה"));
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);

    // A second call replaces the first translation rather than stacking on it.
    ASSERT_NE(install("en"), nullptr);
    EXPECT_EQ(calendarTitle(), QStringLiteral("Calendar"));
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(app().findChildren<QTranslator*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(AppLanguageInstallTest, RussianKeepsTheSourceTextsButSaysTheLinuxFacts) {
    ASSERT_NE(install("he"), nullptr);
    ASSERT_NE(install("ru"), nullptr);
    EXPECT_EQ(calendarTitle(), QStringLiteral("Календарь"));
    EXPECT_EQ(trayIconSetting(), QStringLiteral("Значок в области уведомлений"));
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
}

TEST_F(AppLanguageInstallTest, UnknownLanguageLoadsNothing) {
    ASSERT_NE(install("he"), nullptr);
    EXPECT_EQ(install("de"), nullptr);
    EXPECT_EQ(calendarTitle(), QStringLiteral("Календарь"));
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
}

// One message of a .ts file: its source and each translated form (one, or one per plural form).
struct Message {
    QString context;
    QString source;
    bool plural = false;
    bool finished = true;
    QStringList forms;
};

std::vector<Message> readMessages(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.toStdString();
        return {};
    }
    std::vector<Message> messages;
    QString context;
    QXmlStreamReader xml(&input);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            messages.push_back({.context = context, .plural = xml.attributes().value("numerus") == QLatin1String("yes")});
        } else if (xml.name() == QLatin1String("source")) {
            messages.back().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            messages.back().finished = xml.attributes().value("type").isEmpty();
            if (!messages.back().plural) messages.back().forms.push_back(xml.readElementText());
        } else if (xml.name() == QLatin1String("numerusform")) {
            messages.back().forms.push_back(xml.readElementText());
        }
    }
    EXPECT_FALSE(xml.hasError()) << file.toStdString() << ": " << xml.errorString().toStdString();
    return messages;
}

// The numbered values a text inserts ("%1", "%L2"); a translation may use one twice or in another order.
// "%n" is left to the plural forms.
QStringList placeholders(const QString& text) {
    static const QRegularExpression numbered(QStringLiteral("%L?[1-9]"));
    QStringList found;
    for (const auto& match : numbered.globalMatch(text)) found.push_back(match.captured());
    found.sort();
    found.removeDuplicates();
    return found;
}

TEST(AppLanguageTranslationsTest, EveryTranslationIsFinishedAndKeepsItsInsertedValues) {
    const QString folder = QStringLiteral(VORNA_FIXTURES_DIR "/../../translations/");
    for (const char* language : {"en", "he", "ru"}) {
        const std::vector<Message> messages = readMessages(folder + language + ".ts");
        for (const Message& message : messages) {
            const std::string where = std::string(language) + ": " + message.context.toStdString() + " \"" +
                                      message.source.toStdString() + "\"";
            EXPECT_TRUE(message.finished) << where;
            for (const QString& form : message.forms) {
                EXPECT_FALSE(form.isEmpty()) << where;
                EXPECT_EQ(placeholders(form), placeholders(message.source))
                    << where << " → \"" << form.toStdString() << "\"";
                if (!message.plural) {
                    EXPECT_EQ(form.contains(QLatin1String("%n")), message.source.contains(QLatin1String("%n"))) << where;
                }
            }
        }
        // ru.ts may rightly be empty; the others hold every text of the code.
        if (QLatin1String(language) != QLatin1String("ru")) {
            EXPECT_FALSE(messages.empty()) << language;
        }
    }
}

}  // namespace
