// Tests of the quit suggestion record: a new suggestion, items from app groups, and the strict store form.
#include "VornaCore/assessment/QuitSuggestion.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/store/VornaStore.h"
#include "tests/store/StoreTestDates.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorna {
namespace {

using test::march1;

std::string fixture(const char* name) {
    // A fixture that cannot be read gives text that matches no record, so a comparison fails with
    // a readable cause.
    return Files::read(std::string(VORNA_FIXTURES_DIR "/store/") + name).value_or("missing fixture");
}

// Has the same content as the golden file for an answered suggestion, so the two must be changed
// together. The second item has no bundle id, which covers the optional field in the round trip.
QuitSuggestion answered() {
    QuitSuggestion suggestion;
    suggestion.id = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    suggestion.created = march1;
    suggestion.source = "vorna";
    suggestion.reason = "memory is short";
    suggestion.items = {{"Editor", "/Applications/Editor.app", "com.example.Editor", 4242, 42.5, 1073741824},
                        {"Build", "/opt/Build.app", std::nullopt, 77, 3.0, 5000000}};
    suggestion.status = "answered";
    // The answers refer to items by bundle path, not by name.
    suggestion.quit = {"/Applications/Editor.app"};
    suggestion.kept = {"/opt/Build.app"};
    suggestion.answeredAt = march1 + 300;
    return suggestion;
}

TEST(QuitSuggestion, NewSuggestionIsPendingWithAFreshId) {
    const auto first = QuitSuggestion::make("ai", "load is critical", {}, march1 + 0.4);
    const auto second = QuitSuggestion::make("ai", "load is critical", {}, march1);
    // A UUID in text form has 32 hex digits and 4 hyphens.
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.status, "pending");
    EXPECT_TRUE(first.quit.empty() && first.kept.empty());
    EXPECT_FALSE(first.answeredAt);

    // The generated id differs on each run, so a fixed one replaces it before the comparison with
    // the golden file.
    auto golden = second;
    golden.id = "6A7B8C9D-0E1F-4A2B-9C3D-4E5F6A7B8C9D";
    EXPECT_EQ(Json::write(golden.toJson()).valueOr(""), fixture("quit-suggestion-pending.json"));
    // An open suggestion leaves the key out instead of writing null.
    EXPECT_FALSE(first.toJson().contains("answeredAt"));
}

TEST(QuitSuggestion, GoldenFileRoundTripsThroughTheStore) {
    test::TempFolder temp;
    const auto file = temp / "suggestions" / "done" / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.json";
    // The nested folders do not exist yet, so writing has to create them.
    ASSERT_TRUE(VornaStore::writeJSON(answered().toJson(), file));
    EXPECT_EQ(Files::read(file), fixture("quit-suggestion-answered.json"));

    const auto read = VornaStore::readJSON(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(QuitSuggestion::fromJson(*read), answered());
}

TEST(QuitSuggestion, ItemCopiesTheAppGroup) {
    AppGroup group;
    group.name = "Editor";
    group.bundlePath = "/Applications/Editor.app";
    group.mainPid = 4242;
    group.processCount = 9;
    group.cpuPercent = 12.3;
    group.memoryBytes = 1 << 20;
    // Differs from memoryBytes on purpose: the item must carry 1,048,576, not 524,288.
    group.realBytes = 1 << 19;
    const auto item = QuitSuggestion::Item::from(group);
    EXPECT_EQ(item, (QuitSuggestion::Item{"Editor", "/Applications/Editor.app", std::nullopt, 4242, 12.3, 1 << 20}));
    // A group without a bundle id gives an item without the key, and the next line checks that
    // such an item still decodes.
    EXPECT_FALSE(item.toJson().contains("bundleID"));
    EXPECT_EQ(QuitSuggestion::Item::fromJson(item.toJson()), item);

    group.bundleID = "com.example.Editor";
    EXPECT_EQ(QuitSuggestion::Item::from(group).bundleID, "com.example.Editor");
}

TEST(QuitSuggestion, DecodingIsStrict) {
    const nlohmann::json whole = *Json::parse(fixture("quit-suggestion-answered.json"));
    // Works on a copy, so removed keys do not add up from one check to the next.
    const auto without = [&](const std::string& key) {
        auto json = whole;
        json.erase(key);
        return json;
    };
    for (const char* key : {"id", "created", "source", "reason", "items", "status", "quit", "kept"}) {
        EXPECT_FALSE(QuitSuggestion::fromJson(without(key))) << "without " << key;
    }
    // The only top-level key that may be absent.
    EXPECT_EQ(QuitSuggestion::fromJson(without("answeredAt"))->answeredAt, std::nullopt);

    // Assigning through the pointer replaces a value or adds a missing key, which is how the
    // unknown fields below get in.
    const auto changed = [&](const nlohmann::json::json_pointer& at, nlohmann::json value) {
        auto json = whole;
        json[at] = std::move(value);
        return QuitSuggestion::fromJson(json);
    };
    using Pointer = nlohmann::json::json_pointer;
    // For an optional field, null means the same as a missing key.
    EXPECT_EQ(changed(Pointer("/answeredAt"), nullptr)->answeredAt, std::nullopt);
    EXPECT_EQ(changed(Pointer("/items/1/bundleID"), nullptr)->items[1].bundleID, std::nullopt);
    // Unknown keys are ignored, both here and inside an item, so extra fields do not make a record
    // unreadable.
    EXPECT_TRUE(changed(Pointer("/unknown"), {1, 2}));
    EXPECT_TRUE(changed(Pointer("/items/0/processCount"), 9));
    // A wrong type is an error even in an optional field: a numeric answeredAt refuses the whole
    // record instead of counting as absent. A date needs its time part, 2^32 does not fit a pid,
    // and a byte count cannot be negative.
    const struct {
        const char* at;
        nlohmann::json value;
    } broken[] = {
        {"/answeredAt", 1709287200},
        {"/created", "2024-03-01"},
        {"/quit", {1}},
        {"/items/0/bundleID", 5},
        {"/items/0/mainPid", 4294967296LL},
        {"/items/0/memoryBytes", -1},
        {"/items/0/cpuPercent", "high"},
        {"/items/1", "Build"},
    };
    for (const auto& item : broken) {
        EXPECT_FALSE(changed(Pointer(item.at), item.value)) << item.at;
    }
    // The bundle id is not in this list because it is optional. One incomplete item refuses the
    // whole suggestion; it is not dropped from the list.
    for (const char* key : {"name", "bundlePath", "mainPid", "cpuPercent", "memoryBytes"}) {
        auto json = whole;
        json["items"][0].erase(key);
        EXPECT_FALSE(QuitSuggestion::fromJson(json)) << "item without " << key;
    }
}

}  // namespace
}  // namespace vorna
