// The scene exporter the host creates through the class descriptor, and the
// shell's process-wide state.
#pragma once

#include "platform/maxsdk/sdk.h"

namespace Zelk {
class EngineRoot;
}

namespace VLEXP {

using MaxSDK::MCHAR;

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
    int DoExport(const MCHAR* name, MaxSDK::ExpInterface* ei, MaxSDK::Interface* i,
                 MaxSDK::BOOL suppressPrompts = 0, MaxSDK::DWORD options = 0) override;
    MaxSDK::BOOL SupportsOptions(int ext, MaxSDK::DWORD options) override;
};

// The host interface of the export under way; null outside an export.
extern MaxSDK::Interface* g_hostInterface;

// What the initialise entry does: starts the engine root (once; a second call
// keeps the running one) and loads the settings file. Always TRUE.
int initializePlugin();
// What the shutdown entry does: tears the engine root down when there is
// one. Always TRUE.
int shutdownPlugin();
// The running engine root, or null.
Zelk::EngineRoot* getEngineRoot();

} // namespace VLEXP
