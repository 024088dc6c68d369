#include "platform/maxsdk/sceneloader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>

namespace MaxSDK {

namespace {

using json = nlohmann::json;

struct LoadError {
    std::string message;
};

constexpr int MAX_INLINE_DEPTH = 32;

std::string escapeToken(const std::string& token)
{
    std::string out;
    for (char c : token) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string child(const std::string& at, const std::string& key)
{
    return at + "/" + escapeToken(key);
}

std::string child(const std::string& at, size_t index)
{
    return at + "/" + std::to_string(index);
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

const char* kindName(const json& v)
{
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::binary: return "binary data";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
    }
}

// Where a bad file went wrong, as "line L, column C" from a byte offset.
std::string lineColumn(std::string_view text, size_t byte)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

class Loader {
public:
    SceneLoadResult run(std::string_view text);

private:
    [[noreturn]] void fail(const std::string& at, const std::string& what) const
    {
        std::string place = at.empty() ? std::string("/") : at;
        if (!m_nodeName.empty())
            place += " (node " + quoted(m_nodeName) + ")";
        throw LoadError{place + ": " + what};
    }

    // ---- typed readers -------------------------------------------------------------
    void fields(const json& v, const std::string& at, std::initializer_list<const char*> allowed) const
    {
        if (!v.is_object())
            fail(at, std::string("expected an object, found ") + kindName(v));
        for (auto it = v.begin(); it != v.end(); ++it) {
            bool known = false;
            for (const char* name : allowed)
                known = known || it.key() == name;
            if (!known)
                fail(child(at, it.key()), "unknown field");
        }
    }
    const json* opt(const json& v, const char* key) const
    {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    }
    const json& need(const json& v, const std::string& at, const char* key) const
    {
        const json* f = opt(v, key);
        if (!f)
            fail(at, std::string("missing required field ") + quoted(key));
        return *f;
    }
    const json& array(const json& v, const std::string& at) const
    {
        if (!v.is_array())
            fail(at, std::string("expected an array, found ") + kindName(v));
        return v;
    }
    const json& arrayOf(const json& v, const std::string& at, size_t count) const
    {
        array(v, at);
        if (v.size() != count)
            fail(at, "expected " + std::to_string(count) + " elements, found " + std::to_string(v.size()));
        return v;
    }
    double number(const json& v, const std::string& at) const
    {
        if (!v.is_number())
            fail(at, std::string("expected a number, found ") + kindName(v));
        const double d = v.get<double>();
        if (!std::isfinite(d))
            fail(at, "expected a finite number");
        return d;
    }
    float real(const json& v, const std::string& at) const
    {
        const double d = number(v, at);
        if (std::fabs(d) > 3.4e38)
            fail(at, "number out of the float range");
        return static_cast<float>(d);
    }
    long long integer(const json& v, const std::string& at, long long min, long long max) const
    {
        long long i = 0;
        if (v.is_number_unsigned()) {
            const auto u = v.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(max))
                fail(at, "integer out of range " + std::to_string(min) + " to " + std::to_string(max));
            i = static_cast<long long>(u);
        } else if (v.is_number_integer()) {
            i = v.get<long long>();
        } else if (v.is_string()) {
            // Hexadecimal ids are easier to read: "0x876234".
            const std::string s = v.get<std::string>();
            if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
                fail(at, "expected an integer or a \"0x\" hexadecimal text");
            i = 0;
            for (size_t k = 2; k < s.size(); ++k) {
                const char c = s[k];
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    fail(at, "expected an integer or a \"0x\" hexadecimal text");
                i = i * 16 + digit;
            }
        } else {
            fail(at, std::string("expected an integer, found ") + kindName(v));
        }
        if (i < min || i > max)
            fail(at, "integer out of range " + std::to_string(min) + " to " + std::to_string(max));
        return i;
    }
    int int32(const json& v, const std::string& at) const
    {
        return static_cast<int>(integer(v, at, INT32_MIN, INT32_MAX));
    }
    // A skinning weight: finite and not negative (a weight above 1, or a
    // vertex whose weights do not add up to 1, is what rigs hold).
    float weight(const json& v, const std::string& at) const
    {
        const float w = real(v, at);
        if (w < 0.0f)
            fail(at, "a weight cannot be negative");
        return w;
    }
    bool boolean(const json& v, const std::string& at) const
    {
        if (!v.is_boolean())
            fail(at, std::string("expected true or false, found ") + kindName(v));
        return v.get<bool>();
    }
    MSTR text(const json& v, const std::string& at) const
    {
        if (!v.is_string())
            fail(at, std::string("expected a string, found ") + kindName(v));
        return MSTR(Platform::utf8ToUtf16String(v.get<std::string>()));
    }
    std::string utf8(const json& v, const std::string& at) const
    {
        if (!v.is_string())
            fail(at, std::string("expected a string, found ") + kindName(v));
        return v.get<std::string>();
    }
    Point3 point3(const json& v, const std::string& at) const
    {
        arrayOf(v, at, 3);
        return Point3(real(v[0], child(at, 0)), real(v[1], child(at, 1)), real(v[2], child(at, 2)));
    }
    Point4 point4(const json& v, const std::string& at) const
    {
        arrayOf(v, at, 4);
        return Point4(real(v[0], child(at, 0)), real(v[1], child(at, 1)), real(v[2], child(at, 2)),
                      real(v[3], child(at, 3)));
    }
    Color color(const json& v, const std::string& at) const
    {
        const Point3 p = point3(v, at);
        return Color(p.x, p.y, p.z);
    }
    Class_ID classId(const json& v, const std::string& at) const
    {
        arrayOf(v, at, 2);
        return Class_ID(static_cast<ULONG>(integer(v[0], child(at, 0), 0, 0xFFFFFFFFll)),
                        static_cast<ULONG>(integer(v[1], child(at, 1), 0, 0xFFFFFFFFll)));
    }
    TimeValue tick(const json& v, const std::string& at) const { return int32(v, at); }

    Matrix3 matrix(const json& v, const std::string& at) const;
    template <class T, class Read>
    Keyed<T> keyed(const json& v, const std::string& at, Read read) const;
    Keyed<float> animFloat(const json& v, const std::string& at) const
    {
        return keyed<float>(v, at, [this](const json& e, const std::string& p) { return real(e, p); });
    }
    Keyed<Color> animColor(const json& v, const std::string& at) const
    {
        return keyed<Color>(v, at, [this](const json& e, const std::string& p) { return color(e, p); });
    }

    // ---- scene parts ------------------------------------------------------------------
    void readSettings(const json& doc);
    void createNodes(const json& doc);
    void resolveParents();
    void checkDepth();
    void fillNode(MemNode& node, const json& j, const std::string& at, bool isRoot);
    void readTransform(MemNode& node, const json& j, const std::string& at);
    MemNode* nodeRef(const json& v, const std::string& at) const;
    Mesh readMesh(const json& v, const std::string& at) const;
    void readMaps(Mesh& mesh, const json& v, const std::string& at) const;
    void readNormals(Mesh& mesh, const json& v, const std::string& at) const;
    Object* readObject(const json& v, const std::string& at, MemNode& owner);
    Modifier* readModifier(const json& v, const std::string& at, MemNode& owner);
    void createMaterials(const json& doc);
    Mtl* makeMaterialShell(const json& v, const std::string& at);
    void fillMaterial(Mtl* mtl, const json& v, const std::string& at, const std::string& key, int depth);
    Mtl* materialRef(const json& v, const std::string& at, int depth);
    Texmap* readTexmap(const json& v, const std::string& at, int depth);
    void readParams(MemParamBlock& block, const json& v, const std::string& at, int depth);
    ParamValue paramValue(ParamType2 type, const json& v, const std::string& at, int depth);

    struct NodeRecord {
        MemNode* node;
        const json* j;
        std::string at;
        MemNode* structuralParent; // null for a top-level node
        const json* parentRef;
        int depth;
    };

    std::unique_ptr<MemScene> m_scene;
    std::vector<NodeRecord> m_records;
    std::map<std::string, std::vector<MemNode*>> m_byName;
    std::map<ULONG, MemNode*> m_byHandle;
    struct MaterialRecord {
        Mtl* mtl;
        const json* j;
        std::string at;
    };
    std::map<std::string, MaterialRecord> m_materials;
    std::string m_nodeName;
    // Vertices of the mesh at the bottom of the modifier stack being read:
    // a skinning modifier weighs exactly these.
    size_t m_stackVertexCount = 0;
};

Matrix3 Loader::matrix(const json& v, const std::string& at) const
{
    if (v.is_array()) {
        if (v.size() == 12) {
            Matrix3 m;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    m.m[r][c] = real(v[static_cast<size_t>(r * 3 + c)], child(at, static_cast<size_t>(r * 3 + c)));
            return m;
        }
        if (v.size() == 4) {
            Matrix3 m;
            for (size_t r = 0; r < 4; ++r)
                m.SetRow(static_cast<int>(r), point3(v[r], child(at, r)));
            return m;
        }
        fail(at, "a matrix is 12 numbers, 4 rows of 3, or an object of translation, rotation and scale");
    }
    fields(v, at, {"translation", "rotation", "quat", "scale"});
    if (v.contains("rotation") && v.contains("quat"))
        fail(at, "give \"rotation\" or \"quat\", not both");
    Matrix3 m;
    if (const json* s = opt(v, "scale"))
        m = ScaleMatrix(point3(*s, child(at, "scale")));
    if (const json* r = opt(v, "rotation")) {
        const Point3 deg = point3(*r, child(at, "rotation"));
        const float k = 3.14159265358979f / 180.0f;
        m = m * RotateXMatrix(deg.x * k) * RotateYMatrix(deg.y * k) * RotateZMatrix(deg.z * k);
    }
    if (const json* q = opt(v, "quat")) {
        const Point4 p = point4(*q, child(at, "quat"));
        Quat quat(p.x, p.y, p.z, p.w);
        quat.Normalize();
        Matrix3 rot;
        quat.MakeMatrix(rot);
        m = m * rot;
    }
    if (const json* t = opt(v, "translation"))
        m.SetRow(3, point3(*t, child(at, "translation")));
    return m;
}

template <class T, class Read>
Keyed<T> Loader::keyed(const json& v, const std::string& at, Read read) const
{
    // A list of {"tick", "value"} objects, or the constant value itself.
    if (v.is_array() && !v.empty() && v[0].is_object()) {
        Keyed<T> out;
        for (size_t i = 0; i < v.size(); ++i) {
            const std::string p = child(at, i);
            fields(v[i], p, {"tick", "value"});
            out.setKey(tick(need(v[i], p, "tick"), child(p, "tick")),
                       read(need(v[i], p, "value"), child(p, "value")));
        }
        return out;
    }
    return Keyed<T>(read(v, at));
}

void Loader::readSettings(const json& doc)
{
    if (const json* v = opt(doc, "version")) {
        if (integer(*v, "/version", 0, INT32_MAX) != 1)
            fail("/version", "only version 1 is known");
    }
    if (const json* v = opt(doc, "ticksPerFrame"))
        m_scene->setTicksPerFrame(static_cast<int>(integer(*v, "/ticksPerFrame", 1, TIME_TICKSPERSEC)));
    if (const json* v = opt(doc, "animRange")) {
        arrayOf(*v, "/animRange", 2);
        const TimeValue s = tick((*v)[0], "/animRange/0");
        const TimeValue e = tick((*v)[1], "/animRange/1");
        m_scene->setAnimRange(s, e);
    }
    if (const json* v = opt(doc, "time"))
        m_scene->setTime(tick(*v, "/time"));
    if (const json* v = opt(doc, "hostDir"))
        m_scene->setHostDir(text(*v, "/hostDir"));
    if (const json* v = opt(doc, "dirs")) {
        if (!v->is_object())
            fail("/dirs", std::string("expected an object, found ") + kindName(*v));
        for (auto it = v->begin(); it != v->end(); ++it) {
            const std::string at = child("/dirs", it.key());
            char* end = nullptr;
            const long id = std::strtol(it.key().c_str(), &end, 10);
            if (it.key().empty() || *end != '\0' || id < 0 || id > 1000)
                fail(at, "a directory id is a whole number from 0 to 1000");
            m_scene->setDir(static_cast<int>(id), text(it.value(), at));
        }
    }
    if (const json* v = opt(doc, "render")) {
        fields(*v, "/render", {"width", "height", "aspect"});
        const int w = static_cast<int>(integer(need(*v, "/render", "width"), "/render/width", 1, 1 << 20));
        const int h = static_cast<int>(integer(need(*v, "/render", "height"), "/render/height", 1, 1 << 20));
        m_scene->setRenderSize(w, h);
        if (const json* a = opt(*v, "aspect"))
            m_scene->setRenderAspect(real(*a, "/render/aspect"));
    }
    if (const json* v = opt(doc, "suppressPrompts"))
        m_scene->setSuppressPrompts(boolean(*v, "/suppressPrompts"));
}

// Pass 1: every node is made, in document order (children after their parent).
void Loader::createNodes(const json& doc)
{
    const json* list = opt(doc, "nodes");
    if (!list)
        return;
    array(*list, "/nodes");
    struct Pending {
        const json* j;
        std::string at;
        MemNode* parent;
        int depth;
    };
    std::vector<Pending> stack;
    for (size_t i = list->size(); i-- > 0;)
        stack.push_back({&(*list)[i], child("/nodes", i), nullptr, 1});

    std::set<ULONG> explicitHandles;
    std::vector<std::pair<MemNode*, bool>> handleKind;
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        const json& j = *p.j;
        if (p.depth > MAX_SCENE_TREE_DEPTH)
            fail(p.at, "nodes are nested deeper than " + std::to_string(MAX_SCENE_TREE_DEPTH) + " levels");
        fields(j, p.at,
               {"name", "handle", "parent", "children", "tm", "localTm", "objectOffset", "controller",
                "userProps", "noteTracks", "hidden", "selected", "material", "object", "noWorldState",
                "target"});
        const MSTR name = text(need(j, p.at, "name"), child(p.at, "name"));
        if (p.parent && j.contains("parent"))
            fail(child(p.at, "parent"), "a node listed under \"children\" takes its parent from there");
        MemNode* node = m_scene->addNode(name, p.parent);
        m_byName[name.toUtf8()].push_back(node);
        bool hasHandle = false;
        if (const json* h = opt(j, "handle")) {
            const ULONG handle = static_cast<ULONG>(integer(*h, child(p.at, "handle"), 1, 0xFFFFFFFFll));
            if (!explicitHandles.insert(handle).second)
                fail(child(p.at, "handle"), "handle " + std::to_string(handle) + " is used by another node");
            node->setHandle(handle);
            hasHandle = true;
        }
        handleKind.emplace_back(node, hasHandle);
        m_records.push_back({node, &j, p.at, p.parent, opt(j, "parent"), p.depth});
        if (const json* kids = opt(j, "children")) {
            array(*kids, child(p.at, "children"));
            for (size_t i = kids->size(); i-- > 0;)
                stack.push_back({&(*kids)[i], child(child(p.at, "children"), i), node, p.depth + 1});
        }
    }
    // Nodes without a handle of their own take the free numbers in order.
    ULONG next = 1;
    for (auto& [node, explicitHandle] : handleKind) {
        if (!explicitHandle) {
            while (explicitHandles.count(next))
                ++next;
            node->setHandle(next++);
        }
        m_byHandle[node->GetHandle()] = node;
    }
}

MemNode* Loader::nodeRef(const json& v, const std::string& at) const
{
    if (v.is_string()) {
        const std::string name = v.get<std::string>();
        auto it = m_byName.find(name);
        if (it == m_byName.end())
            fail(at, "no node named " + quoted(name));
        if (it->second.size() > 1)
            fail(at, "more than one node is named " + quoted(name) + "; refer to it by its handle");
        return it->second.front();
    }
    if (v.is_number()) {
        const ULONG handle = static_cast<ULONG>(integer(v, at, 0, 0xFFFFFFFFll));
        if (handle == 0)
            return m_scene->root();
        auto it = m_byHandle.find(handle);
        if (it == m_byHandle.end())
            fail(at, "no node with handle " + std::to_string(handle));
        return it->second;
    }
    fail(at, std::string("expected a node name or handle, found ") + kindName(v));
}

// Pass 2: "parent" references, refusing cycles.
void Loader::resolveParents()
{
    std::map<MemNode*, MemNode*> intended;
    for (const NodeRecord& r : m_records)
        intended[r.node] = r.structuralParent ? r.structuralParent : m_scene->root();
    std::vector<std::pair<MemNode*, MemNode*>> moves;
    for (const NodeRecord& r : m_records) {
        if (!r.parentRef || r.parentRef->is_null())
            continue;
        const std::string at = child(r.at, "parent");
        m_nodeName = MSTR(r.node->GetName()).toUtf8();
        MemNode* parent = nodeRef(*r.parentRef, at);
        if (parent == r.node)
            fail(at, "a node cannot be its own parent");
        intended[r.node] = parent;
        moves.emplace_back(r.node, parent);
    }
    // Each node's chain of parents must reach the root. Chains already known
    // to reach it (or to run into a cycle of other nodes) are not walked again.
    enum State { Unknown, ReachesRoot, IntoCycle };
    std::map<MemNode*, State> state;
    for (const NodeRecord& r : m_records) {
        std::vector<MemNode*> path;
        std::set<MemNode*> onPath;
        State outcome = ReachesRoot;
        for (MemNode* p = r.node; p && p != m_scene->root(); p = intended[p]) {
            const State known = state[p];
            if (known != Unknown) {
                outcome = known;
                break;
            }
            if (!onPath.insert(p).second) {
                if (p == r.node) {
                    m_nodeName = MSTR(r.node->GetName()).toUtf8();
                    fail(r.parentRef ? child(r.at, "parent") : r.at,
                         "the node would be its own ancestor (a cycle of parents)");
                }
                outcome = IntoCycle; // a cycle of other nodes, reported for its own nodes
                break;
            }
            path.push_back(p);
        }
        for (MemNode* p : path)
            state[p] = outcome;
    }
    m_nodeName.clear();
    for (auto& [node, parent] : moves)
        node->reparent(parent);
}

void Loader::checkDepth()
{
    std::vector<std::pair<MemNode*, int>> stack{{m_scene->root(), 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > MAX_SCENE_TREE_DEPTH) {
            for (const NodeRecord& r : m_records)
                if (r.node == node) {
                    m_nodeName = MSTR(node->GetName()).toUtf8();
                    fail(r.at, "the node tree is deeper than " + std::to_string(MAX_SCENE_TREE_DEPTH) + " levels");
                }
        }
        for (MemNode* c : node->children())
            stack.emplace_back(c, depth + 1);
    }
}

void Loader::readTransform(MemNode& node, const json& j, const std::string& at)
{
    const json* world = opt(j, "tm");
    const json* local = opt(j, "localTm");
    if (world && local)
        fail(at, "give \"tm\" or \"localTm\", not both");
    const json* v = world ? world : local;
    if (!v)
        return;
    const std::string p = child(at, world ? "tm" : "localTm");
    node.setLocal(local != nullptr);
    if (v->is_array() && !v->empty() && (*v)[0].is_object()) {
        for (size_t i = 0; i < v->size(); ++i) {
            const std::string kp = child(p, i);
            fields((*v)[i], kp, {"tick", "matrix"});
            node.setTMKey(tick(need((*v)[i], kp, "tick"), child(kp, "tick")),
                          matrix(need((*v)[i], kp, "matrix"), child(kp, "matrix")));
        }
    } else {
        node.setTM(matrix(*v, p));
    }
}

void Loader::fillNode(MemNode& node, const json& j, const std::string& at, bool isRoot)
{
    m_nodeName = MSTR(node.GetName()).toUtf8();
    readTransform(node, j, at);
    if (const json* v = opt(j, "objectOffset"))
        node.setObjectOffset(matrix(*v, child(at, "objectOffset")));
    if (const json* v = opt(j, "controller"))
        node.setController(v->is_null() ? nullptr
                                        : m_scene->addControl(classId(*v, child(at, "controller"))));
    if (const json* v = opt(j, "userProps"))
        node.setUserPropBuffer(text(*v, child(at, "userProps")));
    if (const json* v = opt(j, "noteTracks")) {
        const std::string p = child(at, "noteTracks");
        array(*v, p);
        for (size_t t = 0; t < v->size(); ++t) {
            const std::string tp = child(p, t);
            if ((*v)[t].is_null()) {
                node.addMissingNoteTrack();
                continue;
            }
            const json& track = array((*v)[t], tp);
            DefNoteTrack* nt = node.addNoteTrack();
            for (size_t k = 0; k < track.size(); ++k) {
                const std::string kp = child(tp, k);
                if (track[k].is_null()) {
                    nt->AddMissingKey();
                    continue;
                }
                fields(track[k], kp, {"tick", "text"});
                nt->AddKey(tick(need(track[k], kp, "tick"), child(kp, "tick")),
                           text(need(track[k], kp, "text"), child(kp, "text")));
            }
        }
    }
    if (const json* v = opt(j, "hidden"))
        node.setHidden(boolean(*v, child(at, "hidden")));
    if (isRoot) {
        m_nodeName.clear();
        return;
    }
    if (const json* v = opt(j, "selected"))
        node.setSelected(boolean(*v, child(at, "selected")));
    if (const json* v = opt(j, "material"))
        node.setMaterial(materialRef(*v, child(at, "material"), 0));
    if (const json* v = opt(j, "object"))
        node.setObject(v->is_null() ? nullptr : readObject(*v, child(at, "object"), node));
    if (const json* v = opt(j, "noWorldState")) {
        if (boolean(*v, child(at, "noWorldState")))
            node.setEvalObject(nullptr);
    }
    if (const json* v = opt(j, "target"))
        node.setTarget(v->is_null() ? nullptr : nodeRef(*v, child(at, "target")));
    m_nodeName.clear();
}

// ---- meshes -----------------------------------------------------------------------

Mesh Loader::readMesh(const json& v, const std::string& at) const
{
    fields(v, at, {"verts", "faces", "smGroups", "matIds", "maps", "numMaps", "faceNormals", "renderNormals",
                   "specifiedNormals"});
    Mesh mesh;
    const std::string vp = child(at, "verts");
    const json& verts = array(need(v, at, "verts"), vp);
    mesh.setNumVerts(static_cast<int>(verts.size()));
    for (size_t i = 0; i < verts.size(); ++i)
        mesh.verts[i] = point3(verts[i], child(vp, i));

    const std::string fp = child(at, "faces");
    const json& faces = array(need(v, at, "faces"), fp);
    const size_t numVerts = verts.size();
    mesh.setNumFaces(static_cast<int>(faces.size()));
    for (size_t f = 0; f < faces.size(); ++f) {
        const std::string p = child(fp, f);
        arrayOf(faces[f], p, 3);
        DWORD idx[3];
        for (size_t k = 0; k < 3; ++k) {
            const long long vi = integer(faces[f][k], child(p, k), 0, 0xFFFFFFFFll);
            if (static_cast<size_t>(vi) >= numVerts)
                fail(child(p, k), "vertex index " + std::to_string(vi) + " is beyond the " +
                                      std::to_string(numVerts) + " vertices");
            idx[k] = static_cast<DWORD>(vi);
        }
        mesh.faces[f].setVerts(idx[0], idx[1], idx[2]);
        mesh.faces[f].setSmGroup(1);
    }
    if (const json* g = opt(v, "smGroups")) {
        const std::string p = child(at, "smGroups");
        arrayOf(*g, p, faces.size());
        for (size_t f = 0; f < faces.size(); ++f)
            mesh.faces[f].setSmGroup(static_cast<DWORD>(integer((*g)[f], child(p, f), 0, 0xFFFFFFFFll)));
    }
    if (const json* m = opt(v, "matIds")) {
        const std::string p = child(at, "matIds");
        arrayOf(*m, p, faces.size());
        for (size_t f = 0; f < faces.size(); ++f)
            mesh.faces[f].setMatID(static_cast<MtlID>(integer((*m)[f], child(p, f), 0, 0xFFFF)));
    }
    readMaps(mesh, v, at);
    readNormals(mesh, v, at);
    return mesh;
}

void Loader::readMaps(Mesh& mesh, const json& v, const std::string& at) const
{
    int highest = -1;
    if (const json* maps = opt(v, "maps")) {
        const std::string mp = child(at, "maps");
        if (!maps->is_object())
            fail(mp, std::string("expected an object, found ") + kindName(*maps));
        for (auto it = maps->begin(); it != maps->end(); ++it) {
            const std::string p = child(mp, it.key());
            char* end = nullptr;
            const long channel = std::strtol(it.key().c_str(), &end, 10);
            if (it.key().empty() || *end != '\0' || channel < -NUM_HIDDENMAPS || channel >= MAX_MESHMAPS)
                fail(p, "a map channel is a whole number from -2 to 99");
            const int ch = static_cast<int>(channel);
            fields(it.value(), p, {"verts", "faces"});
            const json& mverts = array(need(it.value(), p, "verts"), child(p, "verts"));
            const json& mfaces = array(need(it.value(), p, "faces"), child(p, "faces"));
            if (mfaces.size() != mesh.faces.size())
                fail(child(p, "faces"), "the channel has " + std::to_string(mfaces.size()) +
                                            " faces, the mesh has " + std::to_string(mesh.faces.size()));
            mesh.setMapSupport(ch, true);
            MeshMap* map = mesh.Map(ch);
            map->verts.resize(mverts.size());
            for (size_t i = 0; i < mverts.size(); ++i) {
                const std::string vp = child(child(p, "verts"), i);
                array(mverts[i], vp);
                if (mverts[i].size() == 2)
                    map->verts[i] = Point3(real(mverts[i][0], child(vp, 0)), real(mverts[i][1], child(vp, 1)), 0.0f);
                else
                    map->verts[i] = point3(mverts[i], vp);
            }
            for (size_t f = 0; f < mfaces.size(); ++f) {
                const std::string fp = child(child(p, "faces"), f);
                arrayOf(mfaces[f], fp, 3);
                DWORD idx[3];
                for (size_t k = 0; k < 3; ++k) {
                    const long long ti = integer(mfaces[f][k], child(fp, k), 0, 0xFFFFFFFFll);
                    if (static_cast<size_t>(ti) >= mverts.size())
                        fail(child(fp, k), "map vertex index " + std::to_string(ti) + " is beyond the " +
                                               std::to_string(mverts.size()) + " map vertices");
                    idx[k] = static_cast<DWORD>(ti);
                }
                map->faces[f].setTVerts(idx[0], idx[1], idx[2]);
            }
            highest = std::max(highest, ch);
        }
    }
    if (const json* n = opt(v, "numMaps")) {
        const int count = static_cast<int>(integer(*n, child(at, "numMaps"), 0, MAX_MESHMAPS));
        if (count <= highest)
            fail(child(at, "numMaps"), "channel " + std::to_string(highest) + " needs at least " +
                                           std::to_string(highest + 1) + " channels");
        mesh.setNumMaps(count);
    }
}

void Loader::readNormals(Mesh& mesh, const json& v, const std::string& at) const
{
    const size_t numFaces = mesh.faces.size();
    if (const json* n = opt(v, "faceNormals")) {
        const std::string p = child(at, "faceNormals");
        arrayOf(*n, p, numFaces);
        std::vector<Point3> normals;
        for (size_t f = 0; f < numFaces; ++f)
            normals.push_back(point3((*n)[f], child(p, f)));
        mesh.setGivenFaceNormals(std::move(normals));
    }
    if (const json* n = opt(v, "renderNormals")) {
        const std::string p = child(at, "renderNormals");
        arrayOf(*n, p, mesh.verts.size());
        std::vector<std::vector<Mesh::GivenNormal>> perVertex(mesh.verts.size());
        std::vector<bool> specified(mesh.verts.size(), false);
        for (size_t i = 0; i < mesh.verts.size(); ++i) {
            const std::string ep = child(p, i);
            const json& e = (*n)[i];
            if (e.is_object()) {
                fields(e, ep, {"specified"});
                perVertex[i].push_back({point3(need(e, ep, "specified"), child(ep, "specified")), 0});
                specified[i] = true;
                continue;
            }
            array(e, ep);
            for (size_t k = 0; k < e.size(); ++k) {
                const std::string np = child(ep, k);
                fields(e[k], np, {"normal", "smGroup"});
                Mesh::GivenNormal g;
                g.normal = point3(need(e[k], np, "normal"), child(np, "normal"));
                if (const json* s = opt(e[k], "smGroup"))
                    g.smGroup = static_cast<DWORD>(integer(*s, child(np, "smGroup"), 0, 0xFFFFFFFFll));
                perVertex[i].push_back(g);
            }
            if (perVertex[i].size() > NORCT_MASK)
                fail(ep, "at most 255 normals per vertex");
        }
        mesh.setGivenRenderNormals(std::move(perVertex), std::move(specified));
    }
    if (const json* s = opt(v, "specifiedNormals")) {
        const std::string p = child(at, "specifiedNormals");
        fields(*s, p, {"normals", "faces"});
        const json& normals = array(need(*s, p, "normals"), child(p, "normals"));
        const json& faces = arrayOf(need(*s, p, "faces"), child(p, "faces"), numFaces);
        MeshNormalSpec& spec = mesh.SpecifyNormals();
        spec.SetNumNormals(static_cast<int>(normals.size()));
        for (size_t i = 0; i < normals.size(); ++i)
            spec.SetNormal(static_cast<int>(i), point3(normals[i], child(child(p, "normals"), i)));
        spec.SetNumFaces(static_cast<int>(numFaces));
        for (size_t f = 0; f < numFaces; ++f) {
            const std::string fp = child(child(p, "faces"), f);
            arrayOf(faces[f], fp, 3);
            for (size_t k = 0; k < 3; ++k) {
                const long long id = integer(faces[f][k], child(fp, k), 0, INT32_MAX);
                if (static_cast<size_t>(id) >= normals.size())
                    fail(child(fp, k), "normal index " + std::to_string(id) + " is beyond the " +
                                           std::to_string(normals.size()) + " normals");
                spec.Face(static_cast<int>(f)).SetNormalID(static_cast<int>(k), static_cast<int>(id));
            }
        }
    }
}

// ---- objects and modifiers -------------------------------------------------------------

Object* Loader::readObject(const json& v, const std::string& at, MemNode& owner)
{
    if (!v.is_object())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    const auto id = [&](Class_ID fallback) {
        const json* c = opt(v, "classId");
        return c ? classId(*c, child(at, "classId")) : fallback;
    };
    const auto num = [&](const char* key, float fallback) {
        const json* f = opt(v, key);
        return f ? real(*f, child(at, key)) : fallback;
    };
    const auto flag = [&](const char* key, bool fallback) {
        const json* f = opt(v, key);
        return f ? boolean(*f, child(at, key)) : fallback;
    };

    Object* object = nullptr;
    m_stackVertexCount = 0;
    if (type == "mesh") {
        fields(v, at, {"type", "mesh", "modifiers", "modifierStack"});
        TriObject* tri = m_scene->addTriObject(readMesh(need(v, at, "mesh"), child(at, "mesh")));
        m_stackVertexCount = tri->GetMesh().verts.size();
        object = tri;
    } else if (type == "none") {
        // Derived objects over nothing: the stack's object reference is null.
        fields(v, at, {"type", "modifiers", "modifierStack"});
        if (!v.contains("modifiers") && !v.contains("modifierStack"))
            fail(at, "an object of type \"none\" needs \"modifiers\" or \"modifierStack\"");
    } else if (type == "geometry" || type == "bone") {
        fields(v, at, {"type", "classId", "mesh", "convertible", "conversionFails", "modifiers", "modifierStack"});
        const json* m = opt(v, "mesh");
        Mesh mesh = m ? readMesh(*m, child(at, "mesh")) : Mesh();
        MemGeomObject* geom = m_scene->addGeomObject(mesh, id(type == "bone" ? BONE_OBJ_CLASSID : EDITABLE_GEOM_CLASS_ID));
        geom->setConvertible(flag("convertible", true));
        geom->setConversionFails(flag("conversionFails", false));
        m_stackVertexCount = geom->mesh().verts.size();
        object = geom;
    } else if (type == "dummy" || type == "helper") {
        fields(v, at, {"type", "classId", "modifiers", "modifierStack"});
        object = m_scene->addHelper(id(type == "dummy" ? DUMMY_CLASS_ID : POINT_HELPER_CLASS_ID));
    } else if (type == "camera") {
        fields(v, at, {"type", "classId", "fov", "ortho", "targetDistance", "manualClip", "near", "far",
                       "modifiers", "modifierStack"});
        MemCamera* cam = m_scene->create<MemCamera>(id(SIMPLE_CAMERA_CLASS_ID));
        cam->fov = num("fov", cam->fov);
        cam->ortho = flag("ortho", cam->ortho);
        cam->targetDistance = num("targetDistance", cam->targetDistance);
        cam->manualClip = flag("manualClip", cam->manualClip);
        cam->nearClip = num("near", cam->nearClip);
        cam->farClip = num("far", cam->farClip);
        object = cam;
    } else if (type == "light") {
        fields(v, at, {"type", "classId", "lightType", "color", "intensity", "decay", "attenuation", "useAtten",
                       "useNearAtten", "on", "shadow", "hotspot", "fallsize", "targetDistance", "spot",
                       "directional", "modifiers", "modifierStack"});
        MemLight* light = m_scene->create<MemLight>(id(SIMPLE_LIGHT_CLASS_ID));
        if (const json* t = opt(v, "lightType"))
            light->type = int32(*t, child(at, "lightType"));
        if (const json* c = opt(v, "color"))
            light->color = color(*c, child(at, "color"));
        light->intensity = num("intensity", light->intensity);
        if (const json* d = opt(v, "decay"))
            light->decay = int32(*d, child(at, "decay"));
        if (const json* a = opt(v, "attenuation")) {
            const std::string ap = child(at, "attenuation");
            fields(*a, ap, {"nearStart", "nearEnd", "farStart", "farEnd"});
            const char* keys[4] = {"nearStart", "nearEnd", "farStart", "farEnd"};
            for (int k = 0; k < 4; ++k)
                if (const json* e = opt(*a, keys[k]))
                    light->atten[k] = real(*e, child(ap, keys[k]));
        }
        light->useAtten = flag("useAtten", light->useAtten);
        light->useNearAtten = flag("useNearAtten", light->useNearAtten);
        light->on = flag("on", light->on);
        light->shadow = flag("shadow", light->shadow);
        light->hotspot = num("hotspot", light->hotspot);
        light->fallsize = num("fallsize", light->fallsize);
        light->targetDistance = num("targetDistance", light->targetDistance);
        if (const json* s = opt(v, "spot"))
            light->spot = boolean(*s, child(at, "spot")) ? 1 : 0;
        if (const json* d = opt(v, "directional"))
            light->directional = boolean(*d, child(at, "directional")) ? 1 : 0;
        object = light;
    } else {
        fail(child(at, "type"), "unknown object type " + quoted(type) +
                                    " (mesh, geometry, bone, dummy, helper, camera, light or none)");
    }

    const json* mods = opt(v, "modifiers");
    const json* stack = opt(v, "modifierStack");
    if (mods && stack)
        fail(at, "give \"modifiers\" or \"modifierStack\", not both");
    std::vector<std::pair<const json*, std::string>> levels;
    if (mods)
        levels.emplace_back(mods, child(at, "modifiers"));
    if (stack) {
        const std::string sp = child(at, "modifierStack");
        array(*stack, sp);
        for (size_t i = 0; i < stack->size(); ++i)
            levels.emplace_back(&(*stack)[i], child(sp, i));
    }
    // The first level is the outermost derived object.
    for (size_t l = levels.size(); l-- > 0;) {
        MemDerivedObject* derived = m_scene->addDerivedObject(object);
        const json& list = array(*levels[l].first, levels[l].second);
        for (size_t i = 0; i < list.size(); ++i)
            derived->addModifier(readModifier(list[i], child(levels[l].second, i), owner));
        object = derived;
    }
    return object;
}

Modifier* Loader::readModifier(const json& v, const std::string& at, MemNode& owner)
{
    if (!v.is_object())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    MemModifier* mod = nullptr;
    if (type == "skin") {
        fields(v, at, {"type", "enabled", "deformedMesh", "bones", "boneInitTms", "skinInitTm", "weights",
                       "noInterface", "noContext"});
        MemSkin* skin = m_scene->addSkin();
        const std::string bp = child(at, "bones");
        const json& bones = array(need(v, at, "bones"), bp);
        for (size_t i = 0; i < bones.size(); ++i)
            skin->addBone(bones[i].is_null() ? nullptr : nodeRef(bones[i], child(bp, i)));
        if (const json* inits = opt(v, "boneInitTms")) {
            const std::string ip = child(at, "boneInitTms");
            array(*inits, ip);
            for (size_t i = 0; i < inits->size(); ++i) {
                const std::string ep = child(ip, i);
                fields((*inits)[i], ep, {"bone", "tm"});
                skin->setBoneInitTM(nodeRef(need((*inits)[i], ep, "bone"), child(ep, "bone")),
                                    matrix(need((*inits)[i], ep, "tm"), child(ep, "tm")));
            }
        }
        if (const json* s = opt(v, "skinInitTm"))
            skin->setSkinInitTM(&owner, matrix(*s, child(at, "skinInitTm")));
        if (const json* n = opt(v, "noInterface"))
            skin->setInterfaceMissing(boolean(*n, child(at, "noInterface")));
        const json* ctx = opt(v, "noContext");
        const bool noContext = ctx && boolean(*ctx, child(at, "noContext"));
        // Without "weights" every vertex of the mesh is weighed by no bone.
        std::vector<std::vector<MemSkin::Influence>> weights(m_stackVertexCount);
        if (const json* w = opt(v, "weights")) {
            const std::string wp = child(at, "weights");
            array(*w, wp);
            weights.clear();
            for (size_t i = 0; i < w->size(); ++i) {
                const std::string vp = child(wp, i);
                const json& list = array((*w)[i], vp);
                std::vector<MemSkin::Influence> vertex;
                for (size_t k = 0; k < list.size(); ++k) {
                    const std::string ep = child(vp, k);
                    arrayOf(list[k], ep, 2);
                    const int bone = int32(list[k][0], child(ep, 0));
                    if (bone >= static_cast<int>(bones.size()))
                        fail(child(ep, 0), "bone index " + std::to_string(bone) + " is beyond the " +
                                               std::to_string(bones.size()) + " bones");
                    // A host's skin weighs only bones it holds.
                    if (bone < 0)
                        fail(child(ep, 0), "bone index " + std::to_string(bone) + " names no bone");
                    if (!skin->GetBone(bone))
                        fail(child(ep, 0), "bone index " + std::to_string(bone) + " names an empty bone slot");
                    vertex.push_back({bone, weight(list[k][1], child(ep, 1))});
                }
                weights.push_back(std::move(vertex));
            }
            if (!noContext && weights.size() != m_stackVertexCount)
                fail(wp, "the skin weighs " + std::to_string(weights.size()) + " vertices, the mesh has " +
                             std::to_string(m_stackVertexCount));
        }
        if (!noContext)
            skin->bindNode(&owner, std::move(weights));
        mod = skin;
    } else if (type == "physique") {
        fields(v, at, {"type", "enabled", "deformedMesh", "initTms", "vertices", "noInterface", "noContext"});
        MemPhysique* phy = m_scene->addPhysique();
        if (const json* inits = opt(v, "initTms")) {
            const std::string ip = child(at, "initTms");
            array(*inits, ip);
            for (size_t i = 0; i < inits->size(); ++i) {
                const std::string ep = child(ip, i);
                fields((*inits)[i], ep, {"node", "tm"});
                phy->setInitTM(nodeRef(need((*inits)[i], ep, "node"), child(ep, "node")),
                               matrix(need((*inits)[i], ep, "tm"), child(ep, "tm")));
            }
        }
        if (const json* n = opt(v, "noInterface"))
            phy->setInterfaceMissing(boolean(*n, child(at, "noInterface")));
        const json* ctx = opt(v, "noContext");
        const bool noContext = ctx && boolean(*ctx, child(at, "noContext"));
        std::vector<MemPhysique::Vertex> vertices;
        if (const json* list = opt(v, "vertices")) {
            const std::string lp = child(at, "vertices");
            array(*list, lp);
            for (size_t i = 0; i < list->size(); ++i) {
                const std::string ep = child(lp, i);
                const json& e = (*list)[i];
                fields(e, ep, {"type", "bone", "bones", "offset"});
                MemPhysique::Vertex vertex;
                vertex.type = int32(need(e, ep, "type"), child(ep, "type"));
                if (e.contains("bone") && e.contains("bones"))
                    fail(ep, "give \"bone\" or \"bones\", not both");
                if (const json* b = opt(e, "bone"))
                    vertex.bones.emplace_back(nodeRef(*b, child(ep, "bone")), 1.0f);
                if (const json* bs = opt(e, "bones")) {
                    const std::string bp = child(ep, "bones");
                    array(*bs, bp);
                    for (size_t k = 0; k < bs->size(); ++k) {
                        const std::string pp = child(bp, k);
                        arrayOf((*bs)[k], pp, 2);
                        vertex.bones.emplace_back(nodeRef((*bs)[k][0], child(pp, 0)),
                                                  weight((*bs)[k][1], child(pp, 1)));
                    }
                }
                if (vertex.type == RIGID_TYPE && vertex.bones.size() != 1)
                    fail(ep, "a rigid vertex has exactly one bone");
                if (const json* o = opt(e, "offset"))
                    vertex.offset = point3(*o, child(ep, "offset"));
                vertices.push_back(std::move(vertex));
            }
        }
        if (!noContext && vertices.size() != m_stackVertexCount)
            fail(opt(v, "vertices") ? child(at, "vertices") : at,
                 "the physique weighs " + std::to_string(vertices.size()) + " vertices, the mesh has " +
                     std::to_string(m_stackVertexCount));
        if (!noContext)
            phy->bindNode(&owner, std::move(vertices));
        mod = phy;
    } else if (type == "editNormals") {
        fields(v, at, {"type", "enabled", "deformedMesh"});
        mod = m_scene->addModifier(EDIT_NORMALS_CLASS_ID);
    } else if (type == "generic") {
        fields(v, at, {"type", "enabled", "deformedMesh", "classId"});
        const json* c = opt(v, "classId");
        mod = m_scene->addModifier(c ? classId(*c, child(at, "classId")) : PLAIN_MODIFIER_CLASS_ID);
    } else {
        fail(child(at, "type"), "unknown modifier type " + quoted(type) +
                                    " (skin, physique, editNormals or generic)");
    }
    if (const json* d = opt(v, "deformedMesh"))
        mod->setDeformedObject(m_scene->addTriObject(readMesh(*d, child(at, "deformedMesh"))));
    if (const json* e = opt(v, "enabled")) {
        if (!boolean(*e, child(at, "enabled")))
            mod->DisableMod();
    }
    return mod;
}

// ---- materials ---------------------------------------------------------------------------

Mtl* Loader::makeMaterialShell(const json& v, const std::string& at)
{
    if (!v.is_object())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    if (type == "standard") {
        const json* c = opt(v, "classId");
        const Class_ID cid = c ? classId(*c, child(at, "classId")) : STDMTL2_CLASS_ID;
        if (cid != STDMTL_CLASS_ID && cid != STDMTL2_CLASS_ID)
            fail(child(at, "classId"), "a standard material has the class id [2, 0] or [256, 0]");
        return m_scene->create<MemStdMtl>(cid);
    }
    if (type == "multi")
        return m_scene->create<MemMultiMtl>();
    if (type == "shader")
        return m_scene->create<MemDxMtl>();
    if (type == "other") {
        const json* c = opt(v, "classId");
        return m_scene->create<MemPlainMtl>(c ? classId(*c, child(at, "classId")) : PLAIN_MTL_CLASS_ID);
    }
    fail(child(at, "type"), "unknown material type " + quoted(type) + " (standard, multi, shader or other)");
}

void Loader::createMaterials(const json& doc)
{
    const json* table = opt(doc, "materials");
    if (!table)
        return;
    if (!table->is_object())
        fail("/materials", std::string("expected an object, found ") + kindName(*table));
    for (auto it = table->begin(); it != table->end(); ++it) {
        const std::string at = child("/materials", it.key());
        m_materials[it.key()] = {makeMaterialShell(it.value(), at), &it.value(), at};
    }
    for (auto& [key, record] : m_materials)
        fillMaterial(record.mtl, *record.j, record.at, key, 1);
}

Mtl* Loader::materialRef(const json& v, const std::string& at, int depth)
{
    if (v.is_null())
        return nullptr;
    if (v.is_string()) {
        auto it = m_materials.find(v.get<std::string>());
        if (it == m_materials.end())
            fail(at, "no material named " + quoted(v.get<std::string>()) + " in \"materials\"");
        return it->second.mtl;
    }
    if (depth > MAX_INLINE_DEPTH)
        fail(at, "materials are nested too deeply");
    Mtl* mtl = makeMaterialShell(v, at);
    fillMaterial(mtl, v, at, std::string(), depth + 1);
    return mtl;
}

void Loader::fillMaterial(Mtl* mtl, const json& v, const std::string& at, const std::string& key, int depth)
{
    const std::string type = v.at("type").get<std::string>();
    const json* nameField = opt(v, "name");
    const MSTR name = nameField ? text(*nameField, child(at, "name")) : MSTR::fromUtf8(key);
    if (type == "standard") {
        fields(v, at, {"type", "name", "classId", "opacity", "twoSided", "shininess", "shinStrength", "selfIllum",
                       "selfIllumColorOn", "selfIllumColor", "ambient", "diffuse", "specular", "maps"});
        auto* sm = static_cast<MemStdMtl*>(mtl);
        sm->name = name;
        if (const json* f = opt(v, "opacity")) sm->opacity = animFloat(*f, child(at, "opacity"));
        if (const json* f = opt(v, "twoSided")) sm->twoSided = boolean(*f, child(at, "twoSided"));
        if (const json* f = opt(v, "shininess")) sm->shininess = animFloat(*f, child(at, "shininess"));
        if (const json* f = opt(v, "shinStrength")) sm->shinStrength = animFloat(*f, child(at, "shinStrength"));
        if (const json* f = opt(v, "selfIllum")) sm->selfIllum = animFloat(*f, child(at, "selfIllum"));
        if (const json* f = opt(v, "selfIllumColorOn"))
            sm->selfIllumColorOn = boolean(*f, child(at, "selfIllumColorOn"));
        if (const json* f = opt(v, "selfIllumColor")) sm->selfIllumColor = animColor(*f, child(at, "selfIllumColor"));
        if (const json* f = opt(v, "ambient")) sm->ambient = animColor(*f, child(at, "ambient"));
        if (const json* f = opt(v, "diffuse")) sm->diffuse = animColor(*f, child(at, "diffuse"));
        if (const json* f = opt(v, "specular")) sm->specular = animColor(*f, child(at, "specular"));
        if (const json* maps = opt(v, "maps")) {
            static const char* const slotNames[STD_NUM_MAPS] = {
                "ambient", "diffuse", "specular", "shininess", "shinStrength", "selfIllum",
                "opacity", "filter", "bump", "reflection", "refraction", "displacement"};
            const std::string mp = child(at, "maps");
            if (!maps->is_object())
                fail(mp, std::string("expected an object, found ") + kindName(*maps));
            for (auto it = maps->begin(); it != maps->end(); ++it) {
                const std::string sp = child(mp, it.key());
                int slot = -1;
                for (int s = 0; s < STD_NUM_MAPS; ++s)
                    if (it.key() == slotNames[s] || it.key() == std::to_string(s))
                        slot = s;
                if (slot < 0)
                    fail(sp, "unknown map slot (0 to 11, or ambient, diffuse, specular, shininess, shinStrength, "
                             "selfIllum, opacity, filter, bump, reflection, refraction, displacement)");
                fields(it.value(), sp, {"map", "enabled", "amount"});
                MemStdMtl::Slot& s = sm->slots[slot];
                if (const json* m = opt(it.value(), "map"))
                    s.map = m->is_null() ? nullptr : readTexmap(*m, child(sp, "map"), depth + 1);
                s.enabled = true;
                if (const json* e = opt(it.value(), "enabled"))
                    s.enabled = boolean(*e, child(sp, "enabled"));
                if (const json* a = opt(it.value(), "amount"))
                    s.amount = real(*a, child(sp, "amount"));
            }
        }
    } else if (type == "multi") {
        fields(v, at, {"type", "name", "subMaterials"});
        auto* multi = static_cast<MemMultiMtl*>(mtl);
        multi->name = name;
        if (const json* subs = opt(v, "subMaterials")) {
            const std::string sp = child(at, "subMaterials");
            array(*subs, sp);
            for (size_t i = 0; i < subs->size(); ++i)
                multi->subMaterials.push_back(materialRef((*subs)[i], child(sp, i), depth + 1));
        }
    } else if (type == "shader") {
        fields(v, at, {"type", "name", "effectFile", "effectBitmaps", "noEffectInterface", "params"});
        auto* dx = static_cast<MemDxMtl*>(mtl);
        dx->name = name;
        dx->effectFile.SetFileName(text(need(v, at, "effectFile"), child(at, "effectFile")));
        if (const json* names = opt(v, "effectBitmaps")) {
            const std::string np = child(at, "effectBitmaps");
            array(*names, np);
            for (size_t i = 0; i < names->size(); ++i)
                dx->effectBitmapNames.push_back(text((*names)[i], child(np, i)));
        }
        if (const json* n = opt(v, "noEffectInterface"))
            dx->interfaceMissing = boolean(*n, child(at, "noEffectInterface"));
        if (const json* p = opt(v, "params"))
            readParams(dx->paramBlock(), *p, child(at, "params"), depth);
    } else {
        fields(v, at, {"type", "name", "classId", "params"});
        auto* plain = static_cast<MemPlainMtl*>(mtl);
        plain->name = name;
        if (const json* p = opt(v, "params"))
            readParams(plain->paramBlock(), *p, child(at, "params"), depth);
    }
}

Texmap* Loader::readTexmap(const json& v, const std::string& at, int depth)
{
    if (depth > MAX_INLINE_DEPTH)
        fail(at, "maps are nested too deeply");
    if (!v.is_object())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    const auto common = [&](auto* map) {
        if (const json* n = opt(v, "name"))
            map->name = text(*n, child(at, "name"));
        if (const json* s = opt(v, "uvwSource"))
            map->uvwSource = int32(*s, child(at, "uvwSource"));
        if (const json* g = opt(v, "uvGen")) {
            const std::string gp = child(at, "uvGen");
            if (g->is_null()) {
                map->removeUVGen();
                return;
            }
            fields(*g, gp, {"uOffset", "vOffset", "uTiling", "vTiling", "angle", "tiling", "mapChannel"});
            MemUVGen* gen = map->uvGen();
            const auto f = [&](const char* key, float& out) {
                if (const json* e = opt(*g, key))
                    out = real(*e, child(gp, key));
            };
            f("uOffset", gen->uOffset);
            f("vOffset", gen->vOffset);
            f("uTiling", gen->uTiling);
            f("vTiling", gen->vTiling);
            f("angle", gen->wAngle);
            if (const json* e = opt(*g, "tiling"))
                gen->tiling = int32(*e, child(gp, "tiling"));
            if (const json* e = opt(*g, "mapChannel"))
                gen->mapChannel = static_cast<int>(integer(*e, child(gp, "mapChannel"), 0, MAX_MESHMAPS - 1));
        }
    };
    if (type == "bitmap") {
        fields(v, at, {"type", "name", "file", "uvwSource", "uvGen"});
        MemBitmapTex* map = m_scene->addBitmapTex(text(need(v, at, "file"), child(at, "file")));
        common(map);
        return map;
    }
    if (type == "other") {
        fields(v, at, {"type", "name", "classId", "uvwSource", "uvGen"});
        const json* c = opt(v, "classId");
        MemTexmap* map = m_scene->addTexmap(c ? classId(*c, child(at, "classId")) : PLAIN_TEXMAP_CLASS_ID);
        common(map);
        return map;
    }
    fail(child(at, "type"), "unknown map type " + quoted(type) + " (bitmap or other)");
}

ParamType2 paramTypeByName(const std::string& name)
{
    static const std::map<std::string, ParamType2> names = {
        {"float", TYPE_FLOAT}, {"int", TYPE_INT}, {"rgba", TYPE_RGBA}, {"point3", TYPE_POINT3},
        {"bool", TYPE_BOOL}, {"angle", TYPE_ANGLE}, {"percent", TYPE_PCNT_FRAC}, {"world", TYPE_WORLD},
        {"string", TYPE_STRING}, {"filename", TYPE_FILENAME}, {"hsv", TYPE_HSV},
        {"colorChannel", TYPE_COLOR_CHANNEL}, {"time", TYPE_TIMEVALUE}, {"radio", TYPE_RADIOBTN_INDEX},
        {"mtl", TYPE_MTL}, {"texmap", TYPE_TEXMAP}, {"bitmap", TYPE_BITMAP}, {"node", TYPE_INODE},
        {"reftarg", TYPE_REFTARG}, {"index", TYPE_INDEX}, {"matrix3", TYPE_MATRIX3}, {"pblock2", TYPE_PBLOCK2},
        {"point4", TYPE_POINT4}, {"frgba", TYPE_FRGBA}, {"floatTab", TYPE_FLOAT_TAB}, {"intTab", TYPE_INT_TAB},
    };
    auto it = names.find(name);
    return it == names.end() ? TYPE_UNSPECIFIED : it->second;
}

ParamValue Loader::paramValue(ParamType2 type, const json& v, const std::string& at, int depth)
{
    switch (type & ~TYPE_TAB) {
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_WORLD:
        return ParamValue::ofFloat(real(v, at));
    case TYPE_BOOL:
        if (v.is_boolean())
            return ParamValue::ofInt(v.get<bool>() ? 1 : 0);
        [[fallthrough]];
    case TYPE_INT:
    case TYPE_TIMEVALUE:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_INDEX:
        return ParamValue::ofInt(int32(v, at));
    case TYPE_RGBA:
        return ParamValue::ofColor(color(v, at));
    case TYPE_POINT3:
        return ParamValue::ofPoint3(point3(v, at));
    case TYPE_FRGBA:
        if (v.is_array() && v.size() == 3)
            return ParamValue::ofAColor(AColor(color(v, at), 1.0f));
        [[fallthrough]];
    case TYPE_POINT4:
        return ParamValue::ofPoint4(point4(v, at));
    case TYPE_STRING:
    case TYPE_FILENAME:
        return ParamValue::ofString(text(v, at));
    case TYPE_TEXMAP:
        return ParamValue::ofTexmap(v.is_null() ? nullptr : readTexmap(v, at, depth + 1));
    case TYPE_MTL:
        return ParamValue::ofMtl(materialRef(v, at, depth + 1));
    case TYPE_BITMAP:
        if (v.is_null())
            return ParamValue::noBitmap();
        if (v.is_string())
            return ParamValue::ofBitmap(text(v, at));
        fields(v, at, {"file", "found"});
        {
            const json* found = opt(v, "found");
            return ParamValue::ofBitmap(text(need(v, at, "file"), child(at, "file")),
                                        found ? boolean(*found, child(at, "found")) : true);
        }
    default:
        fail(at, "parameters of type " + std::to_string(type) + " take no value here");
    }
}

void Loader::readParams(MemParamBlock& block, const json& v, const std::string& at, int depth)
{
    array(v, at);
    std::set<ParamID> ids;
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string p = child(at, i);
        const json& e = v[i];
        fields(e, p, {"name", "localName", "id", "type", "value", "keys", "animated", "table", "unreadable"});
        const MSTR name = text(need(e, p, "name"), child(p, "name"));
        const json& typeField = need(e, p, "type");
        ParamType2 type;
        if (typeField.is_string()) {
            type = paramTypeByName(typeField.get<std::string>());
            if (type == TYPE_UNSPECIFIED)
                fail(child(p, "type"), "unknown parameter type " + quoted(typeField.get<std::string>()));
        } else {
            type = int32(typeField, child(p, "type"));
        }
        const json* idField = opt(e, "id");
        const ParamID id = idField ? static_cast<ParamID>(integer(*idField, child(p, "id"), -32768, 32767))
                                   : static_cast<ParamID>(i);
        if (!ids.insert(id).second)
            fail(idField ? child(p, "id") : p, "parameter id " + std::to_string(id) + " is used twice");
        const json* local = opt(e, "localName");
        block.addParam(id, name, type, local ? text(*local, child(p, "localName")) : MSTR());
        if (e.contains("value") && e.contains("keys"))
            fail(p, "give \"value\" or \"keys\", not both");
        if (const json* val = opt(e, "value"))
            block.setValue(id, paramValue(type, *val, child(p, "value"), depth));
        if (const json* keys = opt(e, "keys")) {
            const std::string kp = child(p, "keys");
            array(*keys, kp);
            for (size_t k = 0; k < keys->size(); ++k) {
                const std::string ep = child(kp, k);
                fields((*keys)[k], ep, {"tick", "value"});
                block.setKey(id, tick(need((*keys)[k], ep, "tick"), child(ep, "tick")),
                             paramValue(type, need((*keys)[k], ep, "value"), child(ep, "value"), depth));
            }
        }
        if (const json* table = opt(e, "table")) {
            const std::string tp = child(p, "table");
            if (!(type & TYPE_TAB))
                fail(tp, "only table types (floatTab, intTab) take a table");
            array(*table, tp);
            std::vector<ParamValue> entries;
            for (size_t k = 0; k < table->size(); ++k)
                entries.push_back(paramValue(type, (*table)[k], child(tp, k), depth));
            block.setTable(id, std::move(entries));
        }
        if (const json* a = opt(e, "animated"))
            block.setAnimated(id, boolean(*a, child(p, "animated")));
        if (const json* u = opt(e, "unreadable"))
            block.setUnreadable(id, boolean(*u, child(p, "unreadable")));
    }
}

