/*
 * Opens a resource file, describes it as a JSON report, and renders that report as indented text
 * or as ASCII-only JSON. inspectFile opens the file through a directory package that takes paths
 * as given, and reads the header and root record from its start, so a file that will not load
 * still shows them. It then loads the file as the resource manager does, gathering the engine's
 * log lines and dropped records. describe turns the object tree into JSON: it finds a per-class
 * function in kClassRows by walking up the class registry, and each function adds counts to a
 * Totals that is complete only once the walk has ended. loadTemplates reports a material-template
 * failure in one line.
 */
#include "tools/inspector/inspector.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkmorphanim.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelkvertexdata.h"
#include "platform/posix/readrefusal.h"
#include "platform/winui/fileops.h"
#include "tools/common/templatefile.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace ZelkInspect {

using namespace Zelk;

namespace {

// The shortest text that reads back as the same float, as a JSON number.
Json num(float f)
{
    // to_chars with no precision writes the shortest text that reads back as the same float, which
    // fits in 32 bytes.
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), f);
    *r.ptr = '\0';
    // The text is read back as a double, so 0.1f is shown as 0.1 and not as its longer exact value
    // in double.
    return std::strtod(buffer, nullptr);
}

Json vec3(const Vector3& v)
{
    return Json::array({num(v.x), num(v.y), num(v.z)});
}

std::string text(const FixedString& s)
{
    // A null string is shown as the empty text.
    return s.c_str() ? s.c_str() : "";
}

const char* formatName(uint32_t format)
{
    // Format codes 0 to 4 are named; any other gives null, and the caller shows its number
    // instead.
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
    // An unknown semantic is shown by its number and a '/', so semantic 12 with index 0 reads
    // "semantic12/0".
    std::string s = semantic ? semantic : "semantic" + std::to_string(getElementSemantic(e)) + "/";
    s += std::to_string(getElementIndex(e));
    s += ' ';
    // An unknown format is shown by its number, as in "format9".
    s += format ? format : "format" + std::to_string(getElementFormat(e));
    return s + " @" + std::to_string(getElementOffset(e));
}

// The totals a person checks first, counted while the tree is described.
class Totals {
public:
    // A key not yet counted starts from 0, so the first add creates it.
    void add(const char* key, uint64_t by) { m_summary[key] = m_summary.value(key, uint64_t{0}) + by; }
    const Json& summary() const { return m_summary; }

private:
    Json m_summary = Json::object();
};

// Declared ahead because the per-class functions below recurse into it for child objects.
Json describe(const BaseObject* object, Totals& totals);

template <class T>
Json describeList(const std::vector<T*>& list, Totals& totals)
{
    Json out = Json::array();
    // A null entry becomes a JSON null, so positions in the list are kept.
    for (const T* entry : list)
        out.push_back(describe(entry, totals));
    return out;
}

// One function per stored class; the table below says which serves which
// class record.

void describeVertices(Json& j, const VertexData& v, Totals&)
{
    j["vertexCount"] = v.getVertexCount();
    j["vertexSize"] = v.getVertexSize();
    Json decl = Json::array();
    for (VertexElement e : v.getDeclaration())
        decl.push_back(elementText(e));
    j["declaration"] = decl;
    j["vertexBounds"] = Json{{"min", vec3(v.getBoundsMin())}, {"max", vec3(v.getBoundsMax())}};
}

void describeIndices(Json& j, const IndexData& i, Totals&)
{
    j["indexCount"] = i.getIndexCount();
    j["vertexRange"] = Json::array({i.getVertexStart(), i.getVertexRangeCount()});
}

void describeSubMesh(Json& j, const SubMeshData& s, Totals& totals)
{
    totals.add("subMeshes", 1);
    j["primitiveType"] = s.getPrimitiveType();
    j["primitiveCount"] = s.getPrimitiveCount();
    j["maxBoneInfluences"] = s.getMaxBoneInfluences();
    // Vertex and index data are optional: when one is absent its keys are left out, and nothing is
    // added to its total.
    if (const VertexData* v = s.getVertexData()) {
        totals.add("vertices", v->getVertexCount());
        describeVertices(j, *v, totals);
    }
    if (const IndexData* i = s.getIndexData()) {
        totals.add("indices", i->getIndexCount());
        describeIndices(j, *i, totals);
    }
    // A null material gives JSON null.
    j["material"] = describe(s.getMaterial(), totals);
    j["skinPatches"] = describeList(s.getSkinPatches(), totals);
}

