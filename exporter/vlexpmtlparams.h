// Shader material parameters: a DirectX Shader material names an effect file
// "max_<template>.fx" and keeps the effect's parameters in a parameter block.
// The engine material takes the template of that name and each parameter of
// the block, read at tick 0, under the parameter's name; animated float and
// colour parameters are sampled once per frame into MtlAnimData records that
// become the animation's material-parameter tracks.
//
// Hostile scenes: every value reaches the material through a zero-padded
// 64-byte buffer, so a template type wider than what the host gave (a
// float4x4 fed one float) reads zeros, never past the value; a float table of
// more than 16 entries and a text of 64 bytes or more do not fit a parameter
// and are passed over with a log line; an inverted tick range samples
// nothing; samples past the export's budget are refused before they are
// allocated (ExportContext::takeSamples), which stops the block.
#pragma once

#include "exporter/vlexpcontext.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zelk {
class Material;
}

namespace VLEXP {

// One animated shader parameter of one mesh, sampled once per frame.
struct MtlAnimData {
    std::string nodeName;      // the geometry node's name: the mesh's name
    std::string materialName;  // the host material's name
    std::string parameterName;
    int32_t sampleCount = 0;
    // sampleCount samples of valueBytes / 4 floats each (red, green, blue
    // for a colour: alpha is not sampled).
    std::vector<float> values;
    std::vector<int32_t> timesMs;
    int32_t valueBytes = 0;    // 4 float, 12 colour
    int32_t hostType = 0;      // the host parameter type: 0 float, 23 floating-point colour
};

// Sets `count` floats (at most 16) to the parameter `name`, zero after them
// up to the 64 bytes of the widest parameter type.
void setParamFloats(Zelk::Material& material, const std::string& name, const float* values, size_t count);

// The message of a refused effect file; %s is the effect's file name.
inline constexpr char16_t MSG_EFFECT_FILE_REFUSED[] = u"材质[%s]必须用max_*.fx这种effect文件";

class MtlParamExporter {
public:
    // Over the export's context: the texture roots of its settings, its tick
    // range (animated parameters are sampled over it) and its report.
    explicit MtlParamExporter(ExportContext& context);

    // Names the material's template after the effect file and exports the
    // parameter block. 0 on success; 1 when the effect file is not
    // "max_*.fx" (message box MSG_EFFECT_FILE_REFUSED, caption
    // "材质错误"; the material gets no template and no parameters)
    // or when the block stopped early.
    int exportShaderMaterial(MaxSDK::INode* node, Zelk::Material& material, MaxSDK::Mtl* mtl,
                             std::vector<MtlAnimData>& mtlAnims);

    // Every parameter of the block in order, by host type; false when one of
    // them stopped the block (the ones after it are not exported).
    bool exportParamBlock(MaxSDK::INode* node, Zelk::Material& material, MaxSDK::Mtl* mtl,
                          MaxSDK::IParamBlock2* block, std::vector<MtlAnimData>& mtlAnims);

    // A non-empty text of letters a-z A-Z, digits, blanks, tabs and
    // '_' '-' '/' '\'.
    static bool isValidParameterName(const std::string& name);

private:
    struct Param;

    bool readParam(Param& p, MaxSDK::IParamBlock2* block, int index);
    bool exportFloat(Param& p);
    bool exportInt(Param& p);
    bool exportColor(Param& p);
    bool exportPoint3(Param& p);
    bool exportBool(Param& p);
    bool exportString(Param& p);
    bool exportRadio(Param& p);
    bool exportTexmap(Param& p);
    bool exportBitmap(Param& p);
    bool exportPoint4(Param& p);
    bool exportFrgba(Param& p);
    bool exportFloatTab(Param& p);
    // False, sampling nothing, when the samples do not fit the context's
    // budget (the block then stops).
    bool sample(Param& p, int32_t valueBytes, const MaxSDK::Color& first);

    ExportContext& m_context;
};

} // namespace VLEXP
