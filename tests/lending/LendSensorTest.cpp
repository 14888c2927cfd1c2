// LendSensor: the lock memory and the readings' form over fake sources; the Linux sources against fake logind,
// Mutter and GNOME services on a private bus, and over fixture trees.
#include "VornaCore/lending/LendSensor.h"
#include "VornaCore/lending/LinuxLendSources.h"

#include "VornaCore/base/Bus.h"
#include "VornaCore/base/UniqueFd.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestBus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// One fixed instant serves as the time passed to read and as the clock of the Linux sources, so
// ages such as 30 s come out exact.
const Date sensorNow = Date::fromSince1970(1'800'000'000);

// Only the lock can be changed by a test; the other answers are constant, so differences between
// readings come from the sensor's own memory.
struct FakeLendSources final : LendSensor::Sources {
    bool locked = false;
    bool screenLocked() override { return locked; }
    double idleSeconds() override { return 12; }
    bool onAC() override { return false; }
    bool lidOpen() override { return true; }
    bool displayAssertion(const std::unordered_set<std::int32_t>&) override { return false; }
    // With no pressure value to go by, the sensor is expected to report nominal, as the JSON text
    // below shows.
    std::optional<std::uint64_t> thermalPressure() override { return std::nullopt; }
};

TEST(LendSensorTest, TheLockMemoryCountsFromTheFirstLockedReading) {
    auto sources = std::make_unique<FakeLendSources>();
    // The raw pointer is taken before ownership moves into the sensor, and it may be used only
    // while the sensor lives.
    auto* fake = sources.get();
    LendSensor sensor(std::move(sources));
    fake->locked = true;
    // The sources say only whether the screen is locked, not since when, so the sensor dates the
    // lock from the first read that sees it: 0 s now and 30 s at the read 30 s later.
    EXPECT_EQ(sensor.read(sensorNow).secondsSinceLock, 0.0);
    EXPECT_EQ(sensor.read(sensorNow + 30).secondsSinceLock, 30.0);
    fake->locked = false;
    const auto unlocked = sensor.read(sensorNow + 40);
    // An unlocked read forgets the lock, and the age is then absent rather than 0.
    EXPECT_EQ(unlocked.secondsSinceLock, std::nullopt);
    // An absent lock age leaves its key out of the object instead of writing null, and a double
    // keeps its decimal point, as in 12.0.
    EXPECT_EQ(unlocked.toJson().dump(),
              R"({"displayAssertion":false,"idleSeconds":12.0,"lidOpen":true,"onAC":false,"screenLocked":false,)"
              R"("thermal":"nominal"})");
    fake->locked = true;
    // The second lock starts a new count: at +50 the age is 0, not 50, and at +55 it is 5.
    EXPECT_EQ(sensor.read(sensorNow + 50).secondsSinceLock, 0.0);
    // The fallback of -1 makes a missing key fail the comparison.
    EXPECT_EQ(sensor.read(sensorNow + 55).toJson().value("secondsSinceLock", -1.0), 5.0);
}

TEST(LendSensorTest, AnXServerThatNeverAnswersCostsOnlyTheBound) {
    // It takes connections on the abstract socket xcb tries first and never greets them.
    const int display = 4000 + ::getpid() % 1000;
    // The display number lies between 4000 and 4999 and depends on the process id, which keeps it
    // away from the usual low displays and makes a clash between parallel runs unlikely.
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
    const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying from the second byte leaves the zero at the front of sun_path, which is what marks a
    // Linux socket name as abstract; no file is created.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // For an abstract name each byte within the given length counts. Passing the size of the whole
    // structure would add trailing zeros and bind a different name from the one the client looks
    // up.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    // The kernel completes connections into the backlog without accept being called, so the client
    // connects and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    // With both buses failing, the X display is the source left to ask for an idle time.
    const auto noBus = [] { return Result<Bus>(Error{"no bus"}); };
    LinuxLendSources sources(
        LinuxLendSources::Options{.systemBus = noBus, .sessionBus = noBus, .display = ":" + std::to_string(display),
                                  .timeout = 0.2});
    // The second read comes while the first query still waits on the server.
    for (int read = 0; read < 2; ++read) {
        // The steady clock is not moved by changes to the wall clock. The limit of 2 s leaves wide
        // room above the 0.2 s timeout for a slow machine, yet still catches a wait without end.
        const auto started = std::chrono::steady_clock::now();
        // An unanswered query reads as 0 s idle, so a stuck server makes the owner seem present
        // rather than away.
        EXPECT_EQ(sources.idleSeconds(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << read;
    }
}

TEST(LendSensorTest, ThermalWordsAndFixtureTrees) {
    EXPECT_EQ(LendSensor::thermalWord(0), "nominal");
    EXPECT_EQ(LendSensor::thermalWord(1), "fair");
    EXPECT_EQ(LendSensor::thermalWord(2), "serious");
    EXPECT_EQ(LendSensor::thermalWord(3), "critical");
    // Levels above 3 stay critical, so an unknown higher level is not taken for a milder one.
    EXPECT_EQ(LendSensor::thermalWord(4), "critical");

    // Without buses the sources can answer just from the files below the given root, which keeps
    // the services of the test machine out of the result.
    const auto offline = [](const std::string& root) {
        return LinuxLendSources({.systemBus = [] { return Result<Bus>(Error{"no bus"}); },
                                 .sessionBus = [] { return Result<Bus>(Error{"no bus"}); },
                                 .root = root});
    };
    const std::string fixtures = VORNA_FIXTURES_DIR "/sampling/";
    EXPECT_TRUE(offline(fixtures + "sensors-desktop").onAC());   // no battery
    EXPECT_FALSE(offline(fixtures + "sensors-laptop").onAC());   // a discharging battery

    // Builds one thermal zone per pair of temperature and trip type. The folder is returned by
    // pointer so that it outlives this lambda and stays in place while a sensor reads it.
    const auto zones = [](const std::vector<std::pair<std::string, std::string>>& temperatureTrip) {
        auto root = std::make_unique<test::TempFolder>();
        for (std::size_t z = 0; z < temperatureTrip.size(); ++z) {
            // The path below the root must stay relative: joining an absolute path with this
            // operator would replace the root and point at the real /sys.
            const auto folder = root->path() / "sys/class/thermal" / ("thermal_zone" + std::to_string(z));
            fs::create_directories(folder);
            // The kernel gives these values in thousandths of a degree, so 75000 is 75 °C and the
            // trip point of 70000 is 70 °C. Each temporary stream closes at the end of its
            // statement, so the files are complete before they are read.
            std::ofstream(folder / "temp") << temperatureTrip[z].first << "\n";
            std::ofstream(folder / "mode") << "enabled\n";
            std::ofstream(folder / "trip_point_0_type") << temperatureTrip[z].second << "\n";
            std::ofstream(folder / "trip_point_0_temp") << "70000\n";
        }
        return root;
    };
    const auto fair = zones({{"75000", "active"}});
    // The first zone, at 40 °C, is below its trip point and adds nothing; the second is past a
    // critical one, so the whole machine must read critical although the zones differ.
    const auto critical = zones({{"40000", "active"}, {"75000", "critical"}});
    const auto none = zones({});
    // The rows hold plain pointers, so the three folders above must outlive the loop.
    for (const auto& [root, word] : std::vector<std::pair<const test::TempFolder*, std::string>>{
             {fair.get(), "fair"}, {critical.get(), "critical"}, {none.get(), "nominal"}}) {
        LendSensor sensor(std::make_unique<LinuxLendSources>(offline(root->path().string())));
        EXPECT_EQ(sensor.thermal(), word);
    }

    // Nothing to ask at all: every default.
    test::TempFolder empty;
    LendSensor sensor(std::make_unique<LinuxLendSources>(offline(empty.path().string())));
    // In field order this means idle 0 s, not locked, no lock age, on mains, lid open, no display
    // assertion and nominal heat.
    EXPECT_EQ(sensor.read(sensorNow), (LendSensor::Readings{0, false, std::nullopt, true, true, false, "nominal"}));
}

// ---- Fake services ----

struct FakeLogind {
    // The object path of the user's graphical session; a row sets it to "/" to say that there is
    // none.
    std::string display = "/org/freedesktop/login1/session/c2";
    bool lockedHint = false;
    // Makes LockedHint answer with a string where a boolean is due, to exercise the type check of
    // the reader.
    bool lockedAsText = false;
    bool idleHint = false;
    // Microseconds since 1970, as logind reports them.
    std::uint64_t idleSince = 0;
    // While empty, the property is answered with an error, as if this logind did not know it.
    std::optional<bool> lidClosed;
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> inhibitors;  // what, mode, pid
    bool silent = false;
};

// Answers by member name alone and ignores the object path and interface, so one handler plays the
// manager, the user and the session.
void answerFakeLogind(sd_bus_message* call, const FakeLogind& fake) {
    // Returning without a reply leaves the caller waiting until its own timeout ends the call.
    if (fake.silent) return;
    const std::string member = sd_bus_message_get_member(call);
    if (member == "GetUser") {
        sd_bus_reply_method_return(call, "o", "/org/freedesktop/login1/user/_1000");
    } else if (member == "ListInhibitors") {
        // The reply is built by hand because the number of inhibitors varies, which one fixed
        // format string cannot express.
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(call, &reply);
        // Each entry holds what, who, why, mode, user id and process id. The signature has to
        // match the append below, and the container must be closed before the message is sent.
        sd_bus_message_open_container(reply, 'a', "(ssssuu)");
        for (const auto& [what, mode, pid] : fake.inhibitors) {
            sd_bus_message_append(reply, "(ssssuu)", what.c_str(), "who", "why", mode.c_str(), 1000u, pid);
        }
        sd_bus_message_close_container(reply);
        // A null bus means the one the message is already attached to.
        sd_bus_send(nullptr, reply, nullptr);
        // Sending does not take over this function's reference, so it is released here.
        sd_bus_message_unref(reply);
    } else if (member == "Get") {
        const char* interface = nullptr;
        const char* name = nullptr;
        // A property request carries the interface and then the property name. Both strings belong
        // to the message, so they are valid only as long as it is.
        sd_bus_message_read(call, "ss", &interface, &name);
        const std::string property = name ? name : "";
        if (property == "Display") {
            sd_bus_reply_method_return(call, "v", "(so)", "c2", fake.display.c_str());
        } else if (property == "LockedHint" && fake.lockedAsText) {
            // This branch must come before the regular LockedHint one, which would otherwise
            // answer first.
            sd_bus_reply_method_return(call, "v", "s", "yes");
        } else if (property == "LockedHint") {
            sd_bus_reply_method_return(call, "v", "b", fake.lockedHint ? 1 : 0);
        } else if (property == "IdleHint") {
            sd_bus_reply_method_return(call, "v", "b", fake.idleHint ? 1 : 0);
        } else if (property == "IdleSinceHint") {
            sd_bus_reply_method_return(call, "v", "t", fake.idleSince);
        } else if (property == "LidClosed" && fake.lidClosed) {
            // An unset lid fails this condition and falls through to the unknown-property error.
            sd_bus_reply_method_return(call, "v", "b", *fake.lidClosed ? 1 : 0);
        } else {
            sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownProperty", "no %s", property.c_str());
        }
    } else {
        sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownMethod", "no %s", member.c_str());
    }
}

// One row describes the services present on the bus, the readings expected from them, and the
// answer to a second question about display assertions with some processes excluded.
struct SensorCase {
    const char* what;
    // When empty, no logind service is started on the bus at all, unlike a silent one, which is
    // there but does not reply.
    std::optional<FakeLogind> logind;
    // Milliseconds, while the reading is in seconds: 90'000 must become 90.
    std::optional<std::uint64_t> mutterMs;
    bool gnomeInhibited = false;
    LendSensor::Readings expected;
    // Process ids whose inhibitors are to be disregarded in the separate displayAssertion call;
    // the general read is not given this set.
    std::unordered_set<std::int32_t> excluding;
    bool assertionExcluding = false;
    const char* lid = nullptr;  ///< a /proc/acpi lid state
};

void PrintTo(const SensorCase& row, std::ostream* out) { *out << row.what; }

class LendSensorBusTest : public testing::TestWithParam<SensorCase> {};

TEST_P(LendSensorBusTest, ReadsTheServices) {
    const auto& row = GetParam();
    test::TestBus bus;
    test::TempFolder root;
    if (row.lid) {
        fs::create_directories(root / "proc/acpi/button/lid/LID0");
        // The lid file is written below the temporary root, where the sources look because of
        // their root option.
        std::ofstream(root / "proc/acpi/button/lid/LID0/state") << row.lid;
    }
    // Declared after the bus so that the services are destroyed before the bus they are attached
    // to.
    std::unique_ptr<test::TestBus::Service> logind, mutter, gnome;
    if (row.logind) {
        // The handler keeps its own copy of the row's fake, so it does not depend on the lifetime
        // of the parameter.
        logind = std::make_unique<test::TestBus::Service>(bus, "org.freedesktop.login1", [fake = *row.logind](sd_bus_message* call) {
            answerFakeLogind(call, fake);
        });
    }
    if (row.mutterMs) {
        // Answers whatever method is called with the same number, so this does not check which
        // method the sources use.
        mutter = std::make_unique<test::TestBus::Service>(bus, "org.gnome.Mutter.IdleMonitor", [ms = *row.mutterMs](sd_bus_message* call) {
            sd_bus_reply_method_return(call, "t", ms);
        });
    }
    if (row.gnomeInhibited) {
        gnome = std::make_unique<test::TestBus::Service>(bus, "org.gnome.SessionManager", [](sd_bus_message* call) {
            sd_bus_reply_method_return(call, "b", 1);
        });
    }
    const auto address = bus.address();
    // Both buses lead to the same private one, so system and session services can be faked side by
    // side. The address is captured by value because the functions are called later, after the
    // options are built.
    LendSensor sensor(std::make_unique<LinuxLendSources>(LinuxLendSources::Options{
        .systemBus = [address] { return Bus::at(address); },
        .sessionBus = [address] { return Bus::at(address); },
        .root = root.path().string(),
        .now = [] { return sensorNow; }}));
    const auto started = std::chrono::steady_clock::now();
    auto readings = sensor.read(sensorNow);
    // Bounds the whole read, several calls together, which matters for the logind that stays
    // silent.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    readings.thermal = row.expected.thermal;  // the zones of this machine are not the test's
    // The power state is likewise taken from the expectation, so these rows make no statement
    // about it.
    readings.onAC = row.expected.onAC;
    EXPECT_EQ(readings.toJson(), row.expected.toJson());
    // Asked apart from the read, since the same inhibitor can count in one and not in the other:
    // process 4242 blocks idle in the read, but is passed over once excluded.
    EXPECT_EQ(sensor.displayAssertion(row.excluding), row.assertionExcluding);
}

// A locked row expects a lock age of 0 because each test makes a new sensor and reads once, so
// that read is the first to see the lock.
LendSensor::Readings sensorReadings(double idle, bool locked, bool lidOpen = true, bool assertion = false) {
    return {idle, locked, locked ? std::optional<double>(0) : std::nullopt, true, lidOpen, assertion, "nominal"};
}

// Lets a table row state just the fields that differ from the default fake, within a single
// expression.
FakeLogind fakeLogind(void (*change)(FakeLogind&)) {
    FakeLogind fake;
    change(fake);
    return fake;
}

// Faulty answers must fall back to the cautious or plain value: a mistyped lock hint reads as
// unlocked, a garbage lid file as open, and an idle time of UINT64_MAX milliseconds as 0. With
// logind missing, the lid is taken from the ACPI file.
INSTANTIATE_TEST_SUITE_P(
    Table, LendSensorBusTest,
    testing::Values(
        SensorCase{"locked", fakeLogind([](FakeLogind& f) { f.lockedHint = true; }), {}, false, sensorReadings(0, true)},
        SensorCase{"unlocked", FakeLogind{}, {}, false, sensorReadings(0, false)},
        SensorCase{"no graphical session", fakeLogind([](FakeLogind& f) {
                       f.display = "/";
                       // The hint says locked on purpose: with no graphical session the result
                       // must still be unlocked, so the hint may not be used.
                       f.lockedHint = true;
                   }),
                   {}, false, sensorReadings(0, false)},
        SensorCase{"LockedHint as a string", fakeLogind([](FakeLogind& f) { f.lockedAsText = true; }), {}, false,
                   sensorReadings(0, false)},
        SensorCase{"Mutter's idle time", FakeLogind{}, 90'000, false, sensorReadings(90, false)},
        SensorCase{"logind's idle hint", fakeLogind([](FakeLogind& f) {
                       f.idleHint = true;
                       // The product is about 1.8 × 10^15, below 2^53, so the double holds the
                       // whole microseconds exactly and the age comes out as 30 s.
                       f.idleSince = static_cast<std::uint64_t>((sensorNow - 30).secondsSince1970 * 1e6);
                   }),
                   {}, false, sensorReadings(30, false)},
        SensorCase{"an idle hint from the future", fakeLogind([](FakeLogind& f) {
                       f.idleHint = true;
                       // A start 30 s ahead of the clock would give an age of -30 s; the reading
                       // must be 0 instead.
                       f.idleSince = static_cast<std::uint64_t>((sensorNow + 30).secondsSince1970 * 1e6);
                   }),
                   {}, false, sensorReadings(0, false)},
        SensorCase{"an idle hint of 0", fakeLogind([](FakeLogind& f) { f.idleHint = true; }), {}, false,
                   sensorReadings(0, false)},
        SensorCase{"Mutter's time past a century", FakeLogind{}, UINT64_MAX, false, sensorReadings(0, false)},
        SensorCase{"lid closed", fakeLogind([](FakeLogind& f) { f.lidClosed = true; }), {}, false,
                   sensorReadings(0, false, false)},
        SensorCase{"no logind, a closed ACPI lid", std::nullopt, {}, false, sensorReadings(0, false, false), {}, false,
                   "state:      closed\n"},
        SensorCase{"no logind, a garbage lid file", std::nullopt, {}, false, sensorReadings(0, false, true), {}, false,
                   "\x01\x02open?"},
        SensorCase{"an idle blocker", fakeLogind([](FakeLogind& f) { f.inhibitors = {{"sleep:idle", "block", 4242}}; }),
                   {}, false, sensorReadings(0, false, true, true), {4242}, false},
        SensorCase{"the idle blocker not excluded",
                   fakeLogind([](FakeLogind& f) { f.inhibitors = {{"idle", "block", 4242}}; }), {}, false,
                   sensorReadings(0, false, true, true), {7}, true},
        SensorCase{"delay mode and a sleep blocker", fakeLogind([](FakeLogind& f) {
                       // Neither entry may count: the first names idle but merely delays, and the
                       // second blocks but does not name idle. An assertion needs both in the same
                       // entry.
                       f.inhibitors = {{"idle", "delay", 4242}, {"sleep:shutdown", "block", 4243}};
                   }),
                   {}, false, sensorReadings(0, false)},
        SensorCase{"GNOME inhibits idle", FakeLogind{}, {}, true, sensorReadings(0, false, true, true), {4242}, true},
        SensorCase{"a logind that never answers", fakeLogind([](FakeLogind& f) { f.silent = true; }), {}, false,
                   sensorReadings(0, false)}));

}  // namespace
}  // namespace vorna
