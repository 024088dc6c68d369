#include "tools/inspector/inspector.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkmorphanim.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ZelkInspect {

using namespace Zelk;

namespace {

// The shortest text that reads back as the same float, as a JSON number.
Json num(float f)
{
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), f);
    *r.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

Json vec3(const Vector3& v)
{
    return Json::array({num(v.x), num(v.y), num(v.z)});
}

std::string text(const FixedString& s)
{
    return s.c_str() ? s.c_str() : "";
}

const char* formatName(uint32_t format)
{
    static const char* const names[] = {"FLOAT1", "FLOAT2", "FLOAT3", "FLOAT4", "UBYTE4"};
    return format < std::size(names) ? names[format] : nullptr;
}

const char* semanticName(uint32_t semantic)
{
    switch (semantic) {
    case VES_POSITION: return "POSITION";
    case VES_BLEND_WEIGHTS: return "BLEND_WEIGHTS";
    case VES_BLEND_INDICES: return "BLEND_INDICES";
    case VES_NORMAL: return "NORMAL";
    case VES_COLOUR: return "COLOUR";
    case VES_TEXTURE_COORDINATES: return "TEXCOORD";
    case VES_BINORMAL: return "BINORMAL";
    case VES_TANGENT: return "TANGENT";
    default: return nullptr;
    }
}

// "TEXCOORD1 FLOAT2 @24"; unknown codes are shown as numbers.
std::string elementText(VertexElement e)
{
    const char* semantic = semanticName(getElementSemantic(e));
    const char* format = formatName(getElementFormat(e));
    std::string s = semantic ? semantic : "semantic" + std::to_string(getElementSemantic(e)) + "/";
    s += std::to_string(getElementIndex(e));
    s += ' ';
    s += format ? format : "format" + std::to_string(getElementFormat(e));
    return s + " @" + std::to_string(getElementOffset(e));
}

Json describe(const BaseObject* object);

template <class T>
Json describeList(const std::vector<T*>& list)
{
    Json out = Json::array();
    for (const T* entry : list)
        out.push_back(describe(entry));
    return out;
}

void describeVertices(Json& j, const VertexData& v)
{
    j["vertexCount"] = v.getVertexCount();
    j["vertexSize"] = v.getVertexSize();
    Json decl = Json::array();
    for (VertexElement e : v.getDeclaration())
        decl.push_back(elementText(e));
    j["declaration"] = decl;
    j["vertexBounds"] = Json{{"min", vec3(v.getBoundsMin())}, {"max", vec3(v.getBoundsMax())}};
}

void describeIndices(Json& j, const IndexData& i)
{
    j["indexCount"] = i.getIndexCount();
    j["vertexRange"] = Json::array({i.getVertexStart(), i.getVertexRangeCount()});
}

void describeSubMesh(Json& j, const SubMeshData& s)
{
    j["primitiveType"] = s.getPrimitiveType();
    j["primitiveCount"] = s.getPrimitiveCount();
    j["maxBoneInfluences"] = s.getMaxBoneInfluences();
    if (const VertexData* v = s.getVertexData())
        describeVertices(j, *v);
    if (const IndexData* i = s.getIndexData())
        describeIndices(j, *i);
    j["material"] = describe(s.getMaterial());
    j["skinPatches"] = describeList(s.getSkinPatches());
}

void describeSkinPatch(Json& j, const SkinPatch& p)
{
    j["vertices"] = Json::array({p.getVertexStart(), p.getVertexCount()});
    j["indices"] = Json::array({p.getIndexStart(), p.getIndexCount()});
    j["boneCount"] = p.getBones().size();
    j["bones"] = p.getBones();
}

void describeMesh(Json& j, const MeshData& m)
{
    j["name"] = text(m.getName());
    j["skinned"] = m.isSkinned();
    j["boneIndex"] = m.getBoneIndex();
    const BoundingVolume& b = m.getBounds();
    j["bounds"] = Json{{"centre", vec3(b.centre)}, {"halfSize", vec3(b.halfSize)}, {"radius", num(b.radius)}};
    j["subMeshes"] = describeList(m.getSubMeshes());
}

void describeSkeleton(Json& j, const SkeletonData& s)
{
    j["boneCount"] = s.getBoneCount();
    j["bones"] = describeList(s.getBones());
}

void describeBone(Json& j, const BoneData& b)
{
    j["id"] = b.getId();
    j["name"] = text(b.getName());
    j["parent"] = b.getParentId();
    if (!b.getUserProperties().empty())
        j["userProperties"] = text(b.getUserProperties());
}

