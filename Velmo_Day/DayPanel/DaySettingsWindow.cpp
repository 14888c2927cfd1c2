// DaySettingsWindow: building, showing and forgetting the settings window, and keeping its frame.
#include "Velmo_Day/DayPanel/DaySettingsWindow.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DaySettingsView.h"
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "VornaCore/base/Defaults.h"

#include <QByteArray>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtDebug>

#include <algorithm>

namespace {
// The opening size when no stored frame is applied; restoreFrame replaces it and centre may shrink
// it to the screen.
constexpr QSize firstSize(520, 640);
constexpr QSize leastSize(420, 420);
}  // namespace

DaySettingsWindow& DaySettingsWindow::shared() {
    static DaySettingsWindow* const instance = new DaySettingsWindow(Setup{});
    return *instance;
}

DaySettingsWindow::DaySettingsWindow(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), saveTimer_(new QTimer(this)) {
    // Filled in here because restoreFrame and saveFrame use the defaults without a null check.
    if (!setup_.defaults) setup_.defaults = std::make_shared<vorna::Defaults>(DaySettings::domain);
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(frameSaveDelayMs);
    // Each move or resize restarts the single-shot timer, so a long drag leads to one write, 300
    // ms after its last step.
    connect(saveTimer_, &QTimer::timeout, this, &DaySettingsWindow::saveFrame);
}

DaySettingsWindow::~DaySettingsWindow() {
    // The window has no parent, so it is deleted here if still open. The filter comes off first,
    // so nothing sent during deletion reaches this half-destroyed object. After a close window_ is
    // already null and the window's own deferred deletion stands.
    if (window_) {
        window_->removeEventFilter(this);
        delete window_;
    }
}

DaySettings& DaySettingsWindow::settings() const {
    return setup_.settings ? setup_.settings() : DaySettings::shared();
}
DayModel& DaySettingsWindow::model() const { return setup_.model ? setup_.model() : DayModel::shared(); }
DayPanel& DaySettingsWindow::panel() const { return setup_.panel ? setup_.panel() : DayPanel::shared(); }
ModuleRuntime& DaySettingsWindow::runtime() const {
    return setup_.runtime ? setup_.runtime() : ModuleRuntime::shared();
}

QWidget* DaySettingsWindow::window() const { return window_; }

DaySettingsView* DaySettingsWindow::view() const { return view_; }

void DaySettingsWindow::show() {
    if (!window_) build();
    model().reload();
    // Clears only the minimized flag, so a maximized window comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void DaySettingsWindow::build() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromStdString(runtime().module().name()));
    window->setMinimumSize(leastSize);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    view_ = new DaySettingsView(settings(), model(), panel(), runtime(), false);
    scroll->setWidget(view_);
    layout->addWidget(scroll);
    window->resize(firstSize);

    // Set before the frame is chosen, since restoreFrame and centre both work through window_.
    window_ = window;
    if (!restoreFrame()) centre();
    // Installed last, so the moves and resizes made while placing the window do not count as the
    // user's.
    window->installEventFilter(this);
}

// Fails on a missing entry, bad base64, empty data, data Qt rejects or a frame off every screen.
// In the last case the geometry is already applied, so centre starts from the restored size, not
// firstSize.
bool DaySettingsWindow::restoreFrame() {
    const std::optional<std::string> stored = setup_.defaults->string(frameKey);
    if (!stored) return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(*stored), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || !window_->restoreGeometry(decoded.decoded)) return false;
    const QRect frame = window_->frameGeometry();
    const auto screens = QGuiApplication::screens();
    // Any overlap with a screen's available area is enough; the window need not lie wholly on it.
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen* screen) { return screen->availableGeometry().intersects(frame); });
}

// Uses the screen under the cursor, else the primary one; with no screen the window stays where it
// is.
void DaySettingsWindow::centre() {
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // A small screen gets a window that fits it, down to the least size.
    window_->resize(window_->size().boundedTo(area.size()).expandedTo(leastSize));
    QRect frame(QPoint(), window_->size());
    frame.moveCenter(area.center());
    // Keeps the top left corner on screen when the least size is wider than the area: 420 on a 400
    // wide screen starting at 0 centres at -10 and is moved to 0.
    window_->move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

void DaySettingsWindow::saveFrame() {
    // Drops a pending delayed save, which this one replaces.
    saveTimer_->stop();
    if (!window_) return;
    const QByteArray frame = window_->saveGeometry().toBase64();
    if (const auto status = setup_.defaults->setString(frameKey, frame.toStdString()); !status) {
        // A failed write is only logged; the window carries on.
        qWarning("cannot store the settings window's frame: %s", status.error().message.c_str());
    }
}

bool DaySettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::WindowActivate:
                model().reload();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (window_->isVisible()) saveTimer_->start();
                break;
            case QEvent::Close:
                // Must come before window_ is cleared, because saveFrame does nothing without a
                // window.
                saveFrame();
                // Deleted once control is back in the event loop; a showing before that builds a new window.
                window_ = nullptr;
                view_ = nullptr;
                break;
            default:
                break;
        }
    }
    // The base filter returns false, so the window still handles every event seen here.
    return QObject::eventFilter(watched, event);
}
