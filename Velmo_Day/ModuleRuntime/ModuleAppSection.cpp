// ModuleAppSection: building the rows once and bringing them in line with the runtime and updater on each change.
#include "Velmo_Day/ModuleRuntime/ModuleAppSection.h"

#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "Velmo_Day/ModuleRuntime/ModuleUpdater.h"
#include "Velmo_Day/ModuleKit/WrappingLabel.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

/// The platform's secondary text and the warning orange of the settings.
QColor secondaryColour(const QWidget& widget) { return widget.palette().color(QPalette::PlaceholderText); }
const QColor orange(255, 149, 0);

// Changes one role in a copy of the label's palette, so its other colours stay as they were.
void setTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

/// The smaller text of notes under the controls.
QFont calloutFont(const QWidget& widget) {
    QFont font = widget.font();
    // Scales with the widget's own font: 13 points become 12, and 10 become about 9.2.
    font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    return font;
}

/// A note in the callout font and the secondary colour, wrapping onto as many lines as it needs.
QLabel* note(const QString& text, QWidget& parent) {
    auto* label = new WrappingLabel(text, &parent);
    label->setFont(calloutFont(parent));
    setTextColour(*label, secondaryColour(parent));
    return label;
}

/// Two links of a chain, drawn rather than taken from an icon theme so every desktop shows the same.
QPixmap linkSymbol(const QColor& colour, int size, qreal scale) {
    // The pixmap is allocated in device pixels and drawn in logical ones: size 14 at scale 2 gives
    // 28 by 28 pixels, while the painter still works in a square of 14.
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, size / 9.0));
    // With the origin at the centre, the rotation tilts both links about the middle of the symbol.
    // At size 14 each is 7 long and 4.2 wide; one spans -5.95 to 1.05 and the other -1.05 to 5.95,
    // so they overlap by 2.1.
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(-45);
    const qreal length = size * 0.5;
    const qreal width = size * 0.3;
    painter.drawRoundedRect(QRectF(-length * 0.85, -width / 2, length, width), width / 2, width / 2);
    painter.drawRoundedRect(QRectF(-length * 0.15, -width / 2, length, width), width / 2, width / 2);
    return pixmap;
}

// The column takes ownership of the new layout, so the caller may keep the plain pointer without
// deleting it.
QHBoxLayout* row(QVBoxLayout& column) {
    auto* layout = new QHBoxLayout;
    column.addLayout(layout);
    return layout;
}

}  // namespace

