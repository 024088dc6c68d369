// Reads any byte string as a scene file and converts the material of every
// node that loads, for every sub-material, as the mesh export does: the
// Standard, Multi/Sub-Object and shader conversions with their parameter
// blocks, maps and bitmaps, over templates that declare every parameter
// type. What the converter promises is checked: a material always comes
// back, sampled parameters hold as many values as they say, and the
// material saves and reads back. No texture is copied (the target root is
// empty), so the run writes no file.
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkxmldata.h"
#include "exporter/vlexpmaterial.h"
#include "fuzz/fuzzsupport.h"
#include "platform/maxsdk/memscene.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace MaxSDK;

namespace {

// Parameter names the seeds use, one template per effect name they use.
constexpr char kTemplates[] = R"(<Materials>
  <Template name="stdmtl"><Params>
    <Param name="g_DiffuseTex" type="texture"/><Param name="g_SpecSelfTex" type="texture"/>
    <Param name="BLEND_MODE" type="macro"/><Param name="DOUBLE_SIDE" type="macro"/>
    <Param name="USE_SELFILLUM_TEX" type="macro"/><Param name="g_SelfPower" type="float4x4"/>
    <Param name="g_SpecShiness" type="float"/><Param name="g_SpecPower" type="float4x4"/>
  </Params></Template>
  <Template name="water"><Params>
    <Param name="g_Float" type="float4x4"/><Param name="g_Int" type="macro"/>
    <Param name="g_Color" type="float4x4"/><Param name="g_Point" type="float4x4"/>
    <Param name="g_Text" type="float4x4"/><Param name="g_Table" type="float4x4"/>
    <Param name="g_Map" type="texture"/><Param name="g_Bitmap" type="texture"/>
    <Param name="g_Radio" type="macro"/><Param name="g_Bool" type="macro"/>
  </Params></Template>
</Materials>)";

ZelkFuzz::TechniqueManager* g_templates = nullptr;
VLEXP::EXPORT_SETTING_T g_settings{};

using ZelkFuzz::check;

void checkSaves(Zelk::Material& material)
{
    check(static_cast<bool>(ZelkFuzz::loadMaterial(ZelkFuzz::saveMaterial(material))));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_templates = new ZelkFuzz::TechniqueManager();
    Zelk::XmlData document;
    check(document.loadBuffer(kTemplates, sizeof kTemplates - 1));
    check(g_templates->loadTemplates(document));
    std::strcpy(g_settings.sourceRoot, "D:\\art");
    return 0;
}

namespace {

// Every node's material, for each of its sub-materials, as the mesh export
// converts them.
void convertMaterials(MemScene& scene)
{
    // A few frames of the scene's range: a range as long as a file may ask
    // for is the artist's to export, not the fuzzer's to allocate.
    const Interval range = scene.GetAnimRange();
    const int32_t start = std::max(range.Start(), 0);
    const auto end = static_cast<int32_t>(std::min<int64_t>(range.End(), int64_t(start) + 8 * int64_t(GetTicksPerFrame())));
    std::vector<VLEXP::MtlAnimData> anims;
    VLEXP::ExportContext context(g_settings, &scene, start, end);
    VLEXP::MaterialConverter converter(context);
    for (MemNode* node : scene.nodes()) {
        bool multi = false;
        const int32_t count = VLEXP::MaterialConverter::getSubMaterialCount(node->GetMtl(), multi);
        check(count >= 0 && (multi || count == 1));
        for (int32_t i = -1; i < std::min(count, 4); ++i) {
            const Zelk::RefPtr<Zelk::Material> material = converter.convert(node, i, anims);
            check(material && material->getRefCount() == 1);
            checkSaves(*material);
        }
    }
    for (const VLEXP::MtlAnimData& a : anims) {
        check(a.sampleCount >= 0 && a.timesMs.size() == size_t(a.sampleCount));
        check(a.valueBytes == 4 || a.valueBytes == 12);
        check(a.values.size() == size_t(a.sampleCount) * size_t(a.valueBytes / 4));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ZelkFuzz::withScene(data, size, convertMaterials);
}
