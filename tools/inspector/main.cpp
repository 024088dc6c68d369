// zelk-inspect: prints what a model or animation file holds.
#include "tools/inspector/inspector.h"

#include "engine/resources/zelkmaterialmanager.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Prints the help text to `to`; the exit statuses it lists are the ones main returns below.
void usage(FILE* to)
{
    std::fputs("usage: zelk-inspect [--json] [--templates XML] FILE\n"
               "Loads a resource file (.zmod, .zanim) as the engine does and prints its header,\n"
               "the tree of object records and the figures of its models and animations; a file\n"
               "that does not load is reported with the reason.\n"
               "  --json           print the same as JSON\n"
               "  --templates XML  read the material templates from XML (the engine's\n"
               "                   shaders\\materials.xml) first, so materials take them\n"
               "Exit status: 0 loaded, 1 the file does not load, 2 usage or a template file\n"
               "that does not load, 3 the file cannot be opened.\n",
               to);
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments are read in one pass, so options and the file may come in any order, and a
    // repeated --templates keeps only the last file named.
    bool json = false;
    const char* path = nullptr;
    const char* templates = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--templates") == 0) {
            // A --templates given as the last argument has no file after it, so it is a usage
            // error rather than a read past argv.
            if (i + 1 == argc) {
                std::fputs("zelk-inspect: --templates needs a file\n", stderr);
                return 2;
            }
            templates = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "zelk-inspect: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        } else if (path) {
            std::fputs("zelk-inspect: one file at a time\n", stderr);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        usage(stderr);
        return 2;
    }

    // Without the option no manager exists, and materials find no template.
    std::optional<Zelk::DummyMaterialManager> materials;
    // The templates load into the manager before the file is inspected, so the file's materials
    // take them; a template file that fails stops with status 2 before the file is opened.
    if (templates) {
        materials.emplace();
        const std::string error = ZelkInspect::loadTemplates(*materials, templates);
        if (!error.empty()) {
            std::fprintf(stderr, "zelk-inspect: %s: %s\n", ZelkInspect::escapeControls(templates).c_str(),
                         error.c_str());
            return 2;
        }
    }

    ZelkInspect::Result r = ZelkInspect::inspectFile(path);
    if (!r.ok) {
        // The path is the artist's; the message may quote the file.
        std::fprintf(stderr, "zelk-inspect: %s: %s\n", ZelkInspect::escapeControls(path).c_str(),
                     ZelkInspect::escapeControls(r.error).c_str());
        // What was read before the failure still helps.
        r.report["error"] = r.error;
        // JSON goes to stdout even on failure, with the error added; the text outline goes to
        // stderr, and only for an opened file that is not marked one-line, since otherwise the
        // message already printed says it all.
        if (json)
            std::puts(ZelkInspect::renderJson(r.report).c_str());
        else if (r.opened && !r.oneLine)
            std::fputs(ZelkInspect::renderText(r.report).c_str(), stderr);
        // Status 1 for a file that opened but did not load, 3 for one that could not be opened.
        return r.opened ? 1 : 3;
    }
    if (json)
        std::puts(ZelkInspect::renderJson(r.report).c_str());
    else
        std::fputs(ZelkInspect::renderText(r.report).c_str(), stdout);
    return 0;
}
