// ScreenshotMode: the fixed platform and look, the thirteen pictures in order, and drawing one view to a PNG file.
#include "Velmo_Day/ScreenshotMode.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayModel/SampleData.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DayPanelView.h"
#include "Velmo_Day/DayPanel/DaySettingsView.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "VornaCore/module/ModuleApp.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>
#include <vector>

namespace vorna::ScreenshotMode {
namespace {

/// Device pixels per point in every picture.
constexpr double scale = 2;
/// Dots per metre of 144 dots per inch, so that viewers show the pictures at their size in points.
constexpr int dotsPerMetre = 5669;
/// Points of window background above and below every view.
constexpr int verticalPadding = 2;
/// The frame of the settings form, tall enough for all of it.
constexpr int settingsWidth = 520;
constexpr int settingsHeight = 1500;
/// The size in points of the application's text where a view sets none.
constexpr double bodySize = 13;

/// A fontconfig setup with no font directory: the only fonts are those the application adds, so that every
/// family name, the generic "Sans Serif" included, resolves to them; no user or system rule applies.
constexpr const char* fontConfiguration = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

void complain(const QString& message) { std::fprintf(stderr, "velmo-day: %s\n", qUtf8Printable(message)); }

/// The entry texts of the language: the reminder's first, the event's second.
std::pair<QString, QString> entryTexts(const QString& language) {
    if (language == QLatin1String("ru")) return {QStringLiteral("Позвонить в банк 15:30"), QStringLiteral("Планёрка")};
    if (language == QLatin1String("he")) return {QStringLiteral("להתקשר לבנק ב-15:30"), QStringLiteral("ישיבת תכנון")};
    return {QStringLiteral("Call the bank at 3:30 pm"), QStringLiteral("Planning")};
}

/// The tray date in its four forms side by side, tinted for a light or a dark bar, as the pictures show it.
class MenuBarStrip : public QWidget {
public:
    static constexpr int stripHeight = 24;
    static constexpr int spacing = 18;
    static constexpr int inset = 14;

