// ModuleHotKeys: queued delivery to the handler stored at delivery time; X11KeyGrab off X11.
#include "Velmo_Day/ModuleKit/ModuleHotKeys.h"
#include "Velmo_Day/ModuleKit/X11KeyGrab.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using HotKeyIds = std::vector<std::uint32_t>;

TEST(ModuleHotKeys, HandsIdsUnchangedToTheHandlerStoredWhenTheirTurnComes) {
    HotKeyIds first;
    HotKeyIds second;
    ModuleHotKeys::setHandler([&first](std::uint32_t id) { first.push_back(id); });
    EXPECT_TRUE(ModuleHotKeys::installed());

    ModuleHotKeys::dispatch(1);
    EXPECT_TRUE(first.empty());  // never from inside the caller
    // Replaced before the queued press runs: the new handler gets it.
    ModuleHotKeys::setHandler([&second](std::uint32_t id) { second.push_back(id); });
    ModuleHotKeys::dispatch(0xffffffffU);
    QCoreApplication::processEvents();
    EXPECT_EQ(first, HotKeyIds{});
    EXPECT_EQ(second, (HotKeyIds{1, 0xffffffffU}));
    ModuleHotKeys::setHandler({});
}

TEST(ModuleHotKeys, PressesFindingTheSlotEmptyAreDropped) {
    HotKeyIds received;
    ModuleHotKeys::setHandler({});
    ModuleHotKeys::dispatch(1);
    QCoreApplication::processEvents();
    ModuleHotKeys::setHandler([&received](std::uint32_t id) { received.push_back(id); });
    QCoreApplication::processEvents();
    EXPECT_EQ(received, HotKeyIds{});
    ModuleHotKeys::setHandler({});
}

TEST(X11KeyGrab, IsUnavailableOffX11) {
    const auto outcome = X11KeyGrab::grab(0x64, Qt::ControlModifier | Qt::AltModifier, 1);  // XK_d
    ASSERT_TRUE(std::holds_alternative<X11KeyGrab::Refusal>(outcome));
    EXPECT_EQ(std::get<X11KeyGrab::Refusal>(outcome), X11KeyGrab::Refusal::unavailable);
}

}  // namespace
