// DayModelFixture: a day model over a small calendar tree, settings in a temporary folder and a clock the test sets.
#pragma once

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayStore/DayStore.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace vorna::test {

inline std::string calendarText(const std::string& component) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmo test//EN\r\n" + component + "END:VCALENDAR\r\n";
}

/// A calendar "home" with one event and a list "tasks" with one reminder, both on Tuesday 10 March 2026;
/// the clock stands at 12:00 that day in Berlin, and texts are Russian.
class DayModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        put(root / "home" / "displayname", "Home");
        put(root / "home" / "standup.ics",
            calendarText("BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260310T080000Z\r\n"
                         "DTEND:20260310T083000Z\r\nSUMMARY:Standup\r\nEND:VEVENT\r\n"));
        put(root / "tasks" / "displayname", "Tasks");
        put(root / "tasks" / "milk.ics",
            calendarText("BEGIN:VTODO\r\nUID:milk\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Buy milk\r\n"
                         "DUE;VALUE=DATE:20260310\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\n"));
        now = at(2026, 3, 10, 12);
    }

    static void put(const std::filesystem::path& file, const std::string& bytes) {
        ASSERT_TRUE(Files::atomicWrite(file, bytes));
    }

    Calendar calendar() const { return Calendar(zone, locale); }
    Date at(int year, int month, int day, int hour = 0, int minute = 0) const {
        return *calendar().date(year, month, day, hour, minute);
    }

    /// The model (and its store) over the tree, the fixture's clock, zone and locale; built anew each call.
    DayModel& makeModel(std::chrono::milliseconds linger = DayModel::lingerTime,
                        std::chrono::milliseconds undoWindow = DayModel::undoTime) {
        current.reset();
        DayStore::Setup storeSetup;
        storeSetup.root = root;
        storeSetup.ownAddresses = [] { return std::vector<std::string>{}; };
        // Tests may run as root, where every folder is writable: the test decides instead.
        storeSetup.writable = [this](const std::filesystem::path& folder) { return writable(folder); };
        storeSetup.clock = [this] { return now; };
        storeSetup.calendar = [this] { return calendar(); };
        store = std::make_unique<DayStore>(std::move(storeSetup));

        DayModel::Setup setup;
        setup.calendar = [this] { return calendar(); };
        setup.clock = [this] { return now; };
        setup.store = [this]() -> DayStore& {
            ++storeUses;
            return *store;
        };
        setup.settings = [this]() -> DaySettings& { return settings; };
        setup.linger = linger;
        setup.undoWindow = undoWindow;
        current = std::make_unique<DayModel>(std::move(setup));
        return *current;
    }

    /// Runs `action` and waits until the reminder fetch it starts has been applied.
    void fetching(const std::function<void()>& action) {
        QSignalSpy applied(current.get(), &DayModel::remindersChanged);
        action();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !applied.isEmpty(); }, 5000));
    }

    const DayReminder* findReminder(const std::string& title) const {
        const auto& all = current->reminders();
        const auto found = std::find_if(all.begin(), all.end(), [&](const DayReminder& r) { return r.title == title; });
        return found == all.end() ? nullptr : &*found;
    }

    /// Every path below the root, to see that nothing was written.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            names.push_back(std::filesystem::relative(entry.path(), root).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder temp;
    std::filesystem::path root = temp / "calendars";
    std::string zone = "Europe/Berlin";
    std::string locale = "ru_RU";
    Date now;
    std::function<bool(const std::filesystem::path&)> writable = [](const std::filesystem::path&) { return true; };
    DaySettings settings{std::make_shared<Defaults>(DaySettings::domain, temp / "config")};
    std::unique_ptr<DayStore> store;
    /// The latest model `makeModel` built.
    std::unique_ptr<DayModel> current;
    /// How often the model reached for its store.
    int storeUses = 0;
};

}  // namespace vorna::test
