#include "exporter/vlexpmtlparams.h"

#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkpath.h"
#include "engine/resources/zelkmaterial.h"
#include "exporter/vlexptexture.h"
#include "exporter/vlexputil.h"

#include <cstring>

using namespace MaxSDK;

namespace VLEXP {

namespace {

// A value as the material takes it: the bytes the host gave, zeros after
// them, as wide as the widest parameter type.
struct ValueBuffer {
    alignas(4) uint8_t bytes[Zelk::MaterialParam::VALUE_SIZE] = {};
};
constexpr size_t MAX_TABLE_FLOATS = Zelk::MaterialParam::VALUE_SIZE / sizeof(float);

IDxMaterial* effectInterface(Mtl* mtl)
{
    return mtl ? dynamic_cast<IDxMaterial*>(mtl->GetInterface(IDXMATERIAL_INTERFACE)) : nullptr;
}

// The value at tick 0, with a validity interval that starts empty.
template <class T>
bool readAtZero(IParamBlock2* block, ParamID id, T& value, int tabIndex = 0)
{
    Interval valid = NEVER;
    return block->GetValue(id, 0, value, valid, tabIndex) != 0;
}

} // namespace

void setParamFloats(Zelk::Material& material, const std::string& name, const float* values, size_t count)
{
    ValueBuffer value;
    std::memcpy(value.bytes, values, count * sizeof(float));
    material.setParam(Zelk::FixedString(name), value.bytes, sizeof value.bytes);
}

// The parameter being exported and where it goes.
struct MtlParamExporter::Param {
    Param(INode* n, Zelk::Material& m, Mtl* host, IParamBlock2* b, std::vector<MtlAnimData>& anims)
        : node(n), material(m), mtl(host), block(b), mtlAnims(anims)
    {
    }
    INode* node;
    Zelk::Material& material;
    Mtl* mtl;
    IParamBlock2* block;
    std::vector<MtlAnimData>& mtlAnims;
    int count = 0;
    int index = 0;
    ParamID id = 0;
    std::string name;
};

MtlParamExporter::MtlParamExporter(ExportContext& context) : m_context(context) {}

bool MtlParamExporter::isValidParameterName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '\t' || c == '_' || c == '-' || c == '/' || c == '\\';
        if (!ok)
            return false;
    }
    return true;
}

int MtlParamExporter::exportShaderMaterial(INode* node, Zelk::Material& material, Mtl* mtl,
                                           std::vector<MtlAnimData>& mtlAnims)
{
    // A material without the effect-file interface names no effect: it is
    // refused like any other effect that is not "max_*.fx".
    IDxMaterial* effect = effectInterface(mtl);
    const std::string path = effect ? toSystemText(effect->GetEffectFile().GetFileName()) : std::string();
    // The file part follows the last separator, '\' or '/' as in texture
    // paths, that is a character of its own: the second byte of a
    // double-byte character can be 0x5C too.
    const size_t slash = Zelk::findLastCharacter(Zelk::toForwardSlashes(path), '/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.compare(0, 4, "max_") != 0) {
        m_context.report.message(MSG_EFFECT_FILE_REFUSED, {fromSystemText(file)}, CAPTION_MATERIAL_ERROR);
        return 1;
    }
    const std::string templateName = file.substr(4, file.find('.', 4) - 4);
    material.setTemplate(templateName.c_str());

    IParamBlock2* block = mtl->GetParamBlock(0);
    if (block && !exportParamBlock(node, material, mtl, block, mtlAnims))
        return 1;
    return 0;
}

bool MtlParamExporter::exportParamBlock(INode* node, Zelk::Material& material, Mtl* mtl, IParamBlock2* block,
                                        std::vector<MtlAnimData>& mtlAnims)
{
    if (!block)
        return true;
    // The reader of each host type; every other type is passed over
    // without a message.
    using Reader = bool (MtlParamExporter::*)(Param&);
    static const struct {
        ParamType2 type;
        Reader read;
    } readers[] = {
        {TYPE_FLOAT, &MtlParamExporter::exportFloat},
        {TYPE_INT, &MtlParamExporter::exportInt},
        {TYPE_RGBA, &MtlParamExporter::exportColor},
        {TYPE_POINT3, &MtlParamExporter::exportPoint3},
        {TYPE_BOOL, &MtlParamExporter::exportBool},
        {TYPE_STRING, &MtlParamExporter::exportString},
        {TYPE_RADIOBTN_INDEX, &MtlParamExporter::exportRadio},
        {TYPE_TEXMAP, &MtlParamExporter::exportTexmap},
        {TYPE_BITMAP, &MtlParamExporter::exportBitmap},
        {TYPE_POINT4, &MtlParamExporter::exportPoint4},
        {TYPE_FRGBA, &MtlParamExporter::exportFrgba},
        {TYPE_FLOAT_TAB, &MtlParamExporter::exportFloatTab},
    };
    const int n = block->NumParams();
    for (int i = 0; i < n; ++i) {
        const ParamType2 type = block->GetParameterType(static_cast<ParamID>(i));
        for (const auto& reader : readers) {
            if (reader.type != type)
                continue;
            Param p(node, material, mtl, block, mtlAnims);
            p.count = n;
            if (!readParam(p, block, i) || !(this->*reader.read)(p))
                return false;
            // The colour reader may have taken its alpha companion.
            i = p.index;
            break;
        }
    }
    return true;
}