void describeSkinPatch(Json& j, const SkinPatch& p, Totals& totals)
{
    totals.add("skinPatches", 1);
    j["vertices"] = Json::array({p.getVertexStart(), p.getVertexCount()});
    j["indices"] = Json::array({p.getIndexStart(), p.getIndexCount()});
    j["boneCount"] = p.getBones().size();
    j["bones"] = p.getBones();
}

void describeMesh(Json& j, const MeshData& m, Totals& totals)
{
    totals.add("meshes", 1);
    j["name"] = text(m.getName());
    j["skinned"] = m.isSkinned();
    j["boneIndex"] = m.getBoneIndex();
    const BoundingVolume& b = m.getBounds();
    j["bounds"] = Json{{"centre", vec3(b.centre)}, {"halfSize", vec3(b.halfSize)}, {"radius", num(b.radius)}};
    j["subMeshes"] = describeList(m.getSubMeshes(), totals);
}

void describeSkeleton(Json& j, const SkeletonData& s, Totals& totals)
{
    j["boneCount"] = s.getBoneCount();
    j["bones"] = describeList(s.getBones(), totals);
}

void describeBone(Json& j, const BoneData& b, Totals& totals)
{
    totals.add("bones", 1);
    j["id"] = b.getId();
    j["name"] = text(b.getName());
    j["parent"] = b.getParentId();
    if (!b.getUserProperties().empty())
        j["userProperties"] = text(b.getUserProperties());
}

void describeBoneTrack(Json& j, const BoneTrack& t, Totals& totals)
{
    totals.add("boneTracks", 1);
    j["name"] = text(t.getBoneName());
    j["boneId"] = t.getBoneId();
    // Key counts are listed in the order translation, rotation, scale, and so are the range counts
    // below.
    j["keys"] = Json::array({t.getTranslation().getKeyCount(), t.getRotation().getKeyCount(),
                             t.getScale().getKeyCount()});
    j["ranges"] = Json::array({t.getTranslation().getRanges().size(), t.getRotation().getRanges().size(),
                               t.getScale().getRanges().size()});
}

void describeMaterialTrack(Json& j, const MaterialParamTrack& t, Totals& totals)
{
    totals.add("materialTracks", 1);
    j["mesh"] = text(t.getMeshName());
    j["material"] = text(t.getMaterialName());
    j["parameter"] = text(t.getParameterName());
    j["keyType"] = t.getKeyType();
    // A track without keys shows 0 keys and 0 ranges.
    j["keys"] = t.getKeys() ? t.getKeys()->getKeyCount() : 0;
    j["ranges"] = t.getKeys() ? t.getKeys()->getRanges().size() : 0;
}

