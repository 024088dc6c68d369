/*
 * Turns the material of one host node, for one sub-material index, into a new engine material.
 * convert classifies the material with kindOf, descends at most one level into a Multi/Sub-Object
 * material, then hands the engine material to the Standard, shader or default converter, falling
 * back to the default whenever no branch returns first. Every path reads the shared ExportContext:
 * the settings give the texture roots, the start tick fixes when a Standard material is sampled,
 * and the report receives the messages. slotBitmapPath resolves an enabled map slot to the file
 * the host's bitmap manager would open, and exportTexture copies and binds each resolved file.
 */
#include "exporter/vlexpmaterial.h"

#include "engine/resources/zelkmaterial.h"
#include "exporter/vlexptexture.h"
#include "exporter/vlexputil.h"

using namespace MaxSDK;

namespace VLEXP {

namespace {

// The longest path the host's file calls take.
constexpr size_t MAX_HOST_PATH = 255;

// What convert dispatches on: None is a null material; Other is any class id not listed here, and
// convert also sets it for a nested Multi/Sub-Object material.
enum class Kind { None, Standard, Multi, Shader, Other };

Kind kindOf(Mtl* mtl)
{
    if (!mtl)
        return Kind::None;
    const Class_ID id = mtl->ClassID();
    if (id == STDMTL_CLASS_ID || id == STDMTL2_CLASS_ID)
        return Kind::Standard;
    if (id == MULTI_CLASS_ID)
        return Kind::Multi;
    if (id == DXMATERIAL_CLASS_ID)
        return Kind::Shader;
    return Kind::Other;
}

} // namespace

MaterialConverter::MaterialConverter(ExportContext& context_) : context(context_) {}

// isMulti is cleared first, so a null or plain material reports false; for a Multi/Sub-Object
// material the count is whatever NumSubMtls gives, 0 included.
int32_t MaterialConverter::getSubMaterialCount(Mtl* mtl, bool& isMulti)
{
    isMulti = false;
    if (!mtl || mtl->ClassID() != MULTI_CLASS_ID)
        return 1;
    isMulti = true;
    return mtl->NumSubMtls();
}

Zelk::RefPtr<Zelk::Material> MaterialConverter::convert(INode* node, int32_t subMaterialIndex,
                                                       std::vector<MtlAnimData>& mtlAnims)
{
    // A null node gives a null material, hence Kind::None and the default material with an empty
    // display name.
    Mtl* mtl = node ? node->GetMtl() : nullptr;
    auto material = Zelk::RefPtr<Zelk::Material>::adopt(new Zelk::Material());
    // Names the material in messages; the default material itself has none.
    std::string displayName = mtl ? toSystemText(mtl->GetName()) : node ? toSystemText(node->GetName()) : "";

    Kind kind = kindOf(mtl);
    // An index without a sub-material leaves mtl null, so kindOf gives None and the default
    // material results; displayName then keeps the parent's name.
    if (kind == Kind::Multi) {
        mtl = mtl->GetSubMtl(subMaterialIndex);
        kind = kindOf(mtl);
        // One level only: a nested Multi/Sub-Object gives the default.
        if (kind == Kind::Multi)
            kind = Kind::Other;
        if (mtl)
            displayName = toSystemText(mtl->GetName());
    }
    switch (kind) {
    case Kind::Standard:
        // A material that claims the id without being one is not read.
        if (auto* standard = dynamic_cast<StdMat*>(mtl)) {
            convertStandardMaterial(*material, standard);
            return material;
        }
        break;
    case Kind::Shader:
        convertShaderMaterial(mtl, *material, node, mtlAnims);
        return material;
    default:
        break;
    }
    convertDefaultMaterial(*material, displayName);
    return material;
}

void MaterialConverter::convertDefaultMaterial(Zelk::Material& material, const std::string& displayName)
{
    material.setTemplate("stdmtl");
    bindDefaultTexture(material, displayName);
}

void MaterialConverter::bindDefaultTexture(Zelk::Material& material, const std::string& displayName)
{
    const std::string path = defaultTexturePath(fieldText(context.settings.sourceRoot));
    // The limit is inclusive: a 255-byte path is exported, a 256-byte one is only reported and
    // leaves g_DiffuseTex unbound.
    if (path.size() > MAX_HOST_PATH) {
        context.report.message(MSG_DEFAULT_TEXTURE_TOO_LONG, {fromSystemText(displayName), fromSystemText(path)},
                               CAPTION_MATERIAL_ERROR);
        return;
    }
    exportTexture(context, path, material, "g_DiffuseTex");
}

std::string MaterialConverter::slotBitmapPath(StdMat* mtl, int slot)
{
    if (!mtl->MapEnabled(slot))
        return std::string();
    Texmap* map = mtl->GetSubTexmap(slot);
    // The class id is tested before the cast, so only a bitmap texture that is also a BitmapTex
    // yields a path.
    auto* bitmap = map && map->ClassID() == BMTEX_CLASS_ID ? dynamic_cast<BitmapTex*>(map) : nullptr;
    if (!bitmap)
        return std::string();
    // The host's bitmap manager turns the map's file name into the name it
    // opens.
    BitmapInfo info;
    // Without a bitmap manager, or when it cannot read the file's info, the slot counts as having
    // no bitmap.
    if (!TheManager || TheManager->GetImageInfo(&info, bitmap->GetMapName()) != BMMRES_SUCCESS)
        return std::string();
    return toSystemText(info.Name());
}

void MaterialConverter::convertStandardMaterial(Zelk::Material& material, StdMat* mtl)
{
    // Update is called before any parameter is read, so opacity, colours and shininess are all
    // taken at the start tick.
    const TimeValue t = context.startTick;
    const std::string name = toSystemText(mtl->GetName());
    material.setName(name.c_str());
    Interval valid = FOREVER;
    mtl->Update(t, valid);
    const float opacity = mtl->GetOpacity(t);
    material.setTemplate("stdmtl");

    // A NaN opacity counts as translucent.
    if (!(opacity >= 1.0f))
        material.setParamInt(Zelk::FixedString("BLEND_MODE"), 2);
    else if (mtl->MapEnabled(ID_OP))
        material.setParamInt(Zelk::FixedString("BLEND_MODE"), 1);
    if (mtl->GetTwoSided())
        material.setParamInt(Zelk::FixedString("DOUBLE_SIDE"), 1);

    // Without a bitmap the diffuse sampler takes the default texture; a
    // bitmap the export refused (told to the artist) leaves it unbound.
    const std::string diffuse = slotBitmapPath(mtl, ID_DI);
    if (diffuse.empty())
        bindDefaultTexture(material, name);
    else
        exportTexture(context, diffuse, material, "g_DiffuseTex");

    // The power stays black unless self-illumination colour is on and the material is a StdMat2.
    float selfPower[3] = {0.0f, 0.0f, 0.0f};
    if (mtl->GetSelfIllumColorOn(0, FALSE)) {
        if (auto* standard2 = dynamic_cast<StdMat2*>(mtl)) {
            const Color c = standard2->GetSelfIllumColor(0);
            selfPower[0] = c.r;
            selfPower[1] = c.g;
            selfPower[2] = c.b;
        }
    }
    const std::string specular = slotBitmapPath(mtl, ID_SP);
    // The specular bitmap goes to g_SpecSelfTex; with the self-illumination map also enabled the
    // power becomes 1,1,1, replacing any colour read above.
    if (!specular.empty()) {
        material.setParamInt(Zelk::FixedString("USE_SELFILLUM_TEX"), 1);
        exportTexture(context, specular, material, "g_SpecSelfTex");
        if (mtl->MapEnabled(ID_SI))
            selfPower[0] = selfPower[1] = selfPower[2] = 1.0f;
    }
    setParamFloats(material, "g_SelfPower", selfPower, 3);

    // Glossiness is capped at 32 (a shininess of 50 is written as 32), while g_SpecPower receives
    // the level exactly as read.
    const float level = mtl->GetShinStr(0);
    float glossiness = mtl->GetShininess(0);
    // A level of 0 (or one that does not compare) has no highlight.
    if (!(level < 0.0f || level > 0.0f))
        glossiness = 0.0f;
    else if (glossiness > 32.0f)
        glossiness = 32.0f;
    setParamFloats(material, "g_SpecShiness", &glossiness, 1);
    setParamFloats(material, "g_SpecPower", &level, 1);
}

void MaterialConverter::convertShaderMaterial(Mtl* mtl, Zelk::Material& material, INode* node,
                                              std::vector<MtlAnimData>& mtlAnims)
{
    // The name is set first, so it stays on the material even when the effect is refused.
    material.setName(toSystemText(mtl->GetName()).c_str());
    // A refused effect still leaves the material to the submesh.
    MtlParamExporter(context).exportShaderMaterial(node, material, mtl, mtlAnims);
}

} // namespace VLEXP
