/*
 * Turns --dialog's words into a script of user actions for the options dialog, checking what the
 * command line alone can tell. isDialogAction decides which arguments count as actions;
 * makeDialogScript walks them in order, maps each key to a control of the dialog's resources and
 * stops at the first refusal.
 */
#include "tools/exporthost/dialogactions.h"

#include "resources/resource.h"
#include "tools/exporthost/values.h"

#include <map>

namespace VellExport {

bool isDialogAction(const std::string& argument)
{
    // E.g. "start=5" and "ok" are actions; "-x=1" and "scene.txt" are not.
    return !argument.empty() && argument[0] != '-' &&
           (argument.find('=') != std::string::npos || argument == "ok" || argument == "cancel" || argument == "close");
}

bool makeDialogScript(const std::vector<std::string>& actions, Platform::DialogScript& script, std::string& error)
{
    bool ended = false;
    for (const std::string& action : actions) {
        if (ended) {
            // The pointer difference is this action's index, so minus one names the ending word
            // before it: {"ok", "start=5"} says "nothing can follow ok".
            error = "--dialog: nothing can follow " + actions[&action - actions.data() - 1];
            return false;
        }
        if (action == "ok" || action == "cancel" || action == "close") {
            if (action == "ok")
                script.ok();
            else if (action == "cancel")
                script.cancel();
            else
                script.close();
            // The ending word is already in the script, so a refusal after it leaves it there.
            ended = true;
            continue;
        }
        // Only the first '=' splits: "source=a=b" gives key source and value a=b.
        const size_t eq = action.find('=');
        if (eq == std::string::npos) {
            error = "--dialog: \"" + action + "\" is not KEY=VALUE, ok, cancel or close";
            return false;
        }
        const std::string key = action.substr(0, eq);
        const std::string value = action.substr(eq + 1);
        bool on = false;
        long long n = 0;
        // Built once and shared by every call.
        static const std::map<std::string, int> switches = {
            {"normals", IDC_NORMALS}, {"tangents", IDC_TANGENTS}, {"colours", IDC_VERTEX_COLOR}};
        static const std::map<std::string, int> edits = {
            {"start", IDC_START_FRAME},     {"end", IDC_END_FRAME},         {"position", IDC_POS_THRESHOLD},
            {"rotation", IDC_ROT_THRESHOLD}, {"scale", IDC_SCALE_THRESHOLD}, {"source", IDC_SOURCE_ROOT},
            {"target", IDC_TARGET_ROOT}};
        int type = 0;
        if (key == "type") {
            if (!parseExportType(value, type)) {
                error = "--dialog: unknown export type \"" + value + "\"";
                return false;
            }
            script.select(IDC_EXPORT_TYPE, type);
        } else if (key == "uvsets") {
            if (!parseWhole(value, 1, 2, n)) {
                error = "--dialog: uvsets is 1 or 2";
                return false;
            }
            // The list counts from 0: uvsets=2 selects entry 1.
            script.select(IDC_UV_SET_COUNT, static_cast<int>(n - 1));
        } else if (auto s = switches.find(key); s != switches.end()) {
            if (!parseSwitch(value, on)) {
                error = "--dialog: " + key + " is on or off";
                return false;
            }
            script.check(s->second, on);
        } else if (auto e = edits.find(key); e != edits.end()) {
            // Typed as given: the dialog reads what a user would have typed.
            script.type(e->second, value);
        } else if (key == "browse-source" || key == "browse-target") {
            // The folder picker answers the path given.
            script.chooseFolder(value);
            // The folder is queued before the click so the picker the button opens finds its
            // answer.
            script.click(key == "browse-source" ? IDC_BROWSE_SOURCE : IDC_BROWSE_TARGET);
        } else {
            error = "--dialog: unknown control \"" + key +
                    "\" (type, normals, tangents, colours, uvsets, start, end, position, rotation, scale, source, "
                    "target, browse-source, browse-target)";
            return false;
        }
    }
    // With no ending word ok is appended, so no actions at all give a script of ok alone.
    if (!ended)
        script.ok();
    return true;
}

} // namespace VellExport