void describeAnimationBase(Json& j, const BaseAnimationData& a, Totals& totals)
{
    // Sequences and triggers are counted for every animation that goes through this base, which
    // includes morph and skeleton animations.
    totals.add("sequences", a.getSequences().size());
    totals.add("triggers", a.getTriggers().size());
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

void describeAnimation(Json& j, const AnimationData& a, Totals& totals)
{
    describeAnimationBase(j, a, totals);
    j["boneTrackCount"] = a.getBoneTrackCount();
    j["boneTracks"] = describeList(a.getBoneTracks(), totals);
    j["materialTrackCount"] = a.getMaterialParamTrackCount();
    j["materialTracks"] = describeList(a.getMaterialParamTracks(), totals);
}

void describeMorph(Json& j, const MorphAnimData& m, Totals& totals)
{
    // A morph is described as a full animation first, tracks included, then given its own fields.
    describeAnimation(j, m, totals);
    j["label"] = text(m.getLabel());
    j["words"] = Json::array({m.getWord(0), m.getWord(1), m.getWord(2)});
    j["attachedObject"] = describe(m.getAttachedObject(), totals);
    j["wordListCount"] = m.getWordList().size();
    j["morphRangeCount"] = m.getMorphRanges().size();
}

void describeSkeletonAnimation(Json& j, const SkeletonAnimData& a, Totals& totals)
{
    // Only the number of bone tracks is given here; the tracks themselves are not described.
    describeAnimationBase(j, a, totals);
    j["boneTrackCount"] = a.getBoneTrackCount();
}

void describeModel(Json& j, const ModelData& m, Totals& totals)
{
    j["meshCount"] = m.getMeshes().size();
    j["meshes"] = describeList(m.getMeshes(), totals);
    j["skeleton"] = describe(m.getSkeleton(), totals);
    Json animations = Json::array();
    for (const ModelAnimData& entry : m.getAnimations()) {
        // Each animation's description is given the model's bone remap for it.
        Json a = describe(entry.animation, totals);
        a["boneRemap"] = entry.boneRemap;
        animations.push_back(a);
    }
    j["animations"] = animations;
    j["bsp"] = describe(m.getBSPData(), totals);
    j["bounds"] = Json{{"min", vec3(m.getBoundsMin())}, {"max", vec3(m.getBoundsMax())}, {"set", m.hasBounds()}};
    Json anchors = Json::array();
    for (const ModelAnchor& a : m.getAnchors())
        anchors.push_back(Json{{"bone", a.boneIndex}, {"anchorId", a.anchorId}});
    j["anchors"] = anchors;
}

void describeBSP(Json& j, const BSPData& b, Totals&)
{
    j["positions"] = b.getPositions().size();
    // Four index entries are counted per face, so 12 give 3 faces; a remainder is dropped.
    j["faces"] = b.getIndices().size() / 4;
    j["collisionTypes"] = b.getCollisionTypes().size();
}

void describeMaterial(Json& j, const Material& m, Totals&)
{
    j["name"] = text(m.getName());
    j["template"] = text(m.getTemplateName());
    Json params = Json::array();
    for (const MaterialParam* p : m.getParams())
        params.push_back(p ? text(p->name) : std::string());
    j["params"] = params;
}

void describeTexture(Json& j, const TextureData& t, Totals& totals)
{
    const TextureDesc& d = t.desc();
    j["desc"] = Json{{"type", d.type},         {"width", d.width},   {"height", d.height},
                     {"depth", d.depth},       {"mipCount", d.mipCount}, {"format", static_cast<int32_t>(d.format)},
                     {"faceMask", d.faceMask}};
    j["levels"] = describeList(t.getSurfaces(), totals);
}

void describeSurface(Json& j, const SurfaceData& s, Totals& totals)
{
    totals.add("levels", 1);
    j["format"] = static_cast<int32_t>(s.getFormat());
    j["size"] = Json::array({s.getWidth(), s.getHeight(), s.getDepth()});
    j["pitches"] = Json::array({s.getElemBytes(), s.getRowPitch(), s.getSlicePitch()});
    // pixelBytes is 0 when the surface holds no pixel data.
    j["pixelBytes"] = s.getPixels() ? s.getPixelBytes() : 0;
}

using DescribeFunction = void (*)(Json&, const BaseObject&, Totals&);

// The object as its own class; a record only ever answers for its class.
template <class T, void (*F)(Json&, const T&, Totals&)>
void as(Json& j, const BaseObject& o, Totals& totals)
{
    // An object that does not cast to T gets nothing beyond its class and version.
    if (const auto* t = dynamic_cast<const T*>(&o))
        F(j, *t, totals);
}

// Pairs a class record with the function that describes objects of that class.
struct ClassRow {
    const ClassInfo* record;
    DescribeFunction describe;
};

// A class without a row of its own is described by its registry parent's.
// MaterialAnimData is registered under Resource, so it needs its own row.
const ClassRow kClassRows[] = {
    {&ModelData::s_classInfo, as<ModelData, describeModel>},
    {&MeshData::s_classInfo, as<MeshData, describeMesh>},
    {&SubMeshData::s_classInfo, as<SubMeshData, describeSubMesh>},
    {&SkinPatch::s_classInfo, as<SkinPatch, describeSkinPatch>},
    {&VertexData::s_classInfo, as<VertexData, describeVertices>},
    {&IndexData::s_classInfo, as<IndexData, describeIndices>},
    {&SkeletonData::s_classInfo, as<SkeletonData, describeSkeleton>},
    {&BoneData::s_classInfo, as<BoneData, describeBone>},
    {&AnimationData::s_classInfo, as<AnimationData, describeAnimation>},
    {&MorphAnimData::s_classInfo, as<MorphAnimData, describeMorph>},
    {&MaterialAnimData::s_classInfo, as<AnimationData, describeAnimation>},
    {&SkeletonAnimData::s_classInfo, as<SkeletonAnimData, describeSkeletonAnimation>},
    {&BoneTrack::s_classInfo, as<BoneTrack, describeBoneTrack>},
    {&MaterialParamTrack::s_classInfo, as<MaterialParamTrack, describeMaterialTrack>},
    {&BSPData::s_classInfo, as<BSPData, describeBSP>},
    {&Material::s_classInfo, as<Material, describeMaterial>},
    {&TextureData::s_classInfo, as<TextureData, describeTexture>},
    {&SurfaceData::s_classInfo, as<SurfaceData, describeSurface>},
};

// From the object's class up through its parents, the nearest class with a row wins. Each level
// scans the whole table, so the order of the rows does not matter.
DescribeFunction describerOf(const ClassInfo* info)
{
    for (const ClassInfo* c = info; c; c = c->parent)
        for (const ClassRow& row : kClassRows)
            if (row.record == c)
                return row.describe;
    // When no class in the chain has a row, only the class name and version are reported.
    return nullptr;
}

Json describe(const BaseObject* object, Totals& totals)
{
    // A null object becomes JSON null, as for an absent skeleton or BSP.
    if (!object)
        return nullptr;
    const ClassInfo* info = object->getClassInfo();
    Json j;
    // Every object gets its class name and version, whether or not it has a describer.
    j["class"] = info->name;
    j["version"] = info->version;
    if (DescribeFunction f = describerOf(info))
        f(j, *object, totals);
    return j;
}

// Messages the engine logs while the file loads (count limits and the like).
class LogCollector : public LogListener {
public:
    // Only warnings, errors and severe messages are taken. The collector listens from its
    // construction until its destruction, so it must outlive the load.
    LogCollector() : LogListener(LOG_WARNING | LOG_ERROR | LOG_SEVERE) { Log::addListener(this); }
    ~LogCollector() override { Log::removeListener(this); }
    void onLog(const char* unit, int32_t line, uint32_t level, const char* message) override
    {
        // A null unit or message becomes the empty text.
        m_messages.push_back(Json{{"unit", unit ? unit : ""}, {"line", line}, {"level", level},
                                  {"text", message ? message : ""}});
    }
    Json m_messages = Json::array();
};

std::string hex32(uint32_t v)
{
    char buffer[16];
    // "0x" and eight hex digits with the terminator take 11 of the 16 bytes.
    std::snprintf(buffer, sizeof(buffer), "0x%08x", v);
    return buffer;
}

// What a record dropped for `reason` says about its class.
std::string droppedText(ArchiveFailure reason, const std::string& className)
{
    // The class name comes from the file, so its control characters are escaped.
    const std::string name = "class \"" + escapeControls(className) + "\"";
    switch (reason) {
    case ArchiveFailure::UNKNOWN_CLASS: return name + " is not registered";
    case ArchiveFailure::NO_FACTORY: return name + " cannot be created by name";
    case ArchiveFailure::WRONG_CLASS: return "a record of " + name + " stood where another class belongs";
    // Every other reason uses the archive's general text.
    default: return archiveFailureText(reason);
    }
}

// Why the root record gave no resource, in one line.
std::string loadError(const ResourceLoad& load, const std::string& rootName)
{
    // An unopenable file and a non-resource root are told apart before the archive's status is
    // looked at.
    if (load.failure == ResourceLoadFailure::CANNOT_OPEN)
        return "cannot open the file";
    if (load.failure == ResourceLoadFailure::NOT_A_RESOURCE)
        return "class \"" + escapeControls(load.className) + "\" is not a resource: only resources load by path";
    const ArchiveStatus& a = load.archive;
    // When the archive did not fail, the absence of a resource comes either from a null record or
    // from a root record that was dropped.
    if (!a.failed)
        return a.failure == ArchiveFailure::NONE ? "the file holds a null object record"
                                                 : droppedText(a.failure, a.failureClass);
    const std::string root = escapeControls(rootName);
    std::string error = "the " + root + " record does not load: " + archiveFailureText(a.failure);
    const std::string inner = escapeControls(a.failureClass);
    // The inner class is named only when it differs from the root's, so the class is not said
    // twice.
    if (!inner.empty() && inner != root)
        error += " in a " + inner + " record";
    // An unknown class leaves the stream out of step: that is the likely cause.
    if (a.dropped != ArchiveFailure::NONE)
        error += "; before that, " + droppedText(a.dropped, a.droppedClass);
    return error;
}

// One read-only directory package with an empty root: every path opens as
// it is given (each backslash read as '/').
void mountPathsAsGiven(FileManager& files)
{
    // Mounted before any file is opened: both openFile and loadResourceFile below reach files
    // through it.
    files.addPackage(FileManager::PKG_DIRECTORY, "res", "", 1, true, nullptr, nullptr);
}

} // namespace

