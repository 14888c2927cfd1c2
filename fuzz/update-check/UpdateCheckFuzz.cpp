// Fuzz target: the body of the maker's answer to an update check ("version.json"), as the check reads it
// against a running copy, on the default host and on another one a setting names.
#include "VornaCore/module/SelfUpdate.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const vorna::Http::Fetch answer = [&body](const std::string&) { return vorna::Result<std::string>(body); };
    for (const std::string_view host : {vorna::SelfUpdate::defaultMakerHost, std::string_view("updates.example.org")}) {
        const auto product = vorna::SelfUpdate::Product::vorna(host);
        static_cast<void>(vorna::SelfUpdate::check(product, "1.4.2", "140", answer, host));
    }
    return 0;
}
