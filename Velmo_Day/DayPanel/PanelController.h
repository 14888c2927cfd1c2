// PanelController: the day panel's floating window: showing, fitting, placing, resizing, holding and closing it.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> unless a Qt header set it up.
#include <QObject>
#include <QRect>

#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/PanelPlacement.h"

#include <functional>
#include <vector>

class DayModel;
class DayPanelView;
class DaySettings;
class FloatingPanel;
class QTimer;

/// Drives the floating panel for `DayPanel`, which reaches it through `hooks()`. The window and its view are
/// built at the first showing and then kept, hidden and shown again. Each showing resets the model for an
/// opened panel, gives the model the lists' greatest heights from the room on the screen and places the
/// panel at the tray icon (`PanelPlacement`). While shown the panel follows its content's size and keeps the
/// edge nearest the icon. It closes, through its owner so that the time of closing is noted, when it loses
/// the focus (unless the model holds it open during an access request) and on Escape with an empty entry.
/// Main thread only.
class PanelController : public QObject {
    Q_OBJECT

public:
    /// Where the panel looks for its anchor; tests pass their own.
    struct Setup {
        /// The tray icon's rectangle on the screen, an invalid one when the tray host does not say; empty
        /// means the owner's tray icon.
        std::function<QRect()> icon;
        /// The screens, the primary first; empty means the desktop's.
        std::function<std::vector<PanelPlacement::Screen>()> screens;
        /// Whether a tray icon is on show whose place the tray host has not reported yet (just after launch);
        /// empty means the owner's tray icon when `icon` is empty too, else never.
        std::function<bool()> iconPending;
    };

    /// How long a showing waits at most for the tray icon's place, and how often it looks.
    static constexpr int iconWaitMs = 2000;
    static constexpr int iconPollMs = 20;

    /// The one controller over the shared model, settings and day panel; created on first use and never
    /// destroyed.
    static PanelController& shared();

    PanelController(DayModel& model, DaySettings& settings, DayPanel& owner, Setup setup = {},
                    QObject* parent = nullptr);
    ~PanelController() override;

    /// Shown, show and close for `DayPanel::setPanel`.
    DayPanel::PanelHooks hooks();

    /// Resets the model for an opened panel, builds the panel at the first call, fits the list limits,
    /// places the panel and activates it. While the tray icon's place is pending (`Setup::iconPending`), all
    /// that waits for it, at most `iconWaitMs`; a showing asked for meanwhile is the same one.
    void show();
    /// A showing waits for the tray icon's place.
    bool waitingForIcon() const { return waiting_ != nullptr; }
    bool isShown() const;
    /// Hides the panel; `DayPanel::close` calls it after noting the time.
    void hide();
    /// Opens (true) or releases (false) one hold. While any is open, losing the focus leaves the panel up;
    /// releasing the last one activates a shown panel again. A release without a hold counts as none.
    void hold(bool on);
    /// Gives the model the lists' greatest heights from the room the anchor leaves on its screen; fields
    /// that would not change are left alone, so an unchanged fit announces nothing.
    void fitLimits();
    /// Places the built panel at its content's size.
    void place();
    /// Follows a new content size while shown: a new width places the panel anew, a new height keeps the
    /// edge nearest the icon. Changes up to half a point are ignored.
    void resize();
    /// Escape: empties a typed entry (and its problem) and leaves the panel up; with an empty entry closes it.
    void escape();
    /// The panel lost the focus: closes it unless held.
    void resignKey();

    /// None until the first showing.
    FloatingPanel* panel() const { return panel_; }
    DayPanelView* view() const { return view_; }
    int holding() const { return holding_; }
    /// The kept edge as last placed.
    const PanelPlacement::Edge& edge() const { return edge_; }

private:
    PanelPlacement::Anchor anchor() const;
    void open();
    void build();
    QSize fittedSize() const;

    DayModel& model_;
    DaySettings& settings_;
    DayPanel& owner_;
    Setup setup_;
    FloatingPanel* panel_ = nullptr;
    DayPanelView* view_ = nullptr;
    int holding_ = 0;
    /// Polls the tray icon's place while a showing waits for it.
    QTimer* waiting_ = nullptr;
    PanelPlacement::Edge edge_;
    /// The available area the panel was last placed in.
    QRectF area_;
};