void describeBoneTrack(Json& j, const BoneTrack& t)
{
    j["name"] = text(t.getBoneName());
    j["boneId"] = t.getBoneId();
    j["keys"] = Json::array({t.getTranslation().getKeyCount(), t.getRotation().getKeyCount(),
                             t.getScale().getKeyCount()});
    j["ranges"] = Json::array({t.getTranslation().getRanges().size(), t.getRotation().getRanges().size(),
                               t.getScale().getRanges().size()});
}

void describeMaterialTrack(Json& j, const MaterialParamTrack& t)
{
    j["mesh"] = text(t.getMeshName());
    j["material"] = text(t.getMaterialName());
    j["parameter"] = text(t.getParameterName());
    j["keyType"] = t.getKeyType();
    j["keys"] = t.getKeys() ? t.getKeys()->getKeyCount() : 0;
    j["ranges"] = t.getKeys() ? t.getKeys()->getRanges().size() : 0;
}

void describeAnimationBase(Json& j, const BaseAnimationData& a)
{
    j["animType"] = a.getAnimType();
    Json sequences = Json::array();
    for (const SequenceDesc& s : a.getSequences())
        sequences.push_back(Json{{"id", s.id}, {"startMs", s.startMs}, {"endMs", s.endMs}, {"loop", s.loop}});
    j["sequences"] = sequences;
    Json triggers = Json::array();
    for (const TriggerDesc& t : a.getTriggers())
        triggers.push_back(Json{{"timeTicks", t.time}, {"type", t.type}});
    j["triggers"] = triggers;
}

void describeAnimation(Json& j, const AnimationData& a)
{
    describeAnimationBase(j, a);
    j["boneTrackCount"] = a.getBoneTrackCount();
    j["boneTracks"] = describeList(a.getBoneTracks());
    j["materialTrackCount"] = a.getMaterialParamTrackCount();
    j["materialTracks"] = describeList(a.getMaterialParamTracks());
    if (const auto* m = dynamic_cast<const MorphAnimData*>(&a)) {
        j["label"] = text(m->getLabel());
        j["words"] = Json::array({m->getWord(0), m->getWord(1), m->getWord(2)});
        j["attachedObject"] = describe(m->getAttachedObject());
        j["wordListCount"] = m->getWordList().size();
        j["morphRangeCount"] = m->getMorphRanges().size();
    }
}

void describeModel(Json& j, const ModelData& m)
{
    j["meshCount"] = m.getMeshes().size();
    j["meshes"] = describeList(m.getMeshes());
    j["skeleton"] = describe(m.getSkeleton());
    Json animations = Json::array();
    for (const ModelAnimData& entry : m.getAnimations()) {
        Json a = describe(entry.animation);
        a["boneRemap"] = entry.boneRemap;
        animations.push_back(a);
    }
    j["animations"] = animations;
    j["bsp"] = describe(m.getBSPData());
    j["bounds"] = Json{{"min", vec3(m.getBoundsMin())}, {"max", vec3(m.getBoundsMax())}, {"set", m.hasBounds()}};
    Json anchors = Json::array();
    for (const ModelAnchor& a : m.getAnchors())
        anchors.push_back(Json{{"bone", a.boneIndex}, {"anchorId", a.anchorId}});
    j["anchors"] = anchors;
}

