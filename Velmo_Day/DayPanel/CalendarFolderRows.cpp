// CalendarFolderRows: choosing the calendar folder, editing the own addresses, storing both and reloading.
#include "Velmo_Day/DayPanel/CalendarFolderRows.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/SettingsText.h"
#include "VornaCore/base/Xdg.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Lets the user point the program at a calendar folder and name the addresses that are theirs. The
// settings object holds both values and the widgets only mirror it: each edit is written there
// first, then showStored reads it back into the widgets, and last the model is told to load again.
// The folder comes from a replaceable picker, by default the directory dialog below, whose empty
// answer on cancel becomes an absent value. The addresses are taken when their field loses the
// focus, caught by an event filter.
std::optional<std::filesystem::path> pickFolder(QWidget* parent, const std::filesystem::path& current) {
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, CalendarFolderRows::tr("Папка календарей"), QString::fromStdString(current.string()),
        QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

/// The folder as people write it on Linux: beneath the home folder it starts with "~", which also keeps the
/// screenshots alike on every machine.
QString shownFolder(const std::filesystem::path& folder) {
    // A folder outside home gives a relative path starting with "..", and one that cannot be
    // related gives an empty path, so emptiness is tested before the first element is read. With
    // home /home/u, /home/u/Cal becomes "~/Cal", while /home/v stays whole. A home of "/" would
    // put every absolute path under "~", hence its exclusion.
    const std::filesystem::path home = vorna::Xdg::home();
    const std::filesystem::path below = folder.lexically_relative(home);
    if (home != "/" && !below.empty() && *below.begin() != "..") {
        return QString::fromStdString((std::filesystem::path("~") / below).lexically_normal().string());
    }
    return QString::fromStdString(folder.string());
}

}  // namespace

CalendarFolderRows::CalendarFolderRows(DaySettings& settings, DayModel& model, QWidget* parent)
    : QWidget(parent), settings_(settings), model_(model), picker_(&pickFolder) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);

    auto* folderRow = new QHBoxLayout;
    auto* folderColumn = new QVBoxLayout;
    folderColumn->setSpacing(2);
    folderColumn->addWidget(new QLabel(tr("Папка календарей"), this));
    root_ = SettingsText::note(QString(), this);
    root_->setObjectName(QStringLiteral("calendarRoot"));
    root_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderColumn->addWidget(root_);
    folderRow->addLayout(folderColumn, 1);
    auto* choose = new QPushButton(tr("Выбрать…"), this);
    choose->setObjectName(QStringLiteral("chooseRoot"));
    connect(choose, &QPushButton::clicked, this, &CalendarFolderRows::chooseRoot);
    folderRow->addWidget(choose, 0, Qt::AlignVCenter);
    column->addLayout(folderRow);

    column->addWidget(new QLabel(tr("Ваши адреса"), this));
    addresses_ = new QPlainTextEdit(this);
    addresses_->setObjectName(QStringLiteral("ownAddresses"));
    // Tab leaves the field instead of typing a tab character, and leaving it is what stores the
    // addresses.
    addresses_->setTabChangesFocus(true);
    addresses_->setLineWrapMode(QPlainTextEdit::NoWrap);
    addresses_->setFixedHeight(addresses_->fontMetrics().lineSpacing() * 3 + 2 * addresses_->frameWidth() + 8);
    addresses_->installEventFilter(this);
    column->addWidget(addresses_);
    column->addWidget(SettingsText::note(tr("По этим адресам программа узнаёт вас среди участников встреч. "
                                            "Несколько адресов — через запятую или с новой строки."),
                                         this));
    // Needs root_ and addresses_ to exist, so it comes last.
    showStored();
}

void CalendarFolderRows::setFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }

std::vector<std::string> CalendarFolderRows::parseAddresses(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[,\\r\\n]"));
    std::vector<std::string> addresses;
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        const std::string address = part.trimmed().toStdString();
        if (address.empty() || std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
        addresses.push_back(address);
    }
    return addresses;
}

bool CalendarFolderRows::eventFilter(QObject* watched, QEvent* event) {
    // Qt also sends FocusOut when the window is deactivated or a popup opens, so this can run in
    // the middle of an edit. The event is passed on afterwards, because the editor needs it too.
    if (watched == addresses_ && event->type() == QEvent::FocusOut) storeAddresses();
    return QWidget::eventFilter(watched, event);
}

void CalendarFolderRows::chooseRoot() {
    const std::optional<std::filesystem::path> chosen = picker_(window(), settings_.calendarRoot());
    if (!chosen) return;
    settings_.setCalendarRoot(*chosen);
    showStored();
    model_.useCalendarRoot(settings_.calendarRoot());
}

void CalendarFolderRows::storeAddresses() {
    const std::vector<std::string> addresses = parseAddresses(addresses_->toPlainText());
    // Compared before storing, so that merely passing through the field causes no reload.
    const bool changed = addresses != settings_.ownAddresses();
    if (changed) settings_.setOwnAddresses(addresses);
    // Runs even when nothing changed, to replace what was typed with its tidied form, one address
    // a line.
    showStored();
    if (changed) model_.reload();
}

void CalendarFolderRows::showStored() {
    root_->setText(shownFolder(settings_.calendarRoot()));
    QStringList lines;
    for (const std::string& address : settings_.ownAddresses()) lines << QString::fromStdString(address);
    const QString text = lines.join(QLatin1Char('\n'));
    // setPlainText resets the cursor and the undo history, so equal text is left alone.
    if (addresses_->toPlainText() != text) addresses_->setPlainText(text);
}
