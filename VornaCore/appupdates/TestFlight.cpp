// TestFlight: the receipt test.
#include "VornaCore/appupdates/TestFlight.h"

#include "VornaCore/base/Files.h"

#include <string>

namespace vorna::TestFlight {

bool isTestFlight(std::string_view appPath) {
    // Only regular files are read, so a FIFO planted in place of the receipt cannot block the check.
    const auto receipt = Files::read(std::string(appPath) + std::string(receiptSuffix), receiptLimit);
    return receipt && receipt->find("ProductionSandbox") != std::string::npos;
}

}  // namespace vorna::TestFlight
