// CalendarFolderRows: the settings rows for the folder of the user's calendars and the user's own addresses.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class DayModel;
class DaySettings;
class QLabel;
class QPlainTextEdit;

/// Where the calendars are read from ("dayCalendarRoot") with a button to choose another folder, and the
/// addresses that tell the user among a meeting's attendees ("dayOwnAddresses"). Both are stored through
/// the settings and followed by a reload of the model. The addresses are stored when their field loses the
/// focus. Rows carry object names: "calendarRoot" (the folder shown), "chooseRoot" and "ownAddresses".
class CalendarFolderRows : public QWidget {
    Q_OBJECT

public:
    /// Asks the user for a folder, starting at `current`; none when the user cancels.
    using FolderPicker =
        std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& current)>;

    CalendarFolderRows(DaySettings& settings, DayModel& model, QWidget* parent = nullptr);

    /// Replaces the file dialog (tests).
    void setFolderPicker(FolderPicker picker);

    /// The addresses in `text`, separated by commas or line breaks, without blanks around them, empty
    /// entries and repeats, in their order.
    static std::vector<std::string> parseAddresses(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseRoot();
    void storeAddresses();
    void showStored();

    DaySettings& settings_;
    DayModel& model_;
    FolderPicker picker_;
    QLabel* root_ = nullptr;
    QPlainTextEdit* addresses_ = nullptr;
};
