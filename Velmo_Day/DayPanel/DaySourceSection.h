// DaySourceSection: the settings section of one kind: its switch, its access, and a toggle per calendar or list.
#pragma once

#include <QGroupBox>

#include "Velmo_Day/DayStore/DayStoreTypes.h"

#include <vector>

class DayModel;
class DaySettings;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

/// The events or the reminders section of the settings form. Top to bottom: the switch that shows the kind;
/// while it is on, the access row when access is not granted, the list heading with the all-on or all-off
/// button when there are several sources, and one toggle per source in the model's order; with the switch
/// off only the switch shows. The toggles read and write the kind's hidden set in the settings, whole.
/// Rows carry object names for the tests and screenshots: "use", "access", "refused", "notAsked",
/// "accessButton", "heading", "allButton", and "source" on each source's toggle, whose "sourceId" property
/// holds the source's id.
class DaySourceSection : public QGroupBox {
    Q_OBJECT

public:
    /// `showAll` shows the access row with its warning while the switch is on, whatever the access.
    DaySourceSection(DayKind kind, DaySettings& settings, DayModel& model, bool showAll, QWidget* parent = nullptr);

    /// Adds rows under the source toggles, shown whatever the switch says.
    void append(QWidget* rows);

private:
    void refresh();
    void rebuildSources(const std::vector<DaySource>& sources);
    /// The kind's hidden set has `id` removed (shown) or added, written back in one assignment.
    void setShown(const std::string& id, bool shown);

    const DayKind kind_;
    DaySettings& settings_;
    DayModel& model_;
    const bool showAll_;

    QVBoxLayout* rows_ = nullptr;
    QCheckBox* use_ = nullptr;
    QWidget* access_ = nullptr;
    QWidget* refused_ = nullptr;
    QLabel* notAsked_ = nullptr;
    QPushButton* accessButton_ = nullptr;
    QWidget* heading_ = nullptr;
    QPushButton* allButton_ = nullptr;
    QWidget* sourceRows_ = nullptr;
    /// The sources the toggles were built for.
    std::vector<DaySource> built_;
    std::vector<QCheckBox*> toggles_;
};
