// AppUpdates version comparison: numeric components of version texts and which of two is newer.
#include "VornaCore/base/AppUpdates.h"

#include <gtest/gtest.h>

namespace {

namespace AppUpdates = vorna::AppUpdates;

TEST(AppUpdates, ComparesVersions) {
    struct Case {
        const char* first;
        const char* second;
        bool firstNewer;
        bool secondNewer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true, false},
        {"1.2", "1.2.0", false, false},
        {"1.2.0.0", "1.2", false, false},
        {"1.2", "1.2", false, false},
        {"1.2.1", "1.2", true, false},
        {"007.1", "7.1", false, false},
        {"1.02", "1.2", false, false},
        {"v2.0-beta3", "2.0.3", false, false},
        {"2.0b3", "2.0", true, false},
        {"3.1 (500)", "3.1 (499)", true, false},
        {"3.1 (500)", "3.1", true, false},
        {"2024.05.13", "2024.5.2", true, false},
        {"", "1.0", false, false},
        {"1.0", "beta", false, false},
        {"10.0.0.1", "9.99.99", true, false},
        {"0.0.1", "0", true, false},
        // Runs are read on their first nine digits only.
        {"1234567891", "1234567892", false, false},
        {"9999999999", "999999999", false, false},
        // A run of Arabic-Indic digits is dropped, not read as 0.
        {"\u0663\u0664\u0665", "1", false, false},
        {"1.\u0663", "1", false, false},
        {"1.\u0663", "0.9", true, false},
        {"14.5.0", "14.5", false, false},
        {"15.0", "14.5", true, false},
    };
    for (const auto& [first, second, firstNewer, secondNewer] : cases) {
        EXPECT_EQ(AppUpdates::isNewer(first, second), firstNewer) << first << " vs " << second;
        EXPECT_EQ(AppUpdates::isNewer(second, first), secondNewer) << second << " vs " << first;
    }
}

TEST(AppUpdates, ReadsComponents) {
    using Components = std::vector<int64_t>;
    EXPECT_EQ(AppUpdates::versionComponents("v2.0-beta3 (512)"), (Components{2, 0, 3, 512}));
    EXPECT_EQ(AppUpdates::versionComponents("..1..2.."), (Components{1, 2}));
    EXPECT_EQ(AppUpdates::versionComponents("build 1234567890123"), (Components{123456789}));
    // A non-ASCII number character past the ninth does not spoil the run.
    EXPECT_EQ(AppUpdates::versionComponents("123456789\u0663"), (Components{123456789}));
    // Superscripts, fractions and a digit with a combining mark belong to their run and keep it from reading.
    EXPECT_EQ(AppUpdates::versionComponents("2\u00b2.1"), (Components{1}));
    EXPECT_EQ(AppUpdates::versionComponents("1\u00bd.3"), (Components{3}));
    EXPECT_EQ(AppUpdates::versionComponents("4.5\u0301.6"), (Components{4, 6}));
    EXPECT_EQ(AppUpdates::versionComponents("1.\xff" "2"), (Components{1, 2}));
    EXPECT_EQ(AppUpdates::versionComponents("1\r\n2"), (Components{1, 2}));
    EXPECT_TRUE(AppUpdates::versionComponents("beta").empty());
}

TEST(AppUpdates, WritesSystemVersionInThreeParts) {
    EXPECT_EQ(AppUpdates::osVersionText(14, 5, 0), "14.5.0");
    EXPECT_EQ(AppUpdates::osVersionText(6, 1, 12), "6.1.12");
}

}  // namespace
