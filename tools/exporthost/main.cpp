// vell-export: see exporthost.h.
#include "tools/exporthost/arguments.h"
#include "tools/exporthost/exitstatus.h"
#include "tools/exporthost/exporthost.h"

#include "platform/winui/textescape.h"

#include <cstdio>
#include <string>
#include <vector>

// A parse error is escaped and printed with the usage on stderr, exiting with EXIT_USAGE; a help
// request prints the usage on stdout with the success status; anything else exits with what run
// answers.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    VellExport::Options options;
    bool help = false;
    std::string error;
    if (!VellExport::parseArguments(args, options, help, error)) {
        std::fprintf(stderr, "vell-export: %s\n\n%s", Platform::escapeControls(error).c_str(),
                     VellExport::usage().c_str());
        return VellExport::EXIT_USAGE;
    }
    if (help) {
        std::fputs(VellExport::usage().c_str(), stdout);
        return VellExport::EXIT_EXPORTED;
    }
    return VellExport::run(options);
}
