// Desktop latency of Velmo Day on a real X server with a tray host: start to tray date, hot key to panel,
// keystroke to entry hint, month change, the store's reload after an outside change, and memory at rest.
//
// Everything is timed inside the process from X events and the app's own paints; keys and clicks go in
// through XTEST. The start and the first opening are measured in fresh copies of this program (run with
// --start-run), the rest in this one. Without an X server or a tray host it says which is missing and ends
// with 0. `scripts/bench desktop` runs it under an X server and tray host of its own.
#include "Velmo_Day/AppLaunch.h"
#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DayPanelView.h"
#include "Velmo_Day/DayPanel/FloatingPanel.h"
#include "Velmo_Day/DayPanel/PanelController.h"
#include "Velmo_Day/DayPanel/QuickEntryView.h"
#include "Velmo_Day/ModuleRuntime/LoginItem.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/module/ModuleApp.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int eventCount = 2000;
constexpr int reminderCount = 500;
constexpr int startRuns = 7;
constexpr int warmRuns = 20;
constexpr int monthRuns = 20;
constexpr int changedFiles = 100;
/// Every run starts the app as the session's autostart does; any other launch opens the panel at once.
const char* const fromLogin = LoginItem::fromLoginArgument.data();

/// Nanoseconds of the monotonic clock, which every process on the machine shares.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double milliseconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

/// Runs the event loop until `done` holds or `timeoutMs` passed; whether it holds.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    const std::int64_t deadline = now() + std::int64_t{timeoutMs} * 1000000;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || now() > deadline) loop.quit();
    });
    check.start(1);
    if (!done()) loop.exec();
    return done();
}

void spinFor(int ms) {
    const std::int64_t end = now() + std::int64_t{ms} * 1000000;
    spinUntil([end] { return now() >= end; }, ms + 1000);
}

xcb_connection_t* qtConnection() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

/// A round trip on Qt's connection: everything Qt sent before (a painted frame) has reached the server.
void syncWithServer() {
    xcb_connection_t* connection = qtConnection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

/// The tray host has the widget's window: it is no longer a child of the root window.
bool docked(const QWidget* widget) {
    xcb_connection_t* connection = qtConnection();
    const auto id = static_cast<xcb_window_t>(widget->internalWinId());
    if (connection == nullptr || id == 0) return false;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (tree == nullptr) return false;
    const bool inTray = tree->parent != tree->root;
    std::free(tree);
    return inTray;
}

/// Keys and clicks through XTEST on a connection of its own, as if typed and clicked by a person.
class Injector {
public:
    Injector() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        symbols_ = xcb_key_symbols_alloc(connection_);
    }
    ~Injector() {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    void key(xcb_keysym_t symbol, bool press) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, symbol);
        const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
        std::free(codes);
        xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, root_, 0, 0,
                            0);
        sync();
    }
    /// The server hands the first injected key to the clients only once it made XTEST's keyboard the one in
    /// use, which is no part of what is measured: a modifier pressed alone does that first.
    void warmUp() {
        tap(XK_Shift_L);
        spinFor(300);
    }
    void tap(xcb_keysym_t symbol) {
        key(symbol, true);
        key(symbol, false);
    }
    void move(QPoint global) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                            static_cast<std::int16_t>(global.x()), static_cast<std::int16_t>(global.y()), 0);
        sync();
    }
    void button(bool press) {
        xcb_test_fake_input(connection_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0,
                            0, 0);
        sync();
    }

private:
    /// The server has taken the input before the time goes on.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
};

/// The moments the watched widgets' paint passes were on the server, and when the panel was mapped.
class PaintWatch : public QObject, public QAbstractNativeEventFilter {
public:
    explicit PaintWatch(std::function<bool(QWidget*)> watched) : watched_(std::move(watched)) {
        qApp->installEventFilter(this);
        qApp->installNativeEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeNativeEventFilter(this); }

