/*
 * Makes the exporter from the plug-in's first class descriptor of a scene exporter, runs its
 * DoExport with the console host, then turns the answer and the first dialog's notes and result
 * into the exit status and verdict. The exporter is deleted here once DoExport has answered.
 */
#include "tools/exporthost/exportscene.h"

#include "platform/winui/dialog.h"
#include "platform/winui/messagebox.h"
#include "tools/exporthost/dialogactions.h"
#include "tools/exporthost/exitstatus.h"
#include "tools/exporthost/messages.h"

#include <memory>

namespace VellExport {

using namespace MaxSDK;

int exportScene(const LoadedPlugin& plugin, ConsoleInterface& host, const Options& options,
                const SceneExportBlock& request, std::string& verdict)
{
    const PluginEntries& lib = plugin.entries();
    SceneExport* exporter = nullptr;
    const int classes = lib.numberClasses();
    // Null descriptors are skipped; the loop stops at the first exporter made.
    for (int i = 0; i < classes && !exporter; ++i) {
        ClassDesc* desc = lib.classDesc(i);
        if (desc && desc->SuperClassID() == SCENE_EXPORT_CLASS_ID)
            exporter = static_cast<SceneExport*>(desc->Create(0));
    }
    if (!exporter) {
        say("the plug-in has no scene exporter");
        return EXIT_USAGE;
    }
    Platform::DialogScript script;
    std::string error;
    // Its answer is not needed: the parser already refused actions it cannot play.
    makeDialogScript(options.dialogActions, script, error);
    std::unique_ptr<Platform::ScopedUiScript> ui;
    if (options.dialog)
        ui = std::make_unique<Platform::ScopedUiScript>(script);
    ExpInterface expInterface;
    const std::u16string name = Platform::utf8ToUtf16String(*request.output);
    // The fourth argument, 1 without --dialog, asks the exporter to show no prompts.
    const int answer = exporter->DoExport(name.c_str(), &expInterface, &host, options.dialog ? 0 : 1, 0);
    host.finishProgress(answer != 0);
    delete exporter;
    bool cancelled = false;
    if (ui) {
        const auto dialogs = ui->dialogs();
        if (dialogs.empty()) {
            say("the exporter showed no options dialog");
        } else {
            for (const std::string& note : dialogs.front().notes)
                say("dialog: " + note);
            cancelled = dialogs.front().result == 0;
        }
    }
    if (!answer) {
        verdict = plugin.failureMessage().empty() ? std::string("the export failed; the exporter showed no message")
                                                  : "the export failed: " + plugin.failureMessage();
        return EXIT_EXPORT_FAILED;
    }
    // A cancelled dialog with a success answer still exits with EXIT_EXPORTED.
    if (cancelled)
        verdict = "the options dialog was cancelled: nothing was exported";
    return EXIT_EXPORTED;
}

} // namespace VellExport