// Builds every row once, connects the controls, and leaves all changing text, visibility and check
// marks to `refresh`. The widgets belong to this box through their Qt parents. The runtime and the
// updater are held by reference and must outlive it.
ModuleAppSection::ModuleAppSection(ModuleRuntime& runtime, ModuleUpdater& updater, bool showAll, bool ownHandle,
                                   QWidget* parent)
    : QGroupBox(tr("Программа"), parent), runtime_(runtime), updater_(updater), showAll_(showAll) {
    auto* column = new QVBoxLayout(this);

    QHBoxLayout* versionRow = row(*column);
    versionRow->addWidget(new QLabel(tr("Версия"), this));
    versionRow->addStretch();
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("version"));
    version_->setTextFormat(Qt::PlainText);
    versionRow->addWidget(version_);

    // A widget of its own, not a bare layout, so that `refresh` hides the symbol and the text with
    // one call.
    connectedNote_ = new QWidget(this);
    connectedNote_->setObjectName(QStringLiteral("connectedNote"));
    auto* noteRow = new QHBoxLayout(connectedNote_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(connectedNote_);
    symbol->setPixmap(linkSymbol(secondaryColour(*this), 14, devicePixelRatioF()));
    noteRow->addWidget(symbol, 0, Qt::AlignTop);
    noteRow->addWidget(note(tr("Подключена к Velmo Brisko: запускается вместе с ним и открывается из его меню. "
                               "Отключить можно там же, в «Дополнениях»."),
                            *connectedNote_),
                       1);
    column->addWidget(connectedNote_);

    // Groups the login and icon controls for the same reason: they appear and disappear together.
    launchRows_ = new QWidget(this);
    auto* launchColumn = new QVBoxLayout(launchRows_);
    launchColumn->setContentsMargins(0, 0, 0, 0);
    loginItem_ = new QCheckBox(tr("Запускать при входе в систему"), launchRows_);
    loginItem_->setObjectName(QStringLiteral("loginItem"));
    // `clicked` reports the user's action and is not emitted by `setChecked`, so `refresh` can set
    // the box without calling the setter again. The same holds for the other check boxes;
    // `toggled` here would feed each refresh back into the runtime.
    connect(loginItem_, &QCheckBox::clicked, this, [this](bool on) { runtime_.setLoginItem(on); });
    launchColumn->addWidget(loginItem_);
    // With an own handle, `showIcon_` stays null, and `refresh` has to test it before use.
    if (!ownHandle) {
        showIcon_ = new QCheckBox(tr("Значок в строке меню"), launchRows_);
        showIcon_->setObjectName(QStringLiteral("showIcon"));
        connect(showIcon_, &QCheckBox::clicked, this, [this](bool on) { runtime_.setShowIcon(on); });
        launchColumn->addWidget(showIcon_);
        QLabel* iconNote = note(tr("Без значка окно открывается повторным запуском программы."), *launchRows_);
        iconNote->setObjectName(QStringLiteral("iconNote"));
        launchColumn->addWidget(iconNote);
    }
    column->addWidget(launchRows_);

    autoCheck_ = new QCheckBox(tr("Проверять обновления раз в день"), this);
    autoCheck_->setObjectName(QStringLiteral("autoCheck"));
    connect(autoCheck_, &QCheckBox::clicked, this, [this](bool on) { updater_.setAutomatic(on); });
    column->addWidget(autoCheck_);

    QHBoxLayout* updateRow = row(*column);
    updateText_ = new QLabel(this);
    updateText_->setObjectName(QStringLiteral("updateText"));
    updateText_->setTextFormat(Qt::PlainText);
    updateRow->addWidget(updateText_);
    updateRow->addStretch();
    updateButton_ = new QPushButton(this);
    updateButton_->setObjectName(QStringLiteral("updateButton"));
    // One button serves two operations. The choice is made at the click by the same `available()`
    // test that `refresh` uses for the caption, so the two branches must stay in step.
    connect(updateButton_, &QPushButton::clicked, this, [this] {
        if (updater_.available()) {
            updater_.install();
        } else {
            updater_.check(false);
        }
    });
    updateRow->addWidget(updateButton_);

    error_ = new WrappingLabel(QString(), this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setFont(calloutFont(*this));
    setTextColour(*error_, orange);
    column->addWidget(error_);

    QHBoxLayout* lastRow = row(*column);
    const QString pageLink = tr("Страница программы").toHtmlEscaped();
    // The href is a mere marker: the label does not open links itself but emits `linkActivated`,
    // and the handler reads the real address from the runtime at that moment. The caption is
    // escaped because it is placed inside HTML.
    auto* page = new QLabel(QStringLiteral("<a href=\"page\">%1</a>").arg(pageLink), this);
    page->setObjectName(QStringLiteral("page"));
    connect(page, &QLabel::linkActivated, this, [this] {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(runtime_.module().page)));
    });
    lastRow->addWidget(page, 0, Qt::AlignVCenter);
    lastRow->addStretch();
    // Created without a caption, since the text contains the module's name, which `refresh` reads
    // from the runtime.
    quit_ = new QPushButton(this);
    quit_->setObjectName(QStringLiteral("quit"));
    connect(quit_, &QPushButton::clicked, this, [this] { runtime_.quit(); });
    lastRow->addWidget(quit_, 0, Qt::AlignVCenter);

    // Both sources lead to the same full refresh, so neither needs to say what changed. The call
    // that follows fills the rows for the first time and needs every widget above to exist.
    connect(&runtime_, &ModuleRuntime::changed, this, &ModuleAppSection::refresh);
    connect(&updater_, &ModuleUpdater::changed, this, &ModuleAppSection::refresh);
    refresh();
}

// Rewrites every changing row from the current state and remembers nothing between calls, so it
// may run any number of times and in any order of signals.
void ModuleAppSection::refresh() {
    version_->setText(QStringLiteral("%1 (%2)").arg(QString::fromStdString(updater_.version()),
                                                    QString::fromStdString(updater_.build())));

    // The note and the launch rows exclude each other, except with `showAll_`, when both are
    // visible.
    connectedNote_->setVisible(runtime_.connected() || showAll_);
    // A connected module is launched by the host, so its own launch controls are hidden.
    launchRows_->setVisible(!runtime_.connected() || showAll_);
    // Read back from the runtime, so a box the user ticked returns to its old state if the change
    // did not take effect.
    loginItem_->setChecked(runtime_.loginItem());
    if (showIcon_) showIcon_->setChecked(runtime_.showIcon());
    autoCheck_->setChecked(updater_.automatic());

    // A found release takes precedence over the up-to-date message. Its button is disabled while
    // the updater is busy, so a second click cannot start another installation.
    if (const auto& release = updater_.available()) {
        updateText_->setText(tr("Доступна версия %1").arg(QString::fromStdString(release->version)));
        // Sets the normal colour again, because an earlier refresh may have left this label in the
        // secondary one.
        setTextColour(*updateText_, palette().color(QPalette::WindowText));
        updateText_->setVisible(true);
        updateButton_->setText(updater_.busy() ? tr("Устанавливаю…") : tr("Установить и перезапустить"));
        updateButton_->setEnabled(!updater_.busy());
    } else {
        updateText_->setText(tr("Установлена последняя версия"));
        setTextColour(*updateText_, secondaryColour(*this));
        // The text is set in any case but shown only when the updater reports being up to date, so
        // nothing is claimed before that is known.
        updateText_->setVisible(updater_.upToDate());
        updateButton_->setText(updater_.checking() ? tr("Проверяю…") : tr("Проверить обновления"));
        updateButton_->setEnabled(!updater_.checking());
    }

    error_->setText(updater_.error().value_or(QString()));
    // Hiding the label, rather than just emptying it, also frees its place in the column.
    error_->setVisible(updater_.error().has_value());

    quit_->setText(tr("Выйти из %1").arg(QString::fromStdString(runtime_.module().name())));
}
