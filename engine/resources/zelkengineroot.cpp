/*
 * Creates and deletes the engine's three managers and publishes the running root through an atomic
 * pointer, which getSingletonPtr reads.
 */
#include "engine/resources/zelkengineroot.h"

#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkpath.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkresourcemanager.h"

namespace Zelk {

namespace {

std::atomic<EngineRoot*> g_engineRoot{nullptr};

} // namespace

EngineRoot::EngineRoot(const char* hostDir)
{
    g_engineRoot.store(this);
    m_animatedGif.store(1);
    m_colourOrder.store(COLOUR_ORDER_BGRA);
    m_imageBudget.store(DEFAULT_IMAGE_BUDGET);

    m_fileManager = new FileManager();
    m_resourceManager = new ResourceManager();
    // An empty root: every path opens as it is (after '\' becomes '/'), so
    // the host's absolute paths work for reading and writing.
    m_fileManager->addPackage(FileManager::PKG_DIRECTORY, "res", "", 1, false, nullptr, nullptr);

    // A null hostDir gives the bare "shaders\materials.xml"; "host" gives
    // "host\shaders\materials.xml".
    m_templatePath = joinPath(hostDir ? hostDir : "", "shaders\\materials.xml");
    m_materialManager = new DummyMaterialManager();
    m_materialManager->loadTemplates(m_templatePath.c_str());
}

EngineRoot::~EngineRoot()
{
    // The resource manager is deleted before the file manager, the reverse of creation order.
    delete m_resourceManager;
    m_resourceManager = nullptr;
    delete m_fileManager;
    m_fileManager = nullptr;
    delete m_materialManager;
    m_materialManager = nullptr;
    EngineRoot* self = this;
    // Clears the global only while it still names this root, so a newer root stays published.
    g_engineRoot.compare_exchange_strong(self, nullptr);
}

EngineRoot* EngineRoot::getSingletonPtr()
{
    return g_engineRoot.load();
}

std::string EngineRoot::joinPath(const std::string& dir, const char* rest)
{
    std::string out = dir;
    // "host/" already ends in a separator, so nothing is added.
    if (!out.empty() && !endsWithSeparator(out))
        out += '\\';
    out += rest ? rest : "";
    return out;
}

} // namespace Zelk
