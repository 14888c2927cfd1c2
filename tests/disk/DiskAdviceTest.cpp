// DiskUsage advice: the tree walk's thresholds, containers and app limit, the big files, and the order.
#include "VornaCore/disk/DiskAdvice.h"

#include "tests/disk/DiskTestTrees.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using DiskUsage::Node;
using test::diskHome;
constexpr std::int64_t adviceMiB = test::diskMiB;
constexpr std::int64_t adviceGiB = test::diskGiB;
// The smallest folder that can be advised. The bound is inclusive: the first case below keeps a
// folder of exactly this size and drops one a single byte smaller.
constexpr std::int64_t adviceFloor = 300 * adviceMiB;
const std::string& adviceHome = diskHome;

// The size is given by the caller and not summed from the children, so a parent can hold more than
// its listed children. The cases rely on that difference, which stands for files lying directly in
// the folder.
Node an(const std::string& path, std::int64_t bytes, std::vector<Node> children = {}) {
    return test::diskFolder(path, bytes, 0, std::move(children));
}

// The volume is the same in all cases, so results differ only through the tree, the big files, the
// limit and the places passed to advise.
DiskUsage::Report adviceReport(Node root, std::vector<DiskUsage::BigFile> bigFiles = {}) {
    DiskUsage::Report report;
    report.volume = {"/", "root", 1000 * adviceGiB, 10 * adviceGiB, 0, true, true, "ext4"};
    report.root = std::move(root);
    report.bigFiles = std::move(bigFiles);
    return report;
}

// Reduces each piece of advice to its path and size and keeps the order advise returned, so
// comparing the lists checks the ranking as well. The limit of 30 is far above what any case here
// yields and cuts nothing.
std::vector<std::pair<std::string, std::int64_t>> adviceEntries(const DiskUsage::Report& report,
                                                                 const DiskUsage::KindPlaces& places = {}) {
    std::vector<std::pair<std::string, std::int64_t>> entries;
    for (const auto& advice : DiskUsage::advise(report, adviceHome, 30, places)) entries.emplace_back(advice.path, advice.bytes);
    return entries;
}

TEST(DiskAdvice, EdgeCases) {
    const std::string h = adviceHome;
    struct Case {
        std::string name;
        DiskUsage::Report report;
        std::vector<std::pair<std::string, std::int64_t>> expected;
    };
    // A folder is advised with what remains after the advised items inside it. Videos has 4 GiB,
    // less 3 GiB for x.pkg, so 1 GiB is left; Projects keeps only 100 bytes, below the floor, and
    // gets no entry. Work has 9 GiB, less the 2 GiB disk image two levels down, so 7 GiB, and Old
    // is not listed. ".cachefile" shares its first letters with ".cache" but is not inside it, so
    // it stays.
    const std::vector<Case> cases = {
        {"the smallest folder considered",
         adviceReport(an(h, 2 * adviceGiB, {an(h + "/.npm", adviceFloor), an(h + "/.cargo", adviceFloor - 1)})),
         {{h + "/.npm", adviceFloor}}},
        {"a big file of exactly 1 GiB, and one byte less",
         adviceReport(an(h, 0), {{"/data/a.iso", adviceGiB, {}}, {"/data/b.iso", adviceGiB - 1, {}}}),
         {{"/data/a.iso", adviceGiB}}},
        {"your files directly in home: only what the advised folders leave, from 300 MiB",
         adviceReport(an(h, 20 * adviceGiB,
                         {an(h + "/Projects", 5 * adviceGiB, {an(h + "/Projects/app/node_modules", 5 * adviceGiB - 100)}),
                          an(h + "/Videos", 4 * adviceGiB, {an(h + "/Videos/x.pkg", 3 * adviceGiB)})})),
         {{h + "/Projects/app/node_modules", 5 * adviceGiB - 100}, {h + "/Videos/x.pkg", 3 * adviceGiB},
          {h + "/Videos", adviceGiB}}},
        {"your files two levels down never advise themselves",
         adviceReport(an(h, 20 * adviceGiB,
                         {an(h + "/Work", 9 * adviceGiB, {an(h + "/Work/Old", 9 * adviceGiB, {an(h + "/Work/Old/a.vdi", 2 * adviceGiB)})})})),
         {{h + "/Work", 7 * adviceGiB}, {h + "/Work/Old/a.vdi", 2 * adviceGiB}}},
        {"big files in an advised folder or of a kept kind are left out",
         adviceReport(an(h, 20 * adviceGiB, {an(h + "/.cache", 5 * adviceGiB)}),
                      {{h + "/.cache/model.bin", 2 * adviceGiB, {}}, {"/data/x.lrcat", 2 * adviceGiB, {}},
                       {h + "/.cachefile", 2 * adviceGiB, {}}}),
         {{h + "/.cache", 5 * adviceGiB}, {h + "/.cachefile", 2 * adviceGiB}}},
        {"safe before review whatever the size; equal entries in tree order",
         adviceReport(an(h, 200 * adviceGiB,
                         {an(h + "/vm.qcow2", 100 * adviceGiB), an(h + "/b.vdi", adviceGiB), an(h + "/a.vdi", adviceGiB),
                          an(h + "/.npm", adviceGiB)})),
         {{h + "/.npm", adviceGiB}, {h + "/vm.qcow2", 100 * adviceGiB}, {h + "/b.vdi", adviceGiB}, {h + "/a.vdi", adviceGiB}}},
        {"a locked folder gives nothing",
         adviceReport(an(h, 20 * adviceGiB, {test::diskLocked(h + "/.npm", DiskUsage::Lock::noAccess)})),
         {}},
    };
    // The lists are compared whole, so a missing, extra or misplaced entry fails, and the name
    // tells which case it was.
    for (const auto& [name, report, expected] : cases) EXPECT_EQ(adviceEntries(report), expected) << name;
}

TEST(DiskAdvice, AtMostEightApps) {
    test::TempFolder folder;
    const std::string apps = (folder.path() / "apps").string();
    std::vector<Node> bundles;
    // Nine bundles of equal size, each exactly at the floor, so size rules none of them out and
    // the ninth can be missing only because of the limit on apps. Being equal, they also keep the
    // tree's order, App1 to App8.
    for (int index = 1; index <= 9; ++index) bundles.push_back(an(apps + "/App" + std::to_string(index) + ".app", adviceFloor));
    auto report = adviceReport(an(apps, 9 * adviceFloor, std::move(bundles)));
    std::vector<std::pair<std::string, std::int64_t>> expected;
    for (int index = 1; index <= 8; ++index) expected.emplace_back(apps + "/App" + std::to_string(index) + ".app", adviceFloor);
    // The apps folder must be passed in the places, since it lies in a temporary folder outside
    // the home given here.
    const auto advice = DiskUsage::advise(report, adviceHome, 30, {{apps}, {}, std::nullopt});
    EXPECT_EQ(adviceEntries(report, {{apps}, {}, std::nullopt}), expected);
    ASSERT_FALSE(advice.empty());
    EXPECT_EQ(advice[0].kind.action, DiskUsage::Action::uninstall(apps + "/App1.app"));
    EXPECT_EQ(DiskUsage::advise(report, adviceHome, 3, {{apps}, {}, std::nullopt}).size(), 3u);
    // A negative limit gives an empty list, and a limit of 3 above cuts the eight apps to three.
    EXPECT_TRUE(DiskUsage::advise(report, adviceHome, -1, {{apps}, {}, std::nullopt}).empty());
}

}  // namespace
}  // namespace vorna
