// ModuleAppSection: the "Программа" block of a module app's settings: version, host link, login, updates, quit.
#pragma once

#include <QGroupBox>

class ModuleRuntime;
class ModuleUpdater;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

/// A view over the runtime and its updater: it keeps no state of its own, follows every change of theirs at
/// once and changes nothing except through their setters and operations. Its rows carry object names
/// ("version", "connectedNote", "loginItem", "showIcon", "iconNote", "autoCheck", "updateText",
/// "updateButton", "error", "page", "quit") so the settings form's tests and screenshots can find them.
class ModuleAppSection : public QGroupBox {
    Q_OBJECT

public:
    /// `showAll` shows the rows of both host-link states; `ownHandle` (an app with a tray item of its own)
    /// leaves out the generic-icon toggle and its note.
    ModuleAppSection(ModuleRuntime& runtime, ModuleUpdater& updater, bool showAll, bool ownHandle,
                     QWidget* parent = nullptr);

private:
    void refresh();

    ModuleRuntime& runtime_;
    ModuleUpdater& updater_;
    const bool showAll_;

    QLabel* version_ = nullptr;
    QWidget* connectedNote_ = nullptr;
    QWidget* launchRows_ = nullptr;
    QCheckBox* loginItem_ = nullptr;
    QCheckBox* showIcon_ = nullptr;
    QCheckBox* autoCheck_ = nullptr;
    QLabel* updateText_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* quit_ = nullptr;
};