SceneLoadResult Loader::run(std::string_view textIn)
{
    json doc;
    try {
        doc = json::parse(textIn.begin(), textIn.end());
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        const size_t cut = what.find("parse error");
        if (cut != std::string::npos)
            what = what.substr(cut);
        return {nullptr, lineColumn(textIn, e.byte > 0 ? e.byte - 1 : 0) + ": syntax error: " + what};
    } catch (const json::exception& e) {
        // A number too large for a double: the message quotes it, so find it.
        std::string what = e.what();
        const size_t cut = what.find("] ");
        if (cut != std::string::npos)
            what = what.substr(cut + 2);
        const size_t open = what.find('\'');
        const size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
        const size_t at = close == std::string::npos ? close : textIn.find(what.substr(open + 1, close - open - 1));
        return {nullptr, (at == std::string::npos ? std::string("/") : lineColumn(textIn, at)) + ": " + what};
    }
    m_scene = std::make_unique<MemScene>();
    fields(doc, "", {"version", "ticksPerFrame", "animRange", "time", "hostDir", "dirs", "render",
                     "suppressPrompts", "materials", "root", "nodes"});
    readSettings(doc);
    createNodes(doc);
    resolveParents();
    checkDepth();
    createMaterials(doc);
    if (const json* root = opt(doc, "root")) {
        fields(*root, "/root", {"name", "tm", "userProps", "noteTracks", "hidden"});
        if (const json* n = opt(*root, "name"))
            m_scene->root()->setName(text(*n, "/root/name"));
        fillNode(*m_scene->root(), *root, "/root", true);
    }
    for (const NodeRecord& r : m_records)
        fillNode(*r.node, *r.j, r.at, false);
    SceneLoadResult result;
    result.scene = std::move(m_scene);
    return result;
}

} // namespace

