// PanelController: building the panel, the anchor from the tray icon and the screens, and the panel's life.
#include "Velmo_Day/DayPanel/PanelController.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/DayPanelView.h"
#include "Velmo_Day/DayPanel/FloatingPanel.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

std::vector<PanelPlacement::Screen> desktopScreens() {
    std::vector<PanelPlacement::Screen> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    }
    return screens;
}

/// Where the X server has the tray icon's X11 window `window`, in native pixels, once a tray host has docked it
/// (made it a child of the tray's window); none before that or away from X11.
std::optional<QPoint> dockedPosition(const QWidget* window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (tree == nullptr) return std::nullopt;
    const xcb_window_t root = tree->root;
    const bool docked = tree->parent != root;
    std::free(tree);
    if (!docked) return std::nullopt;
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (place == nullptr) return std::nullopt;
    const QPoint position(place->dst_x, place->dst_y);
    std::free(place);
    return position;
}

/// On X11 Qt shows a small window of its own for each tray icon and asks the tray host to dock it. Until the
/// host has, and until Qt has heard where, the icon's geometry is that window's first place, the root
/// window's origin. The icon counts as placed once the X server has one of those windows docked where the
/// icon's geometry says.
bool trayIconUnplaced(const QSystemTrayIcon* item) {
    if (item == nullptr || !item->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    const QPoint shown = item->geometry().topLeft();
    bool trayWindows = false;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("QSystemTrayIconSys") || !window->isVisible()) continue;
        trayWindows = true;
        const std::optional<QPoint> docked = dockedPosition(window);
        if (docked && (*docked - shown * window->devicePixelRatio()).manhattanLength() <= 2) return false;
    }
    return trayWindows;
}

}  // namespace

PanelController& PanelController::shared() {
    static auto* const instance = new PanelController(DayModel::shared(), DaySettings::shared(), DayPanel::shared());
    return *instance;
}

PanelController::PanelController(DayModel& model, DaySettings& settings, DayPanel& owner, Setup setup,
                                 QObject* parent)
    : QObject(parent), model_(model), settings_(settings), owner_(owner), setup_(std::move(setup)) {
    if (!setup_.icon) {
        // An X11 tray tells where the icon is; the StatusNotifier protocol (KDE, GNOME extensions) cannot.
        setup_.icon = [&owner] { return owner.item() != nullptr ? owner.item()->geometry() : QRect(); };
        if (!setup_.iconPending) setup_.iconPending = [&owner] { return trayIconUnplaced(owner.item()); };
    }
    if (!setup_.iconPending) setup_.iconPending = [] { return false; };
    if (!setup_.screens) setup_.screens = &desktopScreens;
    connect(&model_, &DayModel::holdPanel, this, &PanelController::hold);
}

PanelController::~PanelController() { delete panel_; }

DayPanel::PanelHooks PanelController::hooks() {
    return {.isShown = [this] { return isShown(); }, .show = [this] { show(); }, .close = [this] { hide(); }};
}

void PanelController::show() {
    if (waiting_ != nullptr) return;
    if (!setup_.iconPending()) {
        open();
        return;
    }
    // The first showing comes right after launch, before the tray host has placed the new icon.
    waiting_ = new QTimer(this);
    connect(waiting_, &QTimer::timeout, this, [this, deadline = QDeadlineTimer(iconWaitMs)] {
        if (setup_.iconPending() && !deadline.hasExpired()) return;
        waiting_->deleteLater();
        waiting_ = nullptr;
        open();
    });
    waiting_->start(iconPollMs);
}

void PanelController::open() {
    model_.onOpen();
    if (panel_ == nullptr) build();
    fitLimits();
    place();
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void PanelController::build() {
    panel_ = new FloatingPanel();
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel's size is set from the view's, never by the layout.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    view_ = new DayPanelView(model_, settings_, false, panel_);
    layout->addWidget(view_);
    connect(view_, &DayPanelView::settingsRequested, &owner_, &DayPanel::openSettings);
    // The view reports a new size once its layout has settled, after the model or settings changed.
    connect(view_, &DayPanelView::wantsResize, this, &PanelController::resize);
    connect(panel_, &FloatingPanel::deactivated, this, &PanelController::resignKey);
    panel_->setOnEscape([this] { escape(); });
}

bool PanelController::isShown() const { return panel_ != nullptr && panel_->isVisible(); }

void PanelController::hide() {
    if (isShown()) panel_->hide();
}

void PanelController::hold(bool on) {
    holding_ += on ? 1 : -1;
    if (holding_ > 0) return;
    holding_ = 0;
    if (isShown()) {
        panel_->raise();
        panel_->activateWindow();
    }
}

PanelPlacement::Anchor PanelController::anchor() const {
    const QRect icon = setup_.icon();
    const std::optional<QRectF> known = icon.isValid() ? std::optional<QRectF>(QRectF(icon)) : std::nullopt;
    return PanelPlacement::anchor(known, setup_.screens(), QPointF(QCursor::pos()));
}

void PanelController::fitLimits() {
    const PanelPlacement::Limits limits = PanelPlacement::limits(PanelPlacement::room(anchor()));
    if (model_.undatedLimit() != limits.undated) model_.setUndatedLimit(limits.undated);
    if (model_.listLimit() != limits.list) model_.setListLimit(limits.list);
}

QSize PanelController::fittedSize() const { return view_->sizeHint(); }

void PanelController::place() {
    if (panel_ == nullptr) return;
    const QSize size = fittedSize();
    const PanelPlacement::Anchor where = anchor();
    edge_ = PanelPlacement::edge(where, QSizeF(size), QGuiApplication::layoutDirection() == Qt::RightToLeft);
    area_ = where.area;
    panel_->setGeometry(PanelPlacement::frame(edge_, QSizeF(size), area_).toRect());
}

void PanelController::resize() {
    if (!isShown()) return;
    const QSize size = fittedSize();
    switch (PanelPlacement::refit(QSizeF(panel_->size()), QSizeF(size))) {
    case PanelPlacement::Refit::place: place(); break;
    case PanelPlacement::Refit::height:
        panel_->setGeometry(PanelPlacement::frame(edge_, QSizeF(size), area_).toRect());
        break;
    case PanelPlacement::Refit::none: break;
    }
}

void PanelController::escape() {
    if (model_.text().isEmpty()) {
        owner_.close();
        return;
    }
    model_.setText(QString());
    model_.setProblem(std::nullopt);
}

void PanelController::resignKey() {
    if (holding_ == 0) owner_.close();
}
