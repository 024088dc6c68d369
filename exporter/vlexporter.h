// The scene exporter the host creates through the class descriptor, and the
// shell's process-wide state.
#pragma once

#include "engine/foundation/zelkobject.h"
#include "engine/resources/zelkmodeldata.h"
#include "platform/maxsdk/sdk.h"

#include <string_view>

namespace Zelk {
class EngineRoot;
} // namespace Zelk

namespace VLEXP {

using MaxSDK::MCHAR;

class HierConverter;

class Orvandel : public MaxSDK::SceneExport {
public:
    Orvandel() = default;
    ~Orvandel() override = default;

    int ExtCount() override;
    // "zmod" and "zanim"; any other n gives "" (never null).
    const MCHAR* Ext(int n) override;
    const MCHAR* LongDesc() override;
    const MCHAR* ShortDesc() override;
    const MCHAR* AuthorName() override;
    const MCHAR* CopyrightMessage() override;
    const MCHAR* OtherMessage1() override;
    const MCHAR* OtherMessage2() override;
    unsigned int Version() override;
    void ShowAbout(MaxSDK::HWND owner) override;
    // One export of the whole scene to `name`: the frame range from the
    // host, the options dialog unless prompts are suppressed (Cancel writes
    // nothing and answers 1), the settings file, then the driver under the
    // progress bar. 1 when it succeeded, else 0. An exception thrown on the
    // way (by the host, or memory running out) goes no further: the
    // skinning modifiers are switched back on, the progress bar is ended, the
    // exception is told and the answer is 0.
    int DoExport(const MCHAR* name, MaxSDK::ExpInterface* ei, MaxSDK::Interface* i,
                 MaxSDK::BOOL suppressPrompts = 0, MaxSDK::DWORD options = 0) override;
    MaxSDK::BOOL SupportsOptions(int ext, MaxSDK::DWORD options) override;

    // The export driver over the settings record and `host`, which it makes
    // the export's context of: checks the settings and the scene,
    // converts it and writes what the export type asks for to `outputPath`
    // (outputFilePath of the chosen name), beside it, or to its ".zanim".
    // False when the export stopped (after telling the artist why, except
    // where a converter has told already), when any file could not be
    // written or when the report holds what the export could not do
    // (texture copies, meshes).
    bool runExport(MaxSDK::Interface* host, std::u16string_view outputPath);
    // The model of export types 0 and 1: the converter's meshes, skeleton
    // and animation (type 0), box, anchors and the BSP data of a BSPDATA
    // node under `root`.
    Zelk::RefPtr<Zelk::ModelData> buildModelData(MaxSDK::INode* root, HierConverter& converter);
    // Writes one model per converted mesh into the folder of `outputPath`,
    // named after the mesh, with the mesh's box (none for a mesh without
    // vertices). Tries every mesh; false when any was not written.
    bool exportSpliceModels(std::u16string_view outputPath, MaxSDK::INode* root, HierConverter& converter);

private:
    // DoExport's work, which may throw.
    int exportScene(const MCHAR* name, MaxSDK::Interface* host, MaxSDK::BOOL suppressPrompts);
};

// What the initialise entry does: starts the engine root (once; a second call
// keeps the running one), loads the settings file and takes the default
// sample budget from VELL_SAMPLE_BUDGET when that is set. Always TRUE.
int initializePlugin();
// What the shutdown entry does: tears the engine root down when there is
// one. Always TRUE.
int shutdownPlugin();
// The running engine root, or null.
Zelk::EngineRoot* getEngineRoot();

} // namespace VLEXP