    void reset() {
        painted.clear();
        mappedAt = 0;
    }
    /// The first pass that ended after the panel was mapped; 0 before that.
    std::int64_t firstAfterMap() const {
        for (std::int64_t at : painted) {
            if (mappedAt != 0 && at >= mappedAt) return at;
        }
        return 0;
    }
    /// Waits until `quietMs` pass without a paint after at least one; the last pass, or 0.
    std::int64_t settled(int quietMs, int timeoutMs) {
        const bool quiet = spinUntil(
            [&] { return !painted.empty() && now() - painted.back() > std::int64_t{quietMs} * 1000000; }, timeoutMs);
        return quiet ? painted.back() : 0;
    }

    std::vector<std::int64_t> painted;
    std::int64_t mappedAt = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || pending_ || !object->isWidgetType()) return false;
        if (!watched_(static_cast<QWidget*>(object))) return false;
        // Queued behind the paint pass that sent this event, which draws every widget and hands the frame on.
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                syncWithServer();
                pending_ = false;
                painted.push_back(now());
            },
            Qt::QueuedConnection);
        return false;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
        const FloatingPanel* panel = PanelController::shared().panel();
        const auto* map = static_cast<const xcb_map_notify_event_t*>(message);
        if (panel != nullptr && map->window == panel->internalWinId()) mappedAt = now();
        return false;
    }

private:
    std::function<bool(QWidget*)> watched_;
    bool pending_ = false;
};

/// The tray date's window (Qt's own for each tray icon) once the tray host has it.
bool trayDate(QWidget* widget) {
    return widget->objectName() == QLatin1String("QSystemTrayIconSys") && docked(widget);
}

bool inPanel(QWidget* widget) {
    const FloatingPanel* panel = PanelController::shared().panel();
    return panel != nullptr && widget->window() == panel;
}

