// What every fuzz target shares: message boxes answered at once, the check
// that stops a run on a broken promise, scene inputs loaded and made
// current, and materials saved and read back. Each target is one unit that
// includes this once.
#pragma once

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "platform/winui/messagebox.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace ZelkFuzz {

// A broken promise aborts: libFuzzer keeps the input that broke it.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Severe messages would wait for an answer once per input: every box is
// answered OK at once, from before libFuzzer starts.
inline bool answerMessageBoxes()
{
    Platform::setMessageBoxHandler([](const Platform::MessageBoxCall&) { return Platform::IDOK; });
    return true;
}
[[maybe_unused]] static const bool g_messageBoxesAnswered = answerMessageBoxes();

// Runs `use` on the scene an input holds, made current first. An input that
// does not load is passed over; the loader says why it did not, and says
// nothing of one that did.
template <class Use>
int withScene(const uint8_t* data, size_t size, Use&& use)
{
    MaxSDK::SceneLoadResult result = MaxSDK::loadSceneText(std::string_view(reinterpret_cast<const char*>(data), size));
    check(!result == !result.error.empty());
    if (!result)
        return 0;
    result.scene->makeCurrent();
    std::forward<Use>(use)(*result.scene);
    return 0;
}

// A template manager that reads techniques, as one with a render back end does.
class TechniqueManager : public Zelk::MaterialManager {
public:
    intptr_t backendOperation1(void*) override { return 0; }
    intptr_t backendOperation2(void*) override { return 0; }
};

inline std::vector<uint8_t> saveMaterial(Zelk::Material& material)
{
    Zelk::GrowableMemoryStream out;
    {
        Zelk::Archive archive(&out, Zelk::Archive::SAVING);
        archive.writeObject(&material);
    }
    return out.take();
}

inline Zelk::RefPtr<Zelk::Material> loadMaterial(std::vector<uint8_t> bytes)
{
    Zelk::GrowableMemoryStream in(std::move(bytes));
    Zelk::Archive archive(&in, Zelk::Archive::LOADING);
    return Zelk::RefPtr<Zelk::Material>::adopt(archive.readObjectAs<Zelk::Material>());
}

} // namespace ZelkFuzz
