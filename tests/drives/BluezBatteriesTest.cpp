// DeviceBattery's Bluetooth list from a fake BlueZ on the private test bus, merged with a fixture HID tree.
#include "VornaCore/drives/DeviceBattery.h"

#include "tests/drives/DriveTestFiles.h"
#include "tests/support/TestBus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>

namespace vorna {
namespace {

// One row of the fake bus. `nameKey` is the property the name is sent under, so a device can be
// known by its Alias alone; `percentAsText` sends the percentage with the wrong type.
struct FakeBluezDevice {
    std::string path;
    const char* nameKey = "Name";
    std::string name;
    std::string icon;
    bool connected = true;
    int percent = -1;  ///< -1: no Battery1
    bool percentAsText = false;
};

// dev_03 without a battery, dev_05 not connected and dev_07 with a text percentage must be missing
// from the merged result.
const std::vector<FakeBluezDevice> fakeBluezDevices = {
    {.path = "/org/bluez/hci0/dev_01", .name = "Desk Keyboard", .icon = "input-keyboard", .percent = 48},
    {.path = "/org/bluez/hci0/dev_02", .nameKey = "Alias", .name = "Buds", .icon = "audio-headset", .percent = 70},
    {.path = "/org/bluez/hci0/dev_03", .name = "Speaker", .icon = "audio-card"},
    {.path = "/org/bluez/hci0/dev_04", .name = "Pen Tablet", .icon = "input-tablet", .percent = 30},
    {.path = "/org/bluez/hci0/dev_05", .name = "Old Mouse", .icon = "input-mouse", .connected = false, .percent = 10},
    {.path = "/org/bluez/hci0/dev_06", .name = "Phone", .icon = "phone", .percent = 90},
    {.path = "/org/bluez/hci0/dev_07", .name = "Odd", .icon = "input-mouse", .percent = 50, .percentAsText = true},
    {.path = "/org/bluez/hci0/dev_08", .name = "Cans", .icon = "audio-headphones", .percent = 64},
};

/// GetManagedObjects: a{oa{sa{sv}}} of the devices above.
void replyManagedObjects(sd_bus_message* call) {
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_message_new_method_return(call, &reply), 0);
    sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
    for (const auto& device : fakeBluezDevices) {
        sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}");
        sd_bus_message_append(reply, "o", device.path.c_str());
        sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
        // The 3 is the number of properties that follow, each as key, variant type and value;
        // adding a property means raising it.
        sd_bus_message_append(reply, "{sa{sv}}", "org.bluez.Device1", 3, device.nameKey, "s", device.name.c_str(),
                              "Icon", "s", device.icon.c_str(), "Connected", "b", device.connected ? 1 : 0);
        if (device.percent >= 0 && device.percentAsText) {
            sd_bus_message_append(reply, "{sa{sv}}", "org.bluez.Battery1", 1, "Percentage", "s", "50");
        } else if (device.percent >= 0) {
            sd_bus_message_append(reply, "{sa{sv}}", "org.bluez.Battery1", 1, "Percentage", "y", device.percent);
        }
        // Closes the array of interfaces, then the dictionary entry of the device, the reverse of
        // the order in which they were opened.
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
    }
    sd_bus_message_close_container(reply);
    // With no bus given, sd-bus sends on the connection the message belongs to.
    sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
}

TEST(BluezBatteries, MergedWithTheHidList) {
    test::TestBus bus;
    test::TestBus::Service bluez(bus, "org.bluez", [](sd_bus_message* call) {
        if (std::strcmp(sd_bus_message_get_member(call), "GetManagedObjects") == 0) replyManagedObjects(call);
    });
    test::TempFolder root;
    test::writeDeviceSupplies(root.path());
    const auto devices = DeviceBattery::read(DeviceBattery::bluez(bus.address()), root.path().string());
    // The HID list comes first and wins for a name found in both: Desk Keyboard stays at 50, not
    // the 48 of BlueZ. The other BlueZ devices follow in their own order, with the icon mapped to
    // a kind: headset and headphones give headphones, a tablet gives trackpad, a phone gives
    // other.
    const std::vector<DeviceBattery> expected = {
        {.name = "Desk Keyboard", .kind = "keyboard", .percent = 50},
        {.name = "Travel Mouse", .kind = "mouse", .percent = 20},
        {.name = "Buds", .kind = "headphones", .percent = 70},
        {.name = "Pen Tablet", .kind = "trackpad", .percent = 30},
        {.name = "Phone", .kind = "other", .percent = 90},
        {.name = "Cans", .kind = "headphones", .percent = 64},
    };
    EXPECT_EQ(devices, expected);
}

TEST(BluezBatteries, NoBusOrNoBluezGivesTheHidListAlone) {
    test::TempFolder root;
    test::writeDeviceSupplies(root.path());
    // Two ways to have no BlueZ: no socket at the address, then a live bus on which nobody owns
    // org.bluez. Two is the size of the HID list.
    const auto none = "unix:path=" + (root / "no-bus").string();
    EXPECT_EQ(DeviceBattery::read(DeviceBattery::bluez(none), root.path().string()).size(), 2u);
    test::TestBus bus;
    EXPECT_EQ(DeviceBattery::read(DeviceBattery::bluez(bus.address()), root.path().string()).size(), 2u);
}

TEST(BluezBatteries, ABluezThatNeverAnswersIsCutAtTheDeadline) {
    test::TestBus bus;
    // The handler takes each call and sends no reply, so the 0.3 seconds have to end the wait. The
    // bound of 10 seconds leaves room for a slow machine but is below the 25 seconds sd-bus waits
    // by default.
    test::TestBus::Service bluez(bus, "org.bluez", [](sd_bus_message*) {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(DeviceBattery::bluez(bus.address(), 0.3)().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vorna