/// Opens the panel with the hot key; the time from the key to its first full paint once mapped, or none.
std::optional<double> openWithHotKey(Injector& keys, PaintWatch& paints) {
    keys.key(XK_Control_L, true);
    keys.key(XK_Alt_L, true);
    paints.reset();
    const std::int64_t pressed = now();
    keys.tap(XK_d);
    const bool shown = spinUntil([&] { return paints.firstAfterMap() != 0; }, 5000);
    keys.key(XK_Alt_L, false);
    keys.key(XK_Control_L, false);
    if (!shown) return std::nullopt;
    return milliseconds(paints.firstAfterMap() - pressed);
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

/// One start as `velmo-day` makes it: prints the milliseconds from `spawnedAt` (when the parent started
/// this process) to the tray date painted in the tray, from the hot key to the first panel painted, and the
/// resident kilobytes at rest before and after that opening.
int startRun(std::int64_t spawnedAt) {
    PaintWatch tray(&trayDate);
    if (const auto status = AppLaunch::start()) return *status;
    if (!spinUntil([&] { return !tray.painted.empty(); }, 10000)) {
        std::fprintf(stderr, "DesktopBench: the tray date was never painted in the tray\n");
        return 1;
    }
    const double started = milliseconds(tray.painted.front() - spawnedAt);
    // At rest: the reminders fetched, the settling of the folders' watch over.
    spinFor(1500);
    const long idle = residentKilobytes();

    Injector keys;
    keys.warmUp();
    PaintWatch panel(&inPanel);
    std::optional<double> cold = openWithHotKey(keys, panel);
    if (!cold) {
        std::fprintf(stderr, "DesktopBench: the hot key did not open the panel\n");
        return 1;
    }
    DayPanel::shared().close();
    spinFor(1500);
    std::printf("%.3f %.3f %ld %ld\n", started, *cold, idle, residentKilobytes());
    return 0;
}

/// A folder holding the settings and the calendars of the runs, removed at the end.
class Home {
public:
    Home() {
        std::string pattern = (fs::temp_directory_path() / "desktop-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        root_ = pattern;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            ::setenv(name, (root_ / name).c_str(), 1);
        }
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("LANGUAGE", "en", 1);
        // The hot key on, no first-launch panel (started as at login), no update check over the network.
        vorna::Defaults settings(DaySettings::domain);
        static_cast<void>(settings.setBoolean("dayHotkey", true));
        static_cast<void>(settings.setBoolean("launchedBefore", true));
        static_cast<void>(settings.setBoolean("autoCheckUpdates", false));
        writeCalendars(root_ / "XDG_DATA_HOME" / "calendars");
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    ~Home() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    /// The event items the outside change rewrites.
    std::vector<fs::path> eventFiles;

private:
    static std::string two(int value) {
        std::string digits = std::to_string(value);
        if (digits.size() < 2) digits.insert(digits.begin(), '0');
        return digits;
    }

    /// Two calendars of 1,000 events each over the two years around today (every tenth a weekly series)
    /// and a list of 500 reminders (a fifth undated), the same on every run.
    void writeCalendars(const fs::path& root) {
        const std::time_t today = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&today, &local);
        std::mt19937 random(20260310);
        const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const auto day = [&](int monthsFromNow) {
            const int months = local.tm_year * 12 + local.tm_mon + monthsFromNow;
            return std::to_string(1900 + months / 12) + two(months % 12 + 1) + two(pick(1, 28));
        };
        for (const char* name : {"work", "home", "tasks"}) {
            fs::create_directories(root / name);
            std::ofstream(root / name / "displayname") << name;
            std::ofstream(root / name / "color") << "#3366CC";
        }
        for (int i = 0; i < eventCount; ++i) {
            // Most events near today, so the shown months are full.
            const std::string date = day(i % 3 == 0 ? pick(-12, 12) : pick(-1, 1));
            const int hour = pick(7, 19);
            std::string body = "BEGIN:VEVENT\r\nUID:bench-" + std::to_string(i) + "\r\nDTSTAMP:20250101T000000Z\r\n" +
                               "SUMMARY:Meeting " + std::to_string(i) + "\r\nDTSTART:" + date + "T" + two(hour) +
                               "3000\r\nDTEND:" + date + "T" + two(hour + 1) + "0000\r\n";
            if (i % 10 == 0) body += "RRULE:FREQ=WEEKLY;COUNT=" + std::to_string(pick(4, 60)) + "\r\n";
            const fs::path file = root / (i % 2 == 0 ? "work" : "home") / ("bench-" + std::to_string(i) + ".ics");
            std::ofstream(file) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n"
                                << body << "END:VEVENT\r\nEND:VCALENDAR\r\n";
            eventFiles.push_back(file);
        }
        for (int i = 0; i < reminderCount; ++i) {
            std::string body = "BEGIN:VTODO\r\nUID:todo-" + std::to_string(i) + "\r\nDTSTAMP:20250101T000000Z\r\n" +
                               "SUMMARY:Task " + std::to_string(i) + "\r\n";
            if (i % 5 != 0) body += "DUE;VALUE=DATE:" + day(pick(-1, 2)) + "\r\n";
            std::ofstream(root / "tasks" / ("todo-" + std::to_string(i) + ".ics"))
                << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" << body << "END:VTODO\r\nEND:VCALENDAR\r\n";
        }
    }

    fs::path root_;
};

Home* home = nullptr;

void report(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty()) {
        state.SkipWithError((name + ": no measurement").c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    state.counters[name + "_median_ms"] = median;
    state.counters[name + "_max_ms"] = values.back();
    state.counters["runs"] = static_cast<double>(values.size());
}

/// Medians of fresh starts: to the tray date, to the first panel, and the memory at rest.
void BM_StartAndColdPanel(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> started, cold, idle, opened;
        for (int run = 0; run < startRuns; ++run) {
            QProcess copy;
            copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const std::int64_t spawnedAt = now();
            copy.start(QCoreApplication::applicationFilePath(),
                       {"--start-run", QString::number(spawnedAt), QString::fromLatin1(fromLogin)});
            if (!copy.waitForFinished(60000) || copy.exitCode() != 0) continue;
            double start = 0, panel = 0;
            long restKB = 0, openedKB = 0;
            if (std::sscanf(copy.readAllStandardOutput().constData(), "%lf %lf %ld %ld", &start, &panel, &restKB,
                            &openedKB) != 4) {
                continue;
            }
            started.push_back(start);
            cold.push_back(panel);
            idle.push_back(static_cast<double>(restKB) / 1024);
            opened.push_back(static_cast<double>(openedKB) / 1024);
        }
        report(state, "start_to_tray", started);
        report(state, "hotkey_cold", cold);
        if (!idle.empty()) {
            std::sort(idle.begin(), idle.end());
            std::sort(opened.begin(), opened.end());
            state.counters["rss_idle_MB"] = idle[idle.size() / 2];
            state.counters["rss_after_panel_MB"] = opened[opened.size() / 2];
        }
    }
}

/// This process as `velmo-day`, its tray date in place; started once, after the fresh starts have ended (they
/// need the hot key and the app's bus name for themselves).
bool appRunning() {
    static const bool running = [] {
        PaintWatch tray(&trayDate);
        if (AppLaunch::start()) return false;
        if (!spinUntil([&] { return !tray.painted.empty(); }, 10000)) return false;
        spinFor(1500);
        return true;
    }();
    return running;
}

void BM_HotKeyWarm(benchmark::State& state) {
    if (!appRunning()) return state.SkipWithError("the app did not start");
    Injector keys;
    keys.warmUp();
    PaintWatch paints(&inPanel);
    for (auto _ : state) {
        std::vector<double> warm;
        // The first opening of this process is a cold one.
        for (int run = 0; run <= warmRuns; ++run) {
            const std::optional<double> opened = openWithHotKey(keys, paints);
            paints.settled(100, 2000);
            DayPanel::shared().close();
            spinFor(100);
            if (opened && run > 0) warm.push_back(*opened);
        }
        report(state, "hotkey_warm", warm);
    }
}

/// Opens the panel and waits for it to settle; the panel's view, or none.
DayPanelView* openPanel(Injector& keys, PaintWatch& paints) {
    if (!PanelController::shared().isShown() && !openWithHotKey(keys, paints)) return nullptr;
    paints.settled(100, 2000);
    return PanelController::shared().view();
}

/// The widget's centre on the screen.
QPoint centre(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

void BM_MonthChange(benchmark::State& state) {
    if (!appRunning()) return state.SkipWithError("the app did not start");
    Injector keys;
    PaintWatch paints(&inPanel);
    DayPanelView* view = openPanel(keys, paints);
    if (view == nullptr) return state.SkipWithError("the panel did not open");
    for (auto _ : state) {
        std::vector<double> changes;
        for (int run = 0; run < monthRuns; ++run) {
            // Forward then back, so the months stay near the events.
            const QAbstractButton* button = run % 2 == 0 ? view->nextButton() : view->previousButton();
            keys.move(centre(button));
            // The press is handled, and the button's pressed look painted, before the timed release.
            paints.reset();
            keys.button(true);
            paints.settled(50, 1000);
            paints.reset();
            const std::int64_t released = now();
            keys.button(false);
            if (const std::int64_t done = paints.settled(100, 3000)) changes.push_back(milliseconds(done - released));
        }
        report(state, "month_change", changes);
    }
}

void BM_KeystrokeToHint(benchmark::State& state) {
    if (!appRunning()) return state.SkipWithError("the app did not start");
    Injector keys;
    PaintWatch paints(&inPanel);
    DayPanelView* view = openPanel(keys, paints);
    if (view == nullptr) return state.SkipWithError("the panel did not open");
    QLineEdit* field = view->quickEntry()->field();
    keys.move(centre(field));
    // Waits for the click's own paints (the focus, the entry's rows opening), which come after any earlier one.
    paints.reset();
    keys.button(true);
    keys.button(false);
    paints.settled(100, 2000);
    if (!field->hasFocus()) return state.SkipWithError("the entry field did not take the focus");
    const std::vector<xcb_keysym_t> typed = {XK_c, XK_a, XK_l, XK_l, XK_space, XK_b, XK_a, XK_n, XK_k, XK_space,
                                             XK_a, XK_t, XK_space, XK_3, XK_colon, XK_3, XK_0, XK_space, XK_p, XK_m};
    for (auto _ : state) {
        std::vector<double> strokes;
        for (int pass = 0; pass < 2; ++pass) {
            for (const xcb_keysym_t symbol : typed) {
                const bool shifted = symbol == XK_colon;
                if (shifted) keys.key(XK_Shift_L, true);
                paints.reset();
                const std::int64_t pressed = now();
                keys.tap(symbol);
                if (shifted) keys.key(XK_Shift_L, false);
                if (const std::int64_t done = paints.settled(100, 3000)) strokes.push_back(milliseconds(done - pressed));
            }
            DayModel::shared().setText(QString());
            paints.settled(100, 2000);
        }
        report(state, "keystroke_to_hint", strokes);
    }
}

/// The longest the main thread kept a 1 ms timer waiting while an outside program rewrote 100 event items and
/// the store read them again: the gap between two ticks, less the interval. (The dispatcher's awake and
/// aboutToBlock signals miss a timer's work and count the benchmark's own waits, so they cannot tell.)
void BM_OutsideChangeStall(benchmark::State& state) {
    if (!appRunning()) return state.SkipWithError("the app did not start");
    DayPanel::shared().close();
    std::int64_t lastTick = 0, longest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const std::int64_t at = now();
        if (lastTick != 0) longest = std::max(longest, at - lastTick - 1000000);
        lastTick = at;
    });
    int round = 0;
    for (auto _ : state) {
        std::vector<double> stalls;
        for (int run = 0; run < 5; ++run, ++round) {
            int reloads = 0;
            const auto counted = QObject::connect(&DayModel::shared(), &DayModel::eventsChanged, [&] { ++reloads; });
            std::thread writer([round] {
                for (int i = 0; i < changedFiles; ++i) {
                    const fs::path& file = home->eventFiles[static_cast<std::size_t>((round * changedFiles + i) %
                                                                                     eventCount)];
                    std::ifstream in(file);
                    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    const std::size_t at = text.find("SUMMARY:");
                    text.insert(at + 8, "Moved ");
                    fs::path temporary = file;
                    temporary.replace_filename(".moving").replace_extension(".tmp");
                    std::ofstream(temporary) << text;
                    fs::rename(temporary, file);
                }
            });
            // The wait for the writer is the benchmark's own, so the ticks start once it is done.
            writer.join();
            lastTick = 0;
            longest = 0;
            ticks.start(1);
            const bool reloaded = spinUntil([&] { return reloads > 0; }, 10000);
            spinFor(500);
            ticks.stop();
            QObject::disconnect(counted);
            if (reloaded) stalls.push_back(milliseconds(longest));
        }
        report(state, "reload_stall", stalls);
    }
}