    MenuBarStrip(const DayModel& model, bool dark) : dark_(dark) {
        const bool flags[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
        for (const auto& [month, weekday] : flags) {
            texts_.push_back(DayPanel::dateText(model.now(), model.calendar(), month, weekday));
        }
        int width = 2 * inset + spacing * (static_cast<int>(texts_.size()) - 1);
        for (const QString& text : texts_) width += badge(text, 1).width();
        setFixedSize(width, stripHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const double grey = dark_ ? 0.16 : 0.93;
        painter.fillRect(rect(), QColor::fromRgbF(static_cast<float>(grey), static_cast<float>(grey),
                                                  static_cast<float>(grey)));
        // Badges at the resolution of whatever is painted on, so that the text stays sharp.
        const double pixelRatio = painter.device()->devicePixelRatioF();
        // The row starts at the right in right-to-left layout.
        const bool mirrored = isRightToLeft();
        double x = inset;
        for (const QString& text : texts_) {
            const QImage image = badge(text, pixelRatio);
            const QSizeF size = image.deviceIndependentSize();
            const double left = mirrored ? width() - x - size.width() : x;
            painter.drawImage(QPointF(left, (stripHeight - size.height()) / 2), image);
            x += size.width() + spacing;
        }
    }

private:
    QImage badge(const QString& text, double pixelRatio) const {
        return DayPanel::dateImage(text, dark_ ? Qt::white : Qt::black, pixelRatio);
    }

    bool dark_;
    std::vector<QString> texts_;
};

/// Runs the event loop for `pause`, then once more for anything still posted.
void settle(std::chrono::milliseconds pause) {
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents();
}

/// The PNG bytes of `image`; empty when it cannot be encoded.
QByteArray encoded(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return {};
    return bytes;
}

/// Replaces the file `name` in `folder` with `bytes` in one step; names it on standard error and returns
/// false when that fails.
bool write(const QString& folder, const QString& name, const QByteArray& bytes) {
    // An empty folder would mean the working directory: it is no folder at all.
    if (folder.isEmpty()) {
        complain(QStringLiteral("could not write %1: no folder was given").arg(name));
        return false;
    }
    const QString path = QDir(folder).filePath(name);
    if (bytes.isEmpty()) {
        complain(QStringLiteral("could not write %1: the picture could not be encoded").arg(path));
        return false;
    }
    QSaveFile file(path);
    // A missing folder stays missing; the file is never half written.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        complain(QStringLiteral("could not write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

/// Draws `view` (taking it over) with a strip of window background above and below it, at its natural size,
/// in a frameless window off every screen, once the event loop has run for the pause; writes it to `name`
/// in `folder`.
bool renderView(QWidget* view, const QString& name, const QString& folder, const Setup& setup) {
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setAutoFillBackground(true);
    window.setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    layout->setSpacing(0);
    // The window takes its size from the view below; limits on a window are lost on this platform.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(view);
    // Off every screen, so that no pointer hovers over it.
    window.move(-10000, -10000);
    window.resize(window.sizeHint());
    window.show();
    settle(setup.pause);
    // The view's deferred refreshes may have changed its size, and a layout that last ran while its widget
    // had another size (the day list inside its scroll area) keeps its rows where that size put them: every
    // layout runs again at the sizes now in force before the picture is taken.
    window.resize(window.sizeHint());
    settle(std::chrono::milliseconds(0));
    for (QLayout* inner : window.findChildren<QLayout*>()) inner->invalidate();
    settle(std::chrono::milliseconds(0));
    window.resize(window.sizeHint());
    settle(std::chrono::milliseconds(0));
    layout->activate();
    if (setup.drawn) setup.drawn(name, *view);

    QImage image((QSizeF(window.size()) * scale).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    image.fill(window.palette().color(QPalette::Window));
    window.render(&image);
    window.hide();
    return write(folder, name, encoded(image));
}

/// The default sample of the pictures in `language`.
SampleData::Options sample(const QString& language) {
    return {.language = language.toStdString(), .eventStart = 14 * 60, .eventEnd = 15 * 60 + 30};
}

/// Puts the compact and week-number choices back as they were found, however the run ends.
class KeptChoices {
public:
    explicit KeptChoices(DaySettings& settings)
        : settings_(settings), compact_(settings.compact()), weekNumbers_(settings.weekNumbers()) {}
    KeptChoices(const KeptChoices&) = delete;
    KeptChoices& operator=(const KeptChoices&) = delete;
    ~KeptChoices() { restore(); }

    void restore() {
        if (settings_.compact() != compact_) settings_.setCompact(compact_);
        if (settings_.weekNumbers() != weekNumbers_) settings_.setWeekNumbers(weekNumbers_);
    }

private:
    DaySettings& settings_;
    bool compact_;
    bool weekNumbers_;
};

}  // namespace

std::unique_ptr<QTemporaryDir> preparePlatform() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // What would make one machine draw differently from another.
    for (const char* name : {"QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI"}) {
        qunsetenv(name);
    }
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmo-day-render-XXXXXX"));
    const QString file = folder->filePath(QStringLiteral("fonts.conf"));
    QFile configuration(file);
    if (!folder->isValid() || !configuration.open(QIODevice::WriteOnly) ||
        configuration.write(fontConfiguration) < 0 || !configuration.flush()) {
        complain(QStringLiteral("cannot write the font setup in %1: %2")
                     .arg(folder->path(), folder->isValid() ? configuration.errorString() : folder->errorString()));
        return nullptr;
    }
    qputenv("FONTCONFIG_FILE", QFile::encodeName(file));
    return folder;
}

bool fixLook() {
    for (const char* file : {regularFont, boldFont}) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            complain(QStringLiteral("cannot load the font %1 (fonts-dejavu-core)").arg(QLatin1String(file)));
            return false;
        }
    }
    const QStyle* style = QApplication::setStyle(QStringLiteral("Fusion"));
    if (style == nullptr) {
        complain(QStringLiteral("the Fusion style is missing"));
        return false;
    }
    QApplication::setPalette(style->standardPalette());
    // The family first: the panel's sizes are worked out on top of the application's font.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    QApplication::setFont(PanelStyle::font(bodySize));
    return true;
}

int renderScreens(const QString& folder, const QString& language, const Setup& setup) {
    DayModel& model = setup.model ? setup.model() : DayModel::shared();
    DaySettings& settings = setup.settings ? setup.settings() : DaySettings::shared();
    DayPanel& panel = setup.panel ? setup.panel() : DayPanel::shared();
    ModuleRuntime& runtime = setup.runtime ? setup.runtime() : ModuleRuntime::shared();
    // The settings form reads the product from the runtime.
    runtime.setModule(ModuleApp::day());

    const std::pair<QString, QString> texts = entryTexts(language);
    KeptChoices kept(settings);
    bool allWritten = true;
    std::size_t next = 0;
    const auto draw = [&](QWidget* view) {
        allWritten = renderView(view, QString::fromLatin1(files[next++]), folder, setup) && allWritten;
    };
    const auto panelView = [&](bool entryOpen) { draw(new DayPanelView(model, settings, entryOpen)); };
    const auto load = [&](auto change) {
        SampleData::Options options = sample(language);
        change(options);
        model.loadSample(options);
    };
    const auto plain = [](SampleData::Options&) {};

    // 1: as the user has the panel.
    load(plain);
    panelView(false);

    // 2: with week numbers, which the next pictures leave out.
    settings.setWeekNumbers(true);
    load([](SampleData::Options& o) {
        o.undatedOpen = true;
        o.withUndo = true;
    });
    panelView(false);
    settings.setWeekNumbers(false);

    // 3 to 5: the entry open.
    load([&](SampleData::Options& o) { o.text = texts.first; });
    panelView(true);
    const auto event = [&](SampleData::Options& o) {
        o.text = texts.second;
        o.kind = QuickEntry::Kind::event;
    };
    load(event);
    panelView(true);
    load([&](SampleData::Options& o) {
        event(o);
        o.eventStart = 23 * 60 + 30;
        o.eventEnd = 30;
        o.count = 7;
    });
    panelView(true);

    // 6: a time without a title is refused.
    load([](SampleData::Options& o) { o.text = QStringLiteral("18:30"); });
    model.add();
    panelView(true);

    // 7: a day without anything, two weeks on.
    load(plain);
    if (const auto later = model.calendar().adding(Calendar::Unit::day, 13, model.selected())) model.select(*later);
    panelView(false);

    // 8: before access is given.
    load([](SampleData::Options& o) {
        o.access = false;
        o.empty = true;
    });
    panelView(false);

    // 9 and 10: compact, with week numbers.
    settings.setCompact(true);
    settings.setWeekNumbers(true);
    load(plain);
    panelView(false);
    load(event);
    panelView(true);
    kept.restore();

    // 11: the settings, every row shown.
    load(plain);
    auto* frame = new QWidget;
    frame->setFixedSize(settingsWidth, settingsHeight);
    auto* framing = new QVBoxLayout(frame);
    framing->setContentsMargins(0, 0, 0, 0);
    framing->addWidget(new DaySettingsView(settings, model, panel, runtime, true));
    draw(frame);

    // 12 and 13: the tray date on a light and on a dark bar, for the model as the settings left it.
    draw(new MenuBarStrip(model, false));
    draw(new MenuBarStrip(model, true));
    return allWritten ? 0 : 1;
}

}  // namespace vorna::ScreenshotMode