std::string loadTemplates(MaterialManager& manager, const std::string& path)
{
    // The answer is empty when the templates load and one line otherwise.
    const ZelkTools::TemplateFileLoad load = ZelkTools::loadTemplateFile(manager, path);
    switch (load.failure) {
    case ZelkTools::TemplateFileLoad::NONE: return {};
    case ZelkTools::TemplateFileLoad::CANNOT_OPEN:
        return load.refusal.notRegular() ? "the material-template file is " + load.refusal.text()
                                         : "cannot open the material-template file: " + load.refusal.text();
    case ZelkTools::TemplateFileLoad::NOT_XML: return "the material-template file is not XML";
    case ZelkTools::TemplateFileLoad::DOES_NOT_LOAD: break;
    }
    std::string error = "the material-template file does not load";
    // The parser's message is added, escaped, only when it gave one.
    if (!load.parserMessage.empty())
        error += ": " + escapeControls(load.parserMessage);
    return error;
}

Result inspectFile(const std::string& path)
{
    Result result;
    Json& report = result.report;
    // The path goes in first so that every report, a failed one too, names its file.
    report["file"] = path;

    FileManager files;
    mountPathsAsGiven(files);
    std::unique_ptr<DataStream> stream(files.openFile(path.c_str(), true));
    if (!stream) {
        // The package refuses what is no regular file, as the engine's does.
        const Platform::ReadRefusal refusal =
            Platform::whyNotReadable(Platform::toLocalPath(std::string_view(path)).c_str());
        result.error = refusal.notRegular() ? refusal.text() : "cannot open the file: " + refusal.text();
        return result;
    }
    // opened stays true for every later failure; only a file that cannot be opened leaves it
    // false.
    result.opened = true;
    report["size"] = stream->size();

    // What the start of the file says, so that a file that does not load
    // still shows its header and root record.
    const ResourceFileStart start = peekResourceFile(*stream);
    // The stream is closed before loadResourceFile opens the file again by itself.
    stream.reset();
    if (!start.hasHeader) {
        result.error = "the file is shorter than the 12-byte resource header";
        // oneLine is set only for the two failures that show no record: a short file and a wrong
        // magic number.
        result.oneLine = true;
        return result;
    }
    const ResourceFileHeader& h = start.header;
    // "expected" says whether the header's fields are the standard ones, beyond the magic number.
    report["header"] = Json{{"magic", hex32(h.magic)}, {"version", h.version}, {"count", h.count},
                            {"expected", h.isStandard()}};
    if (!h.hasMagic()) {
        result.error = "not a resource file: it starts with " + hex32(h.magic) + ", not " +
                       hex32(ResourceFileHeader::MAGIC);
        result.oneLine = true;
        return result;
    }
    if (!start.hasRecordHeader) {
        result.error = "the file ends inside the first object record's header";
        return result;
    }
    // A record version of 0 marks a null object record, so there is no class to show.
    if (start.version == 0) {
        report["record"] = nullptr;
        result.error = "the file holds a null object record";
        return result;
    }
    report["record"] = Json{{"class", start.className}, {"version", start.version}};

    // Loaded exactly as the resource manager loads it.
    LogCollector log;
    // The collector above is alive for the whole load, so every message logged while the file
    // loads is caught.
    const ResourceLoad load = loadResourceFile(files, FixedString(path), 0);
    if (!log.m_messages.empty())
        report["log"] = log.m_messages;
    const ArchiveStatus& archive = load.archive;
    // The first record the engine dropped, which a resource that loads can
    // lack without notice.
    if (archive.dropped != ArchiveFailure::NONE)
        report["dropped"] = Json{{"reason", archiveFailureText(archive.dropped)}, {"class", archive.droppedClass}};
    // The archive's own reason is added only when it failed; a null or dropped root has none.
    if (!load.resource) {
        if (archive.failed)
            report["reason"] = Json{{"reason", archiveFailureText(archive.failure)}, {"class", archive.failureClass}};
        result.error = loadError(load, start.className);
        return result;
    }
    // Bytes after the root object are reported only when there are any.
    if (load.trailingBytes)
        report["trailingBytes"] = load.trailingBytes;

    // Each file gets fresh totals.
    Totals totals;
    Json tree = describe(load.resource.get(), totals);
    // The root shows the version it was stored with (a version-100 model
    // is converted while it loads).
    tree["version"] = start.version;
    // The summary is taken after describe, which fills the totals during its walk.
    report["summary"] = totals.summary();
    report["object"] = tree;
    // ok is set only when the resource loaded and was described.
    result.ok = true;
    return result;
}

