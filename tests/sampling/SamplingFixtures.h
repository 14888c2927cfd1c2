// Where the sampling tests' fixture trees are.
#pragma once

#include <string>

namespace vorna::test {

inline const std::string samplingFixtures = VORNA_FIXTURES_DIR "/sampling/";

}  // namespace vorna::test
