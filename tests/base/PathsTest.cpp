// Paths::standardized: the textual standard form that path rules compare.
#include "VornaCore/base/Paths.h"

#include <gtest/gtest.h>

namespace {

struct StandardCase {
    const char* path;
    const char* expected;
};

// The quotes keep the empty path visible in a failure message.
void PrintTo(const StandardCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class PathsStandardized : public testing::TestWithParam<StandardCase> {};

TEST_P(PathsStandardized, Form) {
    // The home folder is passed in, so the result does not hang on the HOME of whoever runs the
    // test.
    EXPECT_EQ(vorna::Paths::standardized(GetParam().path, "/home/ann"), GetParam().expected);
}

// A ".." cancels the name before it. With none left it vanishes at "/" but stays in a relative
// path: in a/../../b the first cancels a, the second remains, giving "../b". Only a bare "~"
// component is the home folder, so ~ann is kept, and "..." is an ordinary name.
INSTANTIATE_TEST_SUITE_P(Cases, PathsStandardized,
                         testing::Values(StandardCase{"~", "/home/ann"}, StandardCase{"~/Library/x/", "/home/ann/Library/x"},
                                         StandardCase{"~ann/x", "~ann/x"}, StandardCase{"/a//b/./c", "/a/b/c"},
                                         StandardCase{"/Applications/../etc/x.app", "/etc/x.app"},
                                         StandardCase{"/../..", "/"}, StandardCase{"/", "/"}, StandardCase{"", ""},
                                         StandardCase{"a/../../b", "../b"}, StandardCase{"a/..", "."},
                                         StandardCase{"/a/b/../../..", "/"}, StandardCase{"/x/.../y", "/x/.../y"}));

}  // namespace