/// Which of the X server and the tray host is missing; none when both are there.
std::optional<std::string> missingDesktop() {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return "no X server (DISPLAY unset or not answering)";
    }
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_window_t owner = 0;
    if (atom != nullptr) {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        if (reply != nullptr) owner = reply->owner;
        std::free(reply);
    }
    std::free(atom);
    xcb_disconnect(connection);
    if (owner == 0) return "no tray host on the X server";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<std::string> missing = missingDesktop()) {
        std::printf("DesktopBench: skipped: %s; scripts/bench desktop brings Xvfb and trayer\n", missing->c_str());
        return 0;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (argc >= 3 && std::strcmp(argv[1], "--start-run") == 0) {
        QApplication app(argc, argv);
        return startRun(std::strtoll(argv[2], nullptr, 10));
    }
    Home folder;
    home = &folder;
    std::vector<char*> appArguments = {argv[0], const_cast<char*>(fromLogin)};
    int appCount = static_cast<int>(appArguments.size());
    QApplication app(appCount, appArguments.data());
    // No blinking caret: its repaints would count as the entry's.
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_StartAndColdPanel", BM_StartAndColdPanel)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_HotKeyWarm", BM_HotKeyWarm)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MonthChange", BM_MonthChange)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KeystrokeToHint", BM_KeystrokeToHint)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OutsideChangeStall", BM_OutsideChangeStall)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
