// AccessPrompt: the panel's access prompt rows, the access note, the disabled notice and the warning label.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> unless a Qt header set it up.
#include <QWidget>

#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayStore/DayStoreTypes.h"

class DayModel;
class QAbstractButton;
class QLabel;

/// One row per kind while the calendar store has not granted access: the kind's symbol and name, and a
/// button that asks for access ("Разрешить…") or, once refused, opens where access is decided ("Открыть
/// настройки…"). It follows the model's access for its kind; the day list and the quick entry decide when
/// it is shown.
class DayAccessPrompt : public QWidget {
    Q_OBJECT

public:
    DayAccessPrompt(DayModel& model, DayKind kind, QWidget* parent = nullptr);

    DayKind kind() const { return kind_; }
    QAbstractButton* button() const;

private:
    void refresh();

    DayModel& model_;
    DayKind kind_;
    QLabel* label_ = nullptr;
    QAbstractButton* button_ = nullptr;
};

/// Why the app asks for full access, naming the product (`vorna::ModuleApp::day`): secondary text, 11
/// points, wrapping to the width of its column. Shown once under the prompt rows.
class DayAccessNote : public ClampedText {
public:
    explicit DayAccessNote(QWidget* parent = nullptr);

    /// The note's text in the current language.
    static QString message();

protected:
    void changeEvent(QEvent* event) override;
};

/// "События и напоминания выключены." with a "Настройки…" button, shown when both kinds are switched off.
class DayDisabledNotice : public QWidget {
    Q_OBJECT

public:
    explicit DayDisabledNotice(QWidget* parent = nullptr);

    QAbstractButton* button() const { return button_; }

signals:
    /// "Настройки…" was pressed: the panel opens the settings.
    void settingsRequested();

private:
    QAbstractButton* button_ = nullptr;
};

/// An orange warning sign and a text, 11 points, wrapping to the width of its column: the quick entry's
/// problems and its "no calendar to write to" texts.
class DayWarningLabel : public QWidget {
    Q_OBJECT

public:
    explicit DayWarningLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

private:
    ClampedText* text_ = nullptr;
};