// The parameter's id and name: the definition's internal name when it is a
// plain one, else the name the host shows. False without a descriptor.
bool MtlParamExporter::readParam(Param& p, IParamBlock2* block, int index)
{
    ParamBlockDesc2* desc = block->GetDesc();
    if (!desc)
        return false;
    p.index = index;
    p.id = static_cast<ParamID>(index);
    const ParamDef& def = desc->GetParamDef(desc->IDtoIndex(desc->IndextoID(index)));
    p.name = toSystemText(def.int_name);
    if (!isValidParameterName(p.name))
        p.name = toSystemText(block->GetLocalName(p.id, -1));
    return true;
}

bool MtlParamExporter::exportFloat(Param& p)
{
    float value = 0.0f;
    // Unlike the other types, a float that cannot be read ends the block.
    if (!readAtZero(p.block, p.id, value))
        return false;
    if (!p.block->GetController(p.id, 0))
        setParamFloats(p.material, p.name, &value, 1);
    else if (!sample(p, 4, Color()))
        return false;
    return true;
}

bool MtlParamExporter::exportInt(Param& p)
{
    int value = 0;
    if (!readAtZero(p.block, p.id, value))
        return true;
    // Map channels of the effect's bitmaps belong to the host, not the engine.
    if (p.name.find("mapChannel") != std::string::npos)
        return true;
    if (IDxMaterial* effect = effectInterface(p.mtl)) {
        const int names = effect->GetNumberOfEffectBitmaps();
        for (int k = 0; k < names; ++k) {
            const MCHAR* listed = effect->GetEffectBitmapParamName(k);
            if (listed && toSystemText(listed) == p.name)
                return true;
        }
    }
    p.material.setParamInt(Zelk::FixedString(p.name), value);
    return true;
}

bool MtlParamExporter::exportColor(Param& p)
{
    Color colour;
    if (!readAtZero(p.block, p.id, colour))
        return true;
    float value[4] = {colour.r, colour.g, colour.b, 1.0f};
    // A float named "<colour>Alpha" right after the colour is its alpha.
    const int next = p.index + 1;
    if (next < p.count && p.block->GetParameterType(static_cast<ParamID>(next)) == TYPE_FLOAT) {
        float alpha = 0.0f;
        Param companion(p.node, p.material, p.mtl, p.block, p.mtlAnims);
        if (readAtZero(p.block, static_cast<ParamID>(next), alpha) &&
            readParam(companion, p.block, next) && companion.name == p.name + "Alpha") {
            value[3] = alpha;
            p.index = next;
        }
    }
    setParamFloats(p.material, p.name, value, 4);
    return true;
}

bool MtlParamExporter::exportPoint3(Param& p)
{
    Point3 v;
    if (!readAtZero(p.block, p.id, v))
        return true;
    const float value[3] = {v.x, v.y, v.z};
    setParamFloats(p.material, p.name, value, 3);
    return true;
}

bool MtlParamExporter::exportBool(Param& p)
{
    int value = 0;
    if (readAtZero(p.block, p.id, value))
        p.material.setParamInt(Zelk::FixedString(p.name), value);
    return true;
}

bool MtlParamExporter::exportString(Param& p)
{
    const MCHAR* text = nullptr;
    if (!readAtZero(p.block, p.id, text))
        return true;
    const std::string bytes = toSystemText(text);
    if (bytes.size() >= Zelk::MaterialParam::VALUE_SIZE) {
        ZELK_LOG("vlexpmtlparams", __LINE__, Zelk::LOG_ERROR,
                 "material %s: text parameter %s has %zu bytes, more than a parameter holds; not exported",
                 p.material.getName().text(), p.name.c_str(), bytes.size());
        return true;
    }
    ValueBuffer value;
    std::memcpy(value.bytes, bytes.data(), bytes.size());
    p.material.setParam(Zelk::FixedString(p.name), value.bytes, sizeof value.bytes);
    return true;
}

bool MtlParamExporter::exportRadio(Param& p)
{
    int value = 0;
    if (!readAtZero(p.block, p.id, value))
        return true;
    // The host counts buttons from 1, the engine from 0; -1 is no button.
    // The lowering wraps rather than overflows.
    if (value != -1)
        value = static_cast<int>(static_cast<uint32_t>(value) - 1u);
    p.material.setParamInt(Zelk::FixedString(p.name), value);
    return true;
}

