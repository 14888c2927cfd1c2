// DaySettingsWindow: the app's one ordinary window, holding the settings form, its frame kept between showings.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class DayModel;
class DayPanel;
class DaySettings;
class DaySettingsView;
class ModuleRuntime;
class QTimer;
class QWidget;

namespace vorna {
class Defaults;
}

/// Shows the settings form (`DaySettingsView`) in a window titled with the product name, 520 by 640 at first
/// and never less than 420 by 420. The window exists only while it is open: closing it deletes it, and the
/// next `show` builds a new one at the frame it had, which is kept under "VelmoDayWindow" in the app's
/// defaults (the base64 of `QWidget::saveGeometry`) whenever it moves, changes size or closes. A frame that
/// cannot be restored, or lies on no present screen, gives a centred window. The model is reloaded at every
/// showing and whenever the window becomes active. Main thread only.
class DaySettingsWindow : public QObject {
    Q_OBJECT

public:
    /// The defaults key of the window's frame.
    static constexpr const char* frameKey = "VelmoDayWindow";
    /// How long the frame must rest after a move or resize before it is stored.
    static constexpr int frameSaveDelayMs = 300;

    /// What the window shows and where it keeps its frame; an empty function means the shared instance.
    struct Setup {
        std::function<DaySettings&()> settings;
        std::function<DayModel&()> model;
        std::function<DayPanel&()> panel;
        std::function<ModuleRuntime&()> runtime;
        /// The app's defaults domain; none means `DaySettings::domain` in the user's defaults folder.
        std::shared_ptr<vorna::Defaults> defaults;
    };

    /// The one instance over the shared settings, model, panel and runtime; created on first use and never
    /// destroyed.
    static DaySettingsWindow& shared();

    explicit DaySettingsWindow(Setup setup, QObject* parent = nullptr);
    ~DaySettingsWindow() override;

    /// Builds the window when there is none, reloads the model, and brings the window to the front, active.
    void show();

    /// The open window; none before the first showing and after it closed.
    QWidget* window() const;
    /// The form in the open window.
    DaySettingsView* view() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DaySettings& settings() const;
    DayModel& model() const;
    DayPanel& panel() const;
    ModuleRuntime& runtime() const;
    void build();
    /// Puts the window at its stored frame; false when there is none that fits a present screen.
    bool restoreFrame();
    void centre();
    void saveFrame();

    Setup setup_;
    QPointer<QWidget> window_;
    QPointer<DaySettingsView> view_;
    QTimer* saveTimer_ = nullptr;
};