Json describe(const BaseObject* object)
{
    if (!object)
        return nullptr;
    const ClassInfo* info = object->getClassInfo();
    Json j;
    j["class"] = info->name;
    j["version"] = info->version;
    if (const auto* o = dynamic_cast<const ModelData*>(object))
        describeModel(j, *o);
    else if (const auto* o = dynamic_cast<const MeshData*>(object))
        describeMesh(j, *o);
    else if (const auto* o = dynamic_cast<const SubMeshData*>(object))
        describeSubMesh(j, *o);
    else if (const auto* o = dynamic_cast<const SkinPatch*>(object))
        describeSkinPatch(j, *o);
    else if (const auto* o = dynamic_cast<const SkeletonData*>(object))
        describeSkeleton(j, *o);
    else if (const auto* o = dynamic_cast<const BoneData*>(object))
        describeBone(j, *o);
    else if (const auto* o = dynamic_cast<const AnimationData*>(object))
        describeAnimation(j, *o);
    else if (const auto* o = dynamic_cast<const SkeletonAnimData*>(object)) {
        describeAnimationBase(j, *o);
        j["boneTrackCount"] = o->getBoneTrackCount();
    } else if (const auto* o = dynamic_cast<const BoneTrack*>(object))
        describeBoneTrack(j, *o);
    else if (const auto* o = dynamic_cast<const MaterialParamTrack*>(object))
        describeMaterialTrack(j, *o);
    else if (const auto* o = dynamic_cast<const BSPData*>(object)) {
        j["positions"] = o->getPositions().size();
        j["faces"] = o->getIndices().size() / 4;
        j["collisionTypes"] = o->getCollisionTypes().size();
    } else if (const auto* o = dynamic_cast<const Material*>(object)) {
        j["name"] = text(o->getName());
        j["template"] = text(o->getTemplateName());
        Json params = Json::array();
        for (const MaterialParam* p : o->getParams())
            params.push_back(p ? text(p->name) : std::string());
        j["params"] = params;
    } else if (const auto* o = dynamic_cast<const VertexData*>(object))
        describeVertices(j, *o);
    else if (const auto* o = dynamic_cast<const IndexData*>(object))
        describeIndices(j, *o);
    return j;
}

// Totals a person checks first.
void addTotals(Json& summary, const Json& node)
{
    if (!node.is_object())
        return;
    const std::string cls = node.value("class", "");
    auto bump = [&](const char* key, uint64_t by) { summary[key] = summary.value(key, uint64_t{0}) + by; };
    if (cls == "MeshData")
        bump("meshes", 1);
    else if (cls == "SubMeshData") {
        bump("subMeshes", 1);
        bump("vertices", node.value("vertexCount", uint64_t{0}));
        bump("indices", node.value("indexCount", uint64_t{0}));
    } else if (cls == "SkinPatch")
        bump("skinPatches", 1);
    else if (cls == "BoneData")
        bump("bones", 1);
    else if (cls == "BoneTrack")
        bump("boneTracks", 1);
    else if (cls == "MaterialParamTrack")
        bump("materialTracks", 1);
    if (node.contains("sequences") && node["sequences"].is_array())
        bump("sequences", node["sequences"].size());
    if (node.contains("triggers") && node["triggers"].is_array())
        bump("triggers", node["triggers"].size());
    for (const auto& [key, value] : node.items()) {
        if (value.is_object())
            addTotals(summary, value);
        else if (value.is_array()) {
            for (const auto& item : value)
                addTotals(summary, item);
        }
    }
}

// Messages the engine logs while the file loads (count limits and the like).
class LogCollector : public LogListener {
public:
    LogCollector() : LogListener(LOG_WARNING | LOG_ERROR | LOG_SEVERE) { Log::addListener(this); }
    ~LogCollector() override { Log::removeListener(this); }
    void onLog(const char* unit, int32_t line, uint32_t level, const char* message) override
    {
        m_messages.push_back(Json{{"unit", unit ? unit : ""}, {"line", line}, {"level", level},
                                  {"text", message ? message : ""}});
    }
    Json m_messages = Json::array();
};

uint32_t readU32(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The root record's stored version and class name, read from the bytes.
// False when the bytes end inside the record header.
bool peekRootRecord(const std::vector<uint8_t>& bytes, uint16_t& version, std::string& name)
{
    if (bytes.size() < 14)
        return false;
    std::memcpy(&version, bytes.data() + 12, 2);
    if (version == 0)
        return true;
    if (bytes.size() < 15)
        return false;
    const size_t n = bytes[14];
    if (bytes.size() < 15 + n)
        return false;
    name.assign(reinterpret_cast<const char*>(bytes.data() + 15), n);
    return true;
}

} // namespace

