// `rureredo shelf resize`, which runs the image actions' program built beside rureredo.
#include "VornaCore/base/Files.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/cli/CommandLineHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

TEST(ShelfImagesCommand, ResizePrintsThePathOfTheSmallerCopy) {
    ASSERT_TRUE(fs::exists(test::builtFolder() / "rureredo-images")) << "rureredo-images is built beside rureredo";
    test::CommandLineHome user;
    fs::copy_file(fs::path(VORNA_FIXTURES_DIR) / "shelfimages/photo.jpg", user.home / "photo.jpg");
    const auto outcome = test::runCommandLine(user, {"shelf", "resize", "photo.jpg", "100"});
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
    const fs::path printed = outcome.standardOutput.substr(0, outcome.standardOutput.find('\n'));
    EXPECT_EQ(outcome.standardOutput, printed.string() + "\n");
    // A path relative to the working folder (the home) or made absolute: either names the copy.
    EXPECT_EQ((user.home / printed).lexically_normal(), user.home / "photo 100.jpg") << outcome.standardOutput;
    const auto copy = Files::read(user.home / "photo 100.jpg");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->starts_with("\xFF\xD8\xFF"));
}

}  // namespace