namespace {

bool isScalar(const Json& j)
{
    // Anything but an array or an object is a scalar.
    return !j.is_structured();
}

// Flat enough for one line: scalars, and arrays or small objects of them.
bool isInline(const Json& j, int depth = 0)
{
    if (isScalar(j))
        return true;
    // No more than two levels of containers fit on one line: an object of arrays of numbers does,
    // deeper nesting does not.
    if (depth > 1)
        return false;
    if (j.is_array()) {
        for (const auto& e : j)
            if (!isInline(e, depth + 1) || (e.is_object()))
                return false;
        return true;
    }
    // An object with more than 8 keys is spread over lines.
    if (j.size() > 8)
        return false;
    for (const auto& [k, v] : j.items())
        if (!isInline(v, depth + 1))
            return false;
    return true;
}

// Plain words as they are; anything else quoted, with its quotes,
// backslashes and control characters escaped.
std::string scalarText(const Json& j)
{
    // Numbers, booleans and null are shown in their JSON form.
    if (!j.is_string())
        return j.dump();
    const std::string& s = j.get_ref<const std::string&>();
    const std::string shown = escapeControls(s);
    // A text is plain only when it is non-empty, escaping changes nothing and each byte is from
    // the set below. Bytes from 0x80 up count as plain, so UTF-8 names print as they are, and the
    // empty text prints as "".
    bool plain = !s.empty() && shown == s;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '/' || c == '\\' || c == ':' || c >= 0x80))
            plain = false;
    if (plain)
        return s;
    std::string out = "\"";
    // Quotes are escaped after control characters are, in the text escapeControls returned.
    for (char c : shown) {
        if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out + "\"";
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
        // Object keys are printed as they are, unquoted.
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
    // A value that fits on one line follows its label.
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
    // Each key of the object becomes one entry at this indent.
    for (const auto& [k, v] : j.items())
        renderEntry(out, k + ": ", v, indent);
}

} // namespace

std::string renderText(const Json& report)
{
    std::string out;
    // The report is rendered from column 0, one entry per top-level key.
    renderNode(out, report, 0);
    return out;
}

std::string renderJson(const Json& report)
{
    // ASCII only: nothing a damaged file holds reaches the terminal raw.
    return report.dump(2, ' ', true, Json::error_handler_t::replace);
}

} // namespace ZelkInspect
