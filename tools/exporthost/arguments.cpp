/*
 * Turns vell-export's command line into Options. usage() gives the help text. parseArguments walks
 * the arguments once, left to right, and writes each option's value into `options`, most of them
 * into its `overrides` block. It stops at the first bad argument and puts one sentence in `error`.
 * When an option is given twice, the later value overwrites the earlier one. The one argument that
 * is neither an option nor an option's value is the scene file, and exactly one must be given.
 */
#include "tools/exporthost/arguments.h"

#include "platform/winui/dialog.h"
#include "tools/exporthost/dialogactions.h"
#include "tools/exporthost/values.h"

#include <array>
#include <climits>

namespace VellExport {

using MaxSDK::MAX_SCENE_TEXT_BYTES;
using MaxSDK::SceneExportBlock;

// The help text as one string; its option list matches the branches of parseArguments below.
std::string usage()
{
    return "usage: vell-export SCENE.json [options]\n"
           "\n"
           "Exports a scene file as the modelling host's export menu does, through the\n"
           "plug-in module, and lists the files written. Options override the scene's\n"
           "\"export\" block (docs/scene-format.md).\n"
           "\n"
           "  -o, --output FILE          the file name handed to the exporter\n"
           "  --type TYPE                animated, static, splice, animation (or 0 to 3)\n"
           "  --frames FIRST:LAST        the animation range, in frames\n"
           "  --normals on|off           export vertex normals\n"
           "  --vertex-colours on|off    export vertex colours\n"
           "  --tangents on|off          export tangents and binormals\n"
           "  --uv-sets N                mapping channels to export (0 to 8)\n"
           "  --thresholds P,R,S         keyframe-reduction tolerances (rotation in degrees)\n"
           "  --source-root DIR          the folder every texture lies under\n"
           "  --target-root DIR          the folder textures are copied to\n"
           "  --dialog [ACTION...]       show the options dialog and play ACTIONs in it:\n"
           "                             type=T normals=on|off tangents=on|off colours=on|off\n"
           "                             uvsets=1|2 start=N end=N position=X rotation=X scale=X\n"
           "                             source=DIR target=DIR browse-source=DIR browse-target=DIR,\n"
           "                             then ok (the default), cancel or close\n"
           "  --host-dir DIR             the host directory (settings file, shaders\\materials.xml);\n"
           "                             default: the scene's hostDir\n"
           "  --plugin FILE              the plug-in module (default: VELL_PLUGIN, then this build's)\n"
           "  --max-scene-mib N          refuse scene files larger than N MiB (default 1024)\n"
           "  --sample-budget N          samples (bones or animated material parameters times frames)\n"
           "                             the exporter may take (default: under 1 GiB of keys)\n"
           "  -q, --quiet                no progress line\n"
           "  -h, --help                 this text\n"
           "\n"
           "Exit status: 0 exported, 1 the exporter answered failure, 2 nothing was exported\n"
           "(bad arguments, scene or plug-in).\n";
}

// Returns true with `help` set on -h or --help, or true once every argument is taken and a scene
// is named. Otherwise it returns false with `error` set, and `options` keeps whatever was written
// before the failing argument.
bool parseArguments(const std::vector<std::string>& args, Options& options, bool& help, std::string& error)
{
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it, so the loop never
        // reads that value as an option or a scene. A value starting with '-' is still taken; at
        // the end of the list it fails with "X needs a value".
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // Help ends parsing at once: later arguments go unchecked, and a missing scene is no error
        // then.
        if (a == "-h" || a == "--help") {
            help = true;
            return true;
        }
        if (a == "-q" || a == "--quiet") {
            options.quiet = true;
        } else if (a == "-o" || a == "--output") {
            if (!value(v))
                return false;
            options.overrides.output = v;
        } else if (a == "--type") {
            int type = 0;
            if (!value(v))
                return false;
            if (!parseExportType(v, type)) {
                error = "--type: unknown export type \"" + v + "\" (animated, static, splice, animation or a number)";
                return false;
            }
            options.overrides.type = type;
        } else if (a == "--frames") {
            if (!value(v))
                return false;
            // Splits at the first colon, and each side must be a whole number in int's range, so
            // the casts below cannot overflow. For example, "10:20" gives the frames {10, 20}.
            const size_t colon = v.find(':');
            long long first = 0, last = 0;
            if (colon == std::string::npos || !parseWhole(v.substr(0, colon), INT32_MIN, INT32_MAX, first) ||
                !parseWhole(v.substr(colon + 1), INT32_MIN, INT32_MAX, last)) {
                error = "--frames: give FIRST:LAST, two whole numbers";
                return false;
            }
            // The exporter would sample a reversed range as no frame at all.
            if (first > last) {
                error = "--frames: the first frame (" + std::to_string(first) + ") lies after the last (" +
                        std::to_string(last) + ")";
                return false;
            }
            options.overrides.frames = std::array<int, 2>{static_cast<int>(first), static_cast<int>(last)};
        } else if (a == "--normals" || a == "--vertex-colours" || a == "--tangents") {
            bool on = false;
            if (!value(v))
                return false;
            if (!parseSwitch(v, on)) {
                error = a + ": give on or off";
                return false;
            }
            SceneExportBlock& o = options.overrides;
            (a == "--normals" ? o.normals : a == "--tangents" ? o.tangents : o.vertexColours) = on;
        } else if (a == "--uv-sets") {
            long long n = 0;
            if (!value(v))
                return false;
            if (!parseWhole(v, 0, 8, n)) {
                error = "--uv-sets: a whole number from 0 to 8";
                return false;
            }
            options.overrides.uvSets = static_cast<int>(n);
        } else if (a == "--thresholds") {
            if (!value(v))
                return false;
            std::vector<std::string> parts;
            // Splits at every comma and keeps empty parts. "1,2" gives two parts and fails the
            // count check below; "1,,2" gives three, with the empty middle one left to parseReal.
            for (size_t start = 0;;) {
                const size_t comma = v.find(',', start);
                parts.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // The overrides are written only after all three numbers parse, so a bad list leaves
            // the earlier thresholds as they were.
            float t[3];
            if (parts.size() != 3 || !parseReal(parts[0], t[0]) || !parseReal(parts[1], t[1]) ||
                !parseReal(parts[2], t[2])) {
                error = "--thresholds: give POSITION,ROTATION,SCALE, three numbers";
                return false;
            }
            options.overrides.positionThreshold = t[0];
            options.overrides.rotationThreshold = t[1];
            options.overrides.scaleThreshold = t[2];
        } else if (a == "--source-root" || a == "--target-root") {
            if (!value(v))
                return false;
            (a == "--source-root" ? options.overrides.sourceRoot : options.overrides.targetRoot) = v;
        } else if (a == "--host-dir") {
            if (!value(options.hostDir))
                return false;
        } else if (a == "--plugin") {
            if (!value(options.plugin))
                return false;
        } else if (a == "--max-scene-mib") {
            long long n = 0;
            if (!value(v))
                return false;
            // No scene file is 0 MiB long.
            if (!parseWhole(v, 1, static_cast<long long>(MAX_SCENE_TEXT_BYTES >> 20), n)) {
                error = "--max-scene-mib: a whole number of MiB from 1 to " + std::to_string(MAX_SCENE_TEXT_BYTES >> 20);
                return false;
            }
            options.maxSceneBytes = static_cast<size_t>(n) << 20;
        } else if (a == "--sample-budget") {
            long long n = 0;
            if (!value(v))
                return false;
            // 0 is accepted, and LLONG_MAX fits the unsigned 64-bit field unchanged.
            if (!parseWhole(v, 0, LLONG_MAX, n)) {
                error = "--sample-budget: a whole number from 0 to " + std::to_string(LLONG_MAX);
                return false;
            }
            options.sampleBudget = static_cast<uint64_t>(n);
        } else if (a == "--dialog") {
            options.dialog = true;
            // Takes, one after another, each following argument that isDialogAction accepts; the
            // first one it refuses is read as an option or the scene. A second --dialog adds to
            // the same list.
            while (i + 1 < args.size() && isDialogAction(args[i + 1]))
                options.dialogActions.push_back(args[++i]);
            // The collected actions are built into a throwaway script here only so that a bad
            // action fails now, during parsing.
            Platform::DialogScript check;
            if (!makeDialogScript(options.dialogActions, check, error))
                return false;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            error = "unknown option " + a;
            return false;
        } else if (options.scene.empty()) {
            options.scene = a;
        } else {
            error = "one scene file only (\"" + options.scene + "\" and \"" + a + "\")";
            return false;
        }
    }
    // Reached only without -h, so every export run names a scene.
    if (options.scene.empty()) {
        error = "no scene file given";
        return false;
    }
    return true;
}

} // namespace VellExport
