// Reads any byte string as a resource file; when it loads, saves it again,
// and checks that loading what was saved and saving once more gives the same
// bytes (a second save is a fixed point). A model that loads is then
// instanced, played for a few frames, prepared for drawing and picked.
#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkshadercontext.h"
#include "engine/runtime/zelkskeletoninstance.h"
#include "fuzz/fuzzsupport.h"

#include <vector>

namespace {

using ZelkFuzz::check;

std::vector<uint8_t> saveObject(Zelk::BaseObject* object)
{
    Zelk::GrowableMemoryStream out;
    check(Zelk::writeResourceFile(out, object)); // memory takes every byte
    return out.take();
}

Zelk::RefPtr<Zelk::BaseObject> loadObject(const uint8_t* data, size_t size)
{
    Zelk::MemoryDataStream in("", const_cast<uint8_t*>(data), size, nullptr);
    return Zelk::readResourceFile(in, 0);
}

// Whatever the model file holds, instancing, posing, drawing and picking
// must neither crash nor read outside what was loaded. Reads the model data
// only, so the saves above are unaffected.
void exerciseRuntime(Zelk::BaseObject* object)
{
    auto* data = dynamic_cast<Zelk::ModelData*>(object);
    if (!data)
        return;
    Zelk::RefPtr<Zelk::Model> model = Zelk::RefPtr<Zelk::Model>::adopt(new Zelk::Model());
    model->setModelData(data);
    int32_t started = 0;
    for (size_t a = 0; a < data->getAnimations().size() && started < 8; ++a) {
        const Zelk::AnimationData* animation = data->getAnimations()[a].animation;
        const size_t sequences = animation ? animation->getSequences().size() : 0;
        for (size_t s = 0; s < sequences && started < 8; ++s, ++started) {
            Zelk::AnimPlayParams params;
            params.id = started;
            params.loopMode = started % 3;
            params.priority = started % 2;
            params.fadeIn = 0.05f;
            params.fadeOut = 0.05f;
            model->playAnimation(static_cast<int32_t>(a), static_cast<int32_t>(s), params);
        }
    }
    if (model->getSkeleton())
        model->getSkeleton()->setRootCorrection(0, Zelk::Quaternion(0.0f, 0.6f, 0.0f, 0.8f), 1.5f);

    std::vector<uint8_t> storage(1 << 16);
    Zelk::DynamicVertexPool vertices(storage.data(), storage.size());
    Zelk::ShaderContextPool contexts(1 << 20);
    Zelk::Renderer renderer(&contexts, &vertices);
    Zelk::RenderView view;
    view.passKey = 3;
    for (uint32_t frame = 0; frame < 4; ++frame) {
        contexts.beginFrame();
        vertices.reset();
        model->update(frame * 333);
        model->render(renderer, view);
    }
    model->setPause(true, 250);
    float distance = 0.0f;
    model->pick(0, Zelk::Ray(Zelk::Vector3(0.1f, 0.2f, -1000.0f), Zelk::Vector3(0, 0, 1), 1e6f), &distance);
    model->pick(1, Zelk::Ray(Zelk::Vector3(0.0f, -1000.0f, 0.3f), Zelk::Vector3(0, 1, 0), 1e6f), &distance);
    Zelk::Matrix4 anchor;
    for (const Zelk::ModelAnchor& a : data->getAnchors())
        model->getAnchorTransform(anchor, a.anchorId);
    model->setTexture(0, nullptr);
    contexts.beginFrame();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Zelk::RefPtr<Zelk::BaseObject> object = loadObject(data, size);
    if (!object)
        return 0;
    const std::vector<uint8_t> first = saveObject(object.get());
    object.reset();

    Zelk::RefPtr<Zelk::BaseObject> again = loadObject(first.data(), first.size());
    check(static_cast<bool>(again)); // what was saved must load
    check(saveObject(again.get()) == first);
    exerciseRuntime(again.get());
    return 0;
}