SceneLoadResult loadSceneText(std::string_view text)
{
    try {
        Loader loader;
        return loader.run(text);
    } catch (const LoadError& e) {
        return {nullptr, e.message};
    } catch (const std::bad_alloc&) {
        return {nullptr, "out of memory while reading the scene"};
    } catch (const std::exception& e) {
        return {nullptr, std::string("cannot read the scene: ") + e.what()};
    }
}

SceneLoadResult loadSceneFile(const std::string& path)
{
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return {nullptr, path + ": cannot open the file"};
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0)
            return {nullptr, path + ": cannot read the file"};
        if (static_cast<unsigned long long>(size) > MAX_SCENE_FILE_BYTES)
            return {nullptr, path + ": the file is larger than " + std::to_string(MAX_SCENE_FILE_BYTES >> 20) +
                                 " MiB"};
        in.seekg(0, std::ios::beg);
        std::string text(static_cast<size_t>(size), '\0');
        if (size > 0 && !in.read(text.data(), size))
            return {nullptr, path + ": cannot read the file"};
        SceneLoadResult result = loadSceneText(text);
        if (!result)
            result.error = path + ": " + result.error;
        return result;
    } catch (const std::bad_alloc&) {
        return {nullptr, path + ": out of memory while reading the file"};
    } catch (const std::exception& e) {
        return {nullptr, path + ": " + e.what()};
    }
}

} // namespace MaxSDK