Result inspectFile(const std::string& path)
{
    Result result;
    Json& report = result.report;
    report["file"] = path;

    FileManager files;
    files.addPackage(FileManager::PKG_DIRECTORY, "res", "", 1, true, nullptr, nullptr);
    std::unique_ptr<DataStream> stream(files.openFile(path.c_str(), true));
    if (!stream) {
        result.error = "cannot open the file";
        return result;
    }
    result.opened = true;

    // The whole file, so the header and the root record can be shown even
    // when the object does not load.
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->size()));
    size_t got = bytes.empty() ? 0 : stream->read(bytes.data(), bytes.size());
    bytes.resize(got);
    report["size"] = bytes.size();

    if (bytes.size() < 12) {
        result.error = "the file is shorter than the 12-byte resource header";
        return result;
    }
    const uint32_t magic = readU32(bytes, 0), headerVersion = readU32(bytes, 4), count = readU32(bytes, 8);
    char magicText[16];
    std::snprintf(magicText, sizeof(magicText), "0x%08x", magic);
    report["header"] = Json{{"magic", magicText}, {"version", headerVersion}, {"count", count},
                            {"expected", magic == 0x23456789u && headerVersion == 100 && count == 1}};

    uint16_t storedVersion = 0;
    std::string rootName;
    if (!peekRootRecord(bytes, storedVersion, rootName)) {
        result.error = "the file ends inside the first object record's header";
        return result;
    }
    if (storedVersion == 0) {
        report["record"] = nullptr;
        result.error = "the file holds a null object record";
        return result;
    }
    report["record"] = Json{{"class", rootName}, {"version", storedVersion}};

    LogCollector log;
    MemoryDataStream in(path, bytes.data(), bytes.size(), nullptr);
    BaseObject* object = readResourceFile(in, 0).detach();
    if (!log.m_messages.empty())
        report["log"] = log.m_messages;
    if (!object) {
        const ClassInfo* info = ClassInfo::findClass(rootName.c_str());
        if (!info)
            result.error = "class \"" + rootName + "\" is not registered";
        else if (!info->factory)
            result.error = "class \"" + rootName + "\" cannot be created by name";
        else
            result.error = "the " + rootName + " record is truncated or damaged";
        return result;
    }
    const uint64_t trailing = in.size() > in.tell() ? in.size() - in.tell() : 0;
    if (trailing)
        report["trailingBytes"] = trailing;

    Json tree = describe(object);
    // The root shows the version it was stored with (a version-100 model
    // is converted while it loads).
    tree["version"] = storedVersion;
    object->release();

    Json summary = Json::object();
    addTotals(summary, tree);
    report["summary"] = summary;
    report["object"] = tree;
    result.ok = true;
    return result;
}

namespace {

bool isScalar(const Json& j)
{
    return !j.is_structured();
}

// Flat enough for one line: scalars, and arrays or small objects of them.
bool isInline(const Json& j, int depth = 0)
{
    if (isScalar(j))
        return true;
    if (depth > 1)
        return false;
    if (j.is_array()) {
        for (const auto& e : j)
            if (!isInline(e, depth + 1) || (e.is_object()))
                return false;
        return true;
    }
    if (j.size() > 8)
        return false;
    for (const auto& [k, v] : j.items())
        if (!isInline(v, depth + 1))
            return false;
    return true;
}

std::string scalarText(const Json& j)
{
    if (j.is_string()) {
        const std::string& s = j.get_ref<const std::string&>();
        bool plain = !s.empty();
        for (unsigned char c : s)
            if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '/' || c == '\\' || c == ':' ||
                  c >= 0x80))
                plain = false;
        return plain ? s : j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return j.dump();
}

std::string inlineText(const Json& j)
{
    if (isScalar(j))
        return scalarText(j);
    std::string out = j.is_array() ? "[" : "{";
    bool first = true;
    for (const auto& [k, v] : j.items()) {
        if (!first)
            out += ", ";
        first = false;
        if (j.is_object())
            out += k + ": ";
        out += inlineText(v);
    }
    return out + (j.is_array() ? "]" : "}");
}

void renderNode(std::string& out, const Json& j, int indent);

void renderEntry(std::string& out, const std::string& label, const Json& v, int indent)
{
    const std::string pad(static_cast<size_t>(indent), ' ');
    if (isInline(v)) {
        out += pad + label + inlineText(v) + "\n";
        return;
    }
    if (v.is_array() && v.empty()) {
        out += pad + label + "[]\n";
        return;
    }
    // The label without its trailing blank; the contents follow indented.
    out += pad + label.substr(0, label.size() - 1) + "\n";
    if (v.is_array()) {
        size_t i = 0;
        for (const auto& e : v)
            renderEntry(out, "[" + std::to_string(i++) + "] ", e, indent + 2);
    } else {
        renderNode(out, v, indent + 2);
    }
}

void renderNode(std::string& out, const Json& j, int indent)
{
    for (const auto& [k, v] : j.items())
        renderEntry(out, k + ": ", v, indent);
}

} // namespace

std::string renderText(const Json& report)
{
    std::string out;
    renderNode(out, report, 0);
    return out;
}

} // namespace ZelkInspect
