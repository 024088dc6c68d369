// The material converter: the host material of one geometry node, for one
// sub-material, as a new engine material.
//
// Standard materials become "stdmtl" materials with their blend mode, sides,
// diffuse and specular/self-illumination textures and lighting values;
// Multi/Sub-Object materials are converted through the sub-material of the
// index (one level deep); DirectX Shader materials go through
// MtlParamExporter. Anything else, and a node without material, gives the
// default material: "stdmtl" with the default texture as its diffuse map.
// Textures are copied and bound by exportTexture.
//
// Hostile scenes: a material whose class id claims a kind it does not
// implement is converted as the default material; an enabled map slot that
// holds no bitmap counts as not enabled (the diffuse slot then binds the
// default texture); a diffuse bitmap outside the source root binds nothing
// in its slot; a default texture path over 255 bytes is refused with a
// message naming the material rather than cut. The default texture's path
// is defaultTexturePath of the source root.
#pragma once

#include "engine/foundation/zelkobject.h"
#include "engine/resources/zelkmaterial.h"
#include "exporter/vlexpcontext.h"
#include "exporter/vlexpmtlparams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VLEXP {

// The message of a default texture path too long for the host; the first %s
// is the material (or node) name, the second the path.
inline constexpr char16_t MSG_DEFAULT_TEXTURE_TOO_LONG[] = u"材质[%s]的默认贴图路径超过255字节:%s";

class MaterialConverter {
public:
    // Over the export's context: its settings' texture roots, its tick range
    // (the Standard material is read at the start tick, shader parameters
    // sampled over the range) and its report (messages, failed copies).
    explicit MaterialConverter(ExportContext& context);

    // A new material, never null. `subMaterialIndex` picks the sub-material
    // of a Multi/Sub-Object material (unchecked: an index without a
    // sub-material gives the default material). Animated shader parameters
    // are appended to `mtlAnims`.
    Zelk::RefPtr<Zelk::Material> convert(MaxSDK::INode* node, int32_t subMaterialIndex,
                                         std::vector<MtlAnimData>& mtlAnims);

    // 1 for no material or a plain one; the number of sub-materials (and
    // isMulti true) for a Multi/Sub-Object material.
    static int32_t getSubMaterialCount(MaxSDK::Mtl* mtl, bool& isMulti);

    ExportContext& context;

private:
    void convertStandardMaterial(Zelk::Material& material, MaxSDK::StdMat* mtl);
    void convertShaderMaterial(MaxSDK::Mtl* mtl, Zelk::Material& material, MaxSDK::INode* node,
                               std::vector<MtlAnimData>& mtlAnims);
    // "stdmtl" and the default texture for `g_DiffuseTex`.
    void convertDefaultMaterial(Zelk::Material& material, const std::string& displayName);
    void bindDefaultTexture(Zelk::Material& material, const std::string& displayName);
    // The bitmap file of an enabled map slot, "" when the slot is off or holds no bitmap.
    std::string slotBitmapPath(MaxSDK::StdMat* mtl, int slot);
};

} // namespace VLEXP
