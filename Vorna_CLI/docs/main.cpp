// rureredo-docs: writes rureredo's manual page and bash completion from its command table while it is built.
#include "VornaCore/base/Files.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/docs/Completion.h"
#include "Vorna_CLI/docs/ManualPage.h"

#include <iostream>

// Renders both documents from one command table and writes each to the path given for it,
// returning 2 for wrong arguments and 1 for a failed write.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rureredo-docs MANUAL-PAGE COMPLETION\n";
        return 2;
    }
    const vorna::cli::CommandTable table(vorna::cli::Areas::all);
    // Both texts are rendered before the first write, as the list is built first; a failed second
    // write still leaves the first file written.
    for (const auto& [file, text] : {std::pair{argv[1], vorna::cli::ManualPage::render(table)},
                                     std::pair{argv[2], vorna::cli::Completion::render(table)}}) {
        if (const auto written = vorna::Files::atomicWrite(file, text, 0644); !written) {
            std::cerr << "rureredo-docs: " << written.error().message << "\n";
            return 1;
        }
    }
    return 0;
}