bool MtlParamExporter::exportTexmap(Param& p)
{
    Texmap* map = nullptr;
    if (!readAtZero(p.block, p.id, map))
        return true;
    if (!map)
        return false;
    // Only bitmaps have a file to export; other maps are passed over.
    auto* bitmap = map->ClassID() == BMTEX_CLASS_ID ? dynamic_cast<BitmapTex*>(map) : nullptr;
    if (!bitmap)
        return true;
    const std::string path = toSystemText(bitmap->GetMapName());
    if (!map->GetTheUVGen())
        return false;
    const int source = map->GetUVWSource();
    if (source != UVWSRC_EXPLICIT && source != UVWSRC_EXPLICIT2)
        return false;
    exportTexture(m_context, path, p.material, p.name.c_str());
    return true;
}

bool MtlParamExporter::exportBitmap(Param& p)
{
    PBBitmap* bitmap = nullptr;
    if (!readAtZero(p.block, p.id, bitmap) || !bitmap || !BMMGetFullFilename(&bitmap->bi))
        return true;
    // A bitmap outside the source root ends the block.
    return exportTexture(m_context, toSystemText(bitmap->bi.Name()), p.material, p.name.c_str());
}

bool MtlParamExporter::exportPoint4(Param& p)
{
    Point4 v;
    if (!readAtZero(p.block, p.id, v))
        return true;
    const float value[4] = {v.x, v.y, v.z, v.w};
    setParamFloats(p.material, p.name, value, 4);
    return true;
}

bool MtlParamExporter::exportFrgba(Param& p)
{
    AColor colour;
    if (!readAtZero(p.block, p.id, colour))
        return true;
    const float value[4] = {colour.r, colour.g, colour.b, colour.a};
    setParamFloats(p.material, p.name, value, 4);
    if (p.block->GetController(p.id, 0) && !sample(p, 12, Color(colour.r, colour.g, colour.b)))
        return false;
    return true;
}

bool MtlParamExporter::exportFloatTab(Param& p)
{
    const int count = p.block->Count(p.id);
    if (count <= 0)
        return false;
    if (static_cast<size_t>(count) > MAX_TABLE_FLOATS) {
        ZELK_LOG("vlexpmtlparams", __LINE__, Zelk::LOG_ERROR,
                 "material %s: float table %s has %d entries, more than %zu; not exported",
                 p.material.getName().text(), p.name.c_str(), count, MAX_TABLE_FLOATS);
        return true;
    }
    float values[MAX_TABLE_FLOATS] = {};
    for (int k = 0; k < count; ++k)
        if (!readAtZero(p.block, p.id, values[k], k))
            return true;
    setParamFloats(p.material, p.name, values, static_cast<size_t>(count));
    return true;
}

// One sample per frame of the export range: a float, or the red, green and
// blue of a colour (`first`: the colour read at tick 0).
bool MtlParamExporter::sample(Param& p, int32_t valueBytes, const Color& first)
{
    const int32_t startTick = m_context.startTick, endTick = m_context.endTick;
    if (endTick < startTick)
        return true;
    const int64_t tpf = GetTicksPerFrame();
    const int64_t n = (int64_t(endTick) - startTick) / tpf + 1;
    if (!m_context.takeSamples(static_cast<uint64_t>(n)))
        return false;
    MtlAnimData record;
    record.nodeName = p.node ? toSystemText(p.node->GetName()) : std::string();
    record.materialName = p.material.getName().text();
    record.parameterName = p.name;
    record.sampleCount = static_cast<int32_t>(n);
    record.valueBytes = valueBytes;
    record.hostType = valueBytes == 4 ? TYPE_FLOAT : TYPE_FRGBA;
    record.timesMs.reserve(static_cast<size_t>(n));
    record.values.reserve(static_cast<size_t>(n) * static_cast<size_t>(valueBytes / 4));

    Color last = first;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t t = startTick + k * tpf;
        // 64-bit: a 32-bit tick x 1000 overflows after 447 s of animation.
        record.timesMs.push_back(static_cast<int32_t>(t * 1000 / TIME_TICKSPERSEC));
        Interval valid = NEVER;
        if (valueBytes == 4) {
            float value = 0.0f;
            p.block->GetValue(p.id, static_cast<TimeValue>(t), value, valid, 0);
            record.values.push_back(value);
        } else {
            // A failed read repeats the colour read before it.
            Color colour = last;
            if (p.block->GetValue(p.id, static_cast<TimeValue>(t), colour, valid, 0))
                last = colour;
            record.values.push_back(last.r);
            record.values.push_back(last.g);
            record.values.push_back(last.b);
        }
    }
    p.mtlAnims.push_back(std::move(record));
    return true;
}

} // namespace VLEXP
