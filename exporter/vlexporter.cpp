#include "exporter/vlexporter.h"

#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkengineroot.h"
#include "exporter/vlexpcontext.h"
#include "exporter/vlexpsettings.h"
#include "exporter/vlexputil.h"

namespace VLEXP {

namespace {

Zelk::EngineRoot* g_engineRoot = nullptr;
const MCHAR kEmpty[] = u"";

// The engine's warnings and errors go to the host's log, where the user can
// read them (a save written in place, not atomically, among them); severe
// ones show a message box besides. Its texts are in the system code page.
class HostLogForwarder : public Zelk::LogListener {
public:
    HostLogForwarder() : LogListener(Zelk::LOG_WARNING | Zelk::LOG_ERROR | Zelk::LOG_SEVERE) {}
    void onLog(const char* unit, int32_t, uint32_t, const char* text) override
    {
        MaxSDK::Interface* host = MaxSDK::GetCOREInterface();
        if (!host)
            return;
        std::u16string source, line;
        multiByteToWide(source, unit, Platform::CP_ACP);
        multiByteToWide(line, text, Platform::CP_ACP);
        host->LogLine(source.c_str(), line.c_str());
    }
};

// Once, for the life of the process: the engine's log keeps its listeners
// to the end, and the module is never unloaded.
void forwardLogToHost()
{
    static HostLogForwarder* const forwarder = [] {
        auto* f = new HostLogForwarder;
        Zelk::Log::addListener(f);
        return f;
    }();
    (void)forwarder;
}

} // namespace

int Orvandel::ExtCount()
{
    return 2;
}

const MCHAR* Orvandel::Ext(int n)
{
    switch (n) {
    case 0:
        return u"zmod";
    case 1:
        return u"zanim";
    default:
        return kEmpty;
    }
}

const MCHAR* Orvandel::LongDesc()
{
    return u"Vell Model File V3.0";
}

const MCHAR* Orvandel::ShortDesc()
{
    return u"Vell3.0";
}

const MCHAR* Orvandel::AuthorName()
{
    return u"Ferrow Lab";
}

const MCHAR* Orvandel::CopyrightMessage()
{
    return kEmpty;
}

const MCHAR* Orvandel::OtherMessage1()
{
    return kEmpty;
}

const MCHAR* Orvandel::OtherMessage2()
{
    return kEmpty;
}

unsigned int Orvandel::Version()
{
    return 300;
}

void Orvandel::ShowAbout(MaxSDK::HWND)
{
}

MaxSDK::BOOL Orvandel::SupportsOptions(int, MaxSDK::DWORD)
{
    return 1;
}

int initializePlugin()
{
    forwardLogToHost();
    if (!g_engineRoot) {
        std::string hostDir;
        wideToMultiByte(hostDir, getHostRootDir(), Platform::CP_ACP);
        g_engineRoot = new Zelk::EngineRoot(hostDir.c_str());
    }
    loadSettings(settingsFilePath().c_str());
    // What the settings record has no room for comes from the environment.
    setDefaultSampleBudgetFromEnvironment();
    return 1;
}

int shutdownPlugin()
{
    delete g_engineRoot;
    g_engineRoot = nullptr;
    return 1;
}

Zelk::EngineRoot* getEngineRoot()
{
    return g_engineRoot;
}

} // namespace VLEXP
