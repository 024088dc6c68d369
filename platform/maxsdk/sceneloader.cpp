/*
 * Builds an in-memory scene (settings, a node tree, objects with modifier stacks, materials and
 * texture maps, and an optional export block) from JSON text, loaded either from a string or from
 * a regular file. loadSceneFile and loadSceneText put the text into a PageBuffer with a 0 byte
 * after it. loadTerminated then runs a one-shot Loader and turns a thrown LoadError,
 * std::bad_alloc or other std::exception into a failed SceneLoadResult. Loader::run parses the
 * text and reads the settings, then node records (pass 1), then makes the nodes after checking
 * their parent references (pass 2), then materials, then the root. It then fills every node in
 * file order, giving back text it has finished with, and reads the export block last. Every
 * failure is thrown through fail, whose message is a JSON pointer built from a chain of Place
 * objects, plus the name of the node being read when there is one.
 */
#include "platform/maxsdk/sceneloader.h"

#include "platform/maxsdk/pagebuffer.h"
#include "platform/maxsdk/scenejson.h"
#include "platform/posix/readrefusal.h"
#include "platform/posix/regularfile.h"
#include "platform/winui/fileops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <set>

namespace MaxSDK {

namespace {

using JV = Json::Value;

// The one exception fail throws; loadTerminated catches it and returns its message as the result's
// error, so no partly built scene escapes.
struct LoadError {
    std::string message;
};

// Bounds how deeply inline materials and texture maps may nest (checked in materialRef and
// readTexmap), which also bounds the recursion between fillMaterial, readParams, paramValue,
// materialRef and readTexmap.
constexpr int MAX_INLINE_DEPTH = 32;

// Where a value lies, as a chain of keys and indexes on the caller's stack.
// Only a failure turns it into text (a JSON pointer), so reading a value that
// is fine costs no string. A Place refers to its parent: it must not outlive
// the place it was made from.
class Place {
public:
    // The document itself.
    Place() = default;
    // A pointer already written out (kept by the caller while this lives).
    explicit Place(std::string_view built) : m_kind(Built), m_key(built) {}
    // A named member of `parent`; the key is held as a view, so the string it came from must stay
    // alive as long as this Place does.
    Place(const Place& parent, std::string_view key) : m_parent(&parent), m_kind(Key), m_key(key) {}
    // An array element of `parent`, printed as its decimal index.
    Place(const Place& parent, size_t index) : m_parent(&parent), m_kind(Index), m_index(index) {}

    // Collects the chain from this place up to the root, then appends it from the root outward.
    // Keys are escaped as JSON pointer tokens ('~' becomes "~0", '/' becomes "~1"). For example,
    // kTop then "nodes" then index 3 then key "a/b" prints "/nodes/3/a~1b". A Built link is
    // appended verbatim, so a place rebuilt from a stored pointer such as "/nodes/0/children/2"
    // continues from it.
    std::string str() const
    {
        std::vector<const Place*> chain;
        for (const Place* p = this; p; p = p->m_parent)
            chain.push_back(p);
        std::string out;
        // The chain was gathered leaf first, so it is walked backwards to print the root's part
        // first.
        for (size_t i = chain.size(); i-- > 0;) {
            const Place& p = *chain[i];
            switch (p.m_kind) {
            case Root:
                break;
            case Built:
                out += p.m_key;
                break;
            case Key:
                out += '/';
                for (char c : p.m_key) {
                    if (c == '~')
                        out += "~0";
                    else if (c == '/')
                        out += "~1";
                    else if (c == '\0')
                        out += "\\u0000"; // a message is a C string too
                    else
                        out += c;
                }
                break;
            case Index:
                out += '/';
                out += std::to_string(p.m_index);
                break;
            }
        }
        return out;
    }

private:
    // Root adds nothing to the text, so the top place prints as empty text; fail shows that as
    // "/".
    enum Kind { Root, Built, Key, Index };
    const Place* m_parent = nullptr;
    Kind m_kind = Root;
    // For Key, the member's name; for Built, the whole pointer text. Either way it is a view into
    // storage the caller keeps.
    std::string_view m_key;
    size_t m_index = 0;
};

Place child(const Place& at, std::string_view key)
{
    return Place(at, key);
}

// Without this overload, a string literal argument would have no single best match between the
// string_view and size_t forms.
Place child(const Place& at, const char* key)
{
    return Place(at, std::string_view(key));
}

// Callers write size_t{0} for the first element because a plain literal 0 is also a null pointer
// constant and would make the call ambiguous with the const char* overload; other literals such as
// 1 or 2 resolve here.
Place child(const Place& at, size_t index)
{
    return Place(at, index);
}

// The place of the document itself, the parent of every place made from a top-level field.
const Place kTop;

// Room for `n` elements, committed in one call: a scene's arrays are most of
// the memory a load touches first, and page by page that costs more than
// reading them.
template <class T>
void reserveCommitted(std::vector<T>& v, size_t n)
{
    // After reserve, data() points at room for all `n` elements, so the prefault covers the whole
    // capacity before setNumVerts, resize or push_back fill it.
    v.reserve(n);
    prefault(v.data(), n * sizeof(T));
}

// Wraps the text in double quotes for a message. Only 0 bytes are rewritten; quotes and other
// characters inside are left as they are.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\0')
            out += "\\u0000"; // a message is a C string too
        else
            out += c;
    }
    return out + "\"";
}

// Names the kind with its article so messages read "found an array"; any kind not listed here is
// reported as "a number".
const char* kindName(JV v)
{
    switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Object: return "an object";
    case Json::Kind::Array: return "an array";
    case Json::Kind::String: return "a string";
    case Json::Kind::Boolean: return "a boolean";
    default: return "a number";
    }
}

// Used once per load: m_scene, the node and material records and the name maps all belong to a
// single run and are read by later passes of it.
class Loader {
public:
    // `textBuffer`, when given, holds the text and may give it back as the
    // scene is built.
    SceneLoadResult run(std::string_view text, PageBuffer* textBuffer);

private:
    // Builds "pointer (node "name"): what" and throws. For example, at /nodes/0/tm with m_nodeName
    // "Box" the message is `/nodes/0/tm (node "Box"): ...`. Because it never returns, callers can
    // use it as the last statement of a function that returns a value.
    [[noreturn]] void fail(const Place& at, const std::string& what) const
    {
        std::string place = at.str();
        if (place.empty())
            place = "/";
        if (!m_nodeName.empty())
            place += " (node " + quoted(m_nodeName) + ")";
        throw LoadError{place + ": " + what};
    }

    // ---- typed readers -------------------------------------------------------------
    void fields(JV v, const Place& at, std::initializer_list<std::string_view> allowed) const
    {
        // Besides checking that `v` is an object, requires that every member's key appears in
        // `allowed`. Unknown keys are compared bytewise and the smallest is reported, so the
        // message does not depend on member order. For example, with unknown "zeta" and "alpha",
        // the failure names "/alpha" under `at`.
        if (!v.isObject())
            fail(at, std::string("expected an object, found ") + kindName(v));
        // Of several unknown fields, the first in byte order is named.
        bool unknown = false;
        std::string first;
        std::string scratch;
        for (const JV::Member m : v.members()) {
            const std::string_view key = m.key.string(scratch);
            bool known = false;
            // A linear scan; the allowed lists are a few dozen names at most.
            for (std::string_view name : allowed)
                known = known || key == name;
            // The first unknown key is always taken; after that, only a key that sorts before it
            // replaces it.
            if (!known && (!unknown || key < first)) {
                first = key;
                unknown = true;
            }
        }
        if (unknown)
            fail(child(at, first), "unknown field");
    }
    // Looks a key up without any check of its value; an absent field gives a value that tests
    // false, which every `if (const JV x = opt(...))` relies on.
    static JV opt(JV v, std::string_view key) { return v.find(key); }
    // fields() and opt() for every allowed field in one pass over the
    // members: out[k] is the value of allowed[k] (its last occurrence) or
    // absent. For the objects a scene holds by the thousand.
    template <size_t N>
    void fieldsInto(JV v, const Place& at, const std::string_view (&allowed)[N], JV (&out)[N]) const
    {
        // The non-object check comes first, so a wrong kind is reported before any member is
        // looked at. Slots of `out` that no member matches keep what the caller gave; callers pass
        // default-constructed values, which test false. A repeated key overwrites its slot, so the
        // last occurrence wins. For example, with allowed {"tick", "value"} and a member "value",
        // out[1] is set.
        if (!v.isObject())
            fail(at, std::string("expected an object, found ") + kindName(v));
        bool unknown = false;
        std::string first;
        for (const JV::Member m : v.members()) {
            size_t k = 0;
            while (k < N && !m.key.equals(allowed[k]))
                ++k;
            if (k < N) {
                out[k] = m.value;
                continue;
            }
            // Of several unknown fields, the first in byte order is named.
            std::string key = m.key.string();
            // The key is copied into a std::string only for an unknown field, so the common path
            // allocates nothing.
            if (!unknown || key < first) {
                first = std::move(key);
                unknown = true;
            }
        }
        if (unknown)
            fail(child(at, first), "unknown field");
    }
    // True when the member is present, whatever its value, including null.
    static bool has(JV v, std::string_view key) { return static_cast<bool>(v.find(key)); }
    JV need(JV v, const Place& at, const char* key) const
    {
        // The failure is placed at the object itself, naming the key, because the missing field
        // has no place of its own.
        const JV f = opt(v, key);
        if (!f)
            fail(at, std::string("missing required field ") + quoted(key));
        return f;
    }
    // Returns `v` unchanged so the check can sit inside an expression, as in `array(need(...),
    // p)`.
    JV array(JV v, const Place& at) const
    {
        if (!v.isArray())
            fail(at, std::string("expected an array, found ") + kindName(v));
        return v;
    }
    JV arrayOf(JV v, const Place& at, size_t count) const
    {
        // Used for per-face and per-vertex arrays, which must match the mesh's counts exactly.
        array(v, at);
        const size_t size = v.size();
        if (size != count)
            fail(at, "expected " + std::to_string(count) + " elements, found " + std::to_string(size));
        return v;
    }
    // The elements of an array that must have exactly `n` of them.
    void elementsOf(JV v, const Place& at, JV* out, size_t n) const
    {
        // Stops at the element after the n-th, so an oversized array is not walked to its end; k =
        // n + 1 marks "too many". The message then takes the real count from size(). For example,
        // n = 3 and [1,2,3,4,5] stops at the fourth element and reports "expected 3 elements,
        // found 5".
        array(v, at);
        size_t k = 0;
        for (const JV e : v.elements()) {
            if (k == n) {
                k = n + 1;
                break;
            }
            out[k++] = e;
        }
        if (k != n)
            fail(at, "expected " + std::to_string(n) + " elements, found " + std::to_string(v.size()));
    }
    double number(JV v, const Place& at) const
    {
        if (!v.isNumber())
            fail(at, std::string("expected a number, found ") + kindName(v));
        // Reads the value as a double and rejects NaN and infinities.
        const double d = v.number().d;
        if (!std::isfinite(d))
            fail(at, "expected a finite number");
        return d;
    }
    float real(JV v, const Place& at) const
    {
        double d;
        if (!v.toDouble(d))
            fail(at, std::string("expected a number, found ") + kindName(v));
        // Written as a negated <= so that NaN also fails: every comparison with NaN is false.
        // Infinities and NaN get "expected a finite number", and finite values beyond 3.4e38 (for
        // example 1e39) get the float-range message.
        if (!(std::fabs(d) <= 3.4e38))
            fail(at, std::isfinite(d) ? "number out of the float range" : "expected a finite number");
        return static_cast<float>(d);
    }
    long long integer(JV v, const Place& at, long long min, long long max) const
    {
        int64_t small;
        // The fast path for values the parser holds as small integers; they are range-checked at
        // once.
        if (v.smallInteger(small)) {
            if (small < min || small > max)
                fail(at, "integer out of range " + std::to_string(min) + " to " + std::to_string(max));
            return small;
        }
        long long i = 0;
        const Json::Kind kind = v.kind();
        if (kind == Json::Kind::Number) {
            const Json::Number n = v.number();
            if (n.type == Json::Number::Unsigned) {
                // An unsigned value above `max` is refused before the cast, so the conversion to
                // long long cannot wrap.
                if (n.u > static_cast<unsigned long long>(max))
                    fail(at, "integer out of range " + std::to_string(min) + " to " + std::to_string(max));
                i = static_cast<long long>(n.u);
            } else if (n.type == Json::Number::Signed) {
                i = n.i;
            } else {
                fail(at, std::string("expected an integer, found ") + kindName(v));
            }
        } else if (kind == Json::Kind::String) {
            // Hexadecimal ids are easier to read: "0x876234".
            std::string scratch;
            // Only in this branch, integers may also be written as "0x" text.
            const std::string_view s = v.string(scratch);
            // "0x" or "0X" followed by 1 to 8 hexadecimal digits, so the value is at most
            // 0xFFFFFFFF and the accumulation below cannot overflow a long long.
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
                // For example, "0x1F" gives 1 and then 1 * 16 + 15 = 31; the range check after the
                // branches still applies.
                i = i * 16 + digit;
            }
        } else {
            fail(at, std::string("expected an integer, found ") + kindName(v));
        }
        // Signed values and hexadecimal text are checked here; small and unsigned values were
        // already checked above.
        if (i < min || i > max)
            fail(at, "integer out of range " + std::to_string(min) + " to " + std::to_string(max));
        return i;
    }
    int int32(JV v, const Place& at) const
    {
        // Limits to the signed 32-bit range, so the cast to int keeps the value.
        return static_cast<int>(integer(v, at, INT32_MIN, INT32_MAX));
    }
    // A skinning weight: finite and not negative (a weight above 1, or a
    // vertex whose weights do not add up to 1, is what rigs hold).
    float weight(JV v, const Place& at) const
    {
        // real already refused NaN, infinities and values beyond the float range; only a negative
        // weight is left to refuse.
        const float w = real(v, at);
        if (w < 0.0f)
            fail(at, "a weight cannot be negative");
        return w;
    }
    bool boolean(JV v, const Place& at) const
    {
        // Only JSON true and false are accepted; 0 and 1 are refused.
        if (!v.isBoolean())
            fail(at, std::string("expected true or false, found ") + kindName(v));
        return v.boolean();
    }
    // A text ends at its first 0 wherever the host or the exporter holds it
    // as a C string, so none may hold one: every string the scene keeps
    // comes through here (or keyOf).
    std::string_view stringAt(JV v, const Place& at, std::string& scratch) const
    {
        if (!v.isString())
            fail(at, std::string("expected a string, found ") + kindName(v));
        // The view may refer to `scratch`, so each caller keeps its own scratch string alive for
        // as long as it uses the result.
        const std::string_view s = v.string(scratch);
        if (s.find('\0') != std::string_view::npos)
            fail(at, "a text cannot hold U+0000");
        return s;
    }
    MSTR text(JV v, const Place& at) const
    {
        // Converts the checked UTF-8 text to UTF-16 for an MSTR.
        std::string scratch;
        return MSTR(Platform::utf8ToUtf16String(stringAt(v, at, scratch)));
    }
    std::string utf8(JV v, const Place& at) const
    {
        std::string scratch;
        return std::string(stringAt(v, at, scratch));
    }
    // A member's key that names something the scene keeps (a directory id,
    // a map channel, a material).
    void keyOf(const std::string& key, const Place& at) const
    {
        // Member keys come from sortedMembers as std::string and never pass through stringAt, so
        // this is their check for a 0 byte.
        if (key.find('\0') != std::string::npos)
            fail(at, "a key cannot hold U+0000");
    }
    Point3 point3(JV v, const Place& at) const
    {
        JV e[3];
        // Exactly three elements, each read by real, so each must be a finite number within float
        // range; a failure names the element's index.
        elementsOf(v, at, e, 3);
        return Point3(real(e[0], child(at, size_t{0})), real(e[1], child(at, 1)), real(e[2], child(at, 2)));
    }
    Point4 point4(JV v, const Place& at) const
    {
        JV e[4];
        elementsOf(v, at, e, 4);
        return Point4(real(e[0], child(at, size_t{0})), real(e[1], child(at, 1)), real(e[2], child(at, 2)),
                      real(e[3], child(at, 3)));
    }
    Color color(JV v, const Place& at) const
    {
        const Point3 p = point3(v, at);
        // A color is read exactly like a point: three floats, with no limit to 0..1.
        return Color(p.x, p.y, p.z);
    }
    Class_ID classId(JV v, const Place& at) const
    {
        JV e[2];
        // Two unsigned 32-bit parts, each an integer or "0x" text; for example [2, 0] and ["0x2",
        // 0] give the same Class_ID.
        elementsOf(v, at, e, 2);
        return Class_ID(static_cast<ULONG>(integer(e[0], child(at, size_t{0}), 0, 0xFFFFFFFFll)),
                        static_cast<ULONG>(integer(e[1], child(at, 1), 0, 0xFFFFFFFFll)));
    }
    // Three indexes below `count` of the `what` (vertex, map vertex) named
    // `plural` in messages.
    void indexTriple(JV v, const Place& at, size_t count, const char* what, const char* plural, DWORD out[3]) const
    {
        JV e[3];
        elementsOf(v, at, e, 3);
        for (size_t k = 0; k < 3; ++k) {
            // Each index must lie from 0 to `count` - 1. For example, with count 8, [0, 7, 8]
            // fails at "/2" with "vertex index 8 is beyond the 8 vertices".
            const long long index = integer(e[k], child(at, k), 0, 0xFFFFFFFFll);
            if (static_cast<size_t>(index) >= count)
                fail(child(at, k), std::string(what) + " index " + std::to_string(index) + " is beyond the " +
                                       std::to_string(count) + " " + plural);
            out[k] = static_cast<DWORD>(index);
        }
    }
    // A tick is any signed 32-bit integer; negative times are allowed.
    TimeValue tick(JV v, const Place& at) const { return int32(v, at); }
    // A list of {"tick", ...} objects rather than one value.
    static bool isKeyList(JV v)
    {
        // Only the first element is looked at: an empty array, or an array of numbers such as a
        // color [1, 0, 0] or a 4-row matrix, is taken as one constant value. A later non-object
        // element of a key list fails in fieldsInto.
        if (!v.isArray())
            return false;
        const auto range = v.elements();
        return range.begin() != range.end() && (*range.begin()).isObject();
    }

    Matrix3 matrix(JV v, const Place& at) const;
    template <class T, class Read>
    Keyed<T> keyed(JV v, const Place& at, Read read) const;
    // A float given either as a constant or as a list of keyed values, through keyed.
    Keyed<float> animFloat(JV v, const Place& at) const
    {
        return keyed<float>(v, at, [this](JV e, const Place& p) { return real(e, p); });
    }
    Keyed<Color> animColor(JV v, const Place& at) const
    {
        return keyed<Color>(v, at, [this](JV e, const Place& p) { return color(e, p); });
    }

    // ---- scene parts ------------------------------------------------------------------
    void readSettings(JV doc);
    void readExportBlock(JV doc, SceneExportBlock& block) const;
    void readNodes(JV doc);
    void makeNodes();
    void fillNode(MemNode& node, JV j, const Place& at, bool isRoot);
    void readTransform(MemNode& node, JV j, const Place& at);
    // A node reference: the record's index + 1, 0 for the root.
    uint32_t nodeIndex(JV v, const Place& at) const;
    MemNode* nodeRef(JV v, const Place& at) const;
    Mesh readMesh(JV v, const Place& at) const;
    void readMaps(Mesh& mesh, JV v, const Place& at) const;
    void readNormals(Mesh& mesh, JV v, const Place& at) const;
    Object* readObject(JV v, const Place& at, MemNode& owner);
    Modifier* readModifier(JV v, const Place& at, MemNode& owner);
    void createMaterials(JV doc);
    Mtl* makeMaterialShell(JV v, const Place& at);
    void fillMaterial(Mtl* mtl, JV v, const Place& at, const std::string& key, int depth);
    Mtl* materialRef(JV v, const Place& at, int depth);
    Texmap* readTexmap(JV v, const Place& at, int depth);
    void readParams(MemParamBlock& block, JV v, const Place& at, int depth);
    ParamValue paramValue(ParamType2 type, JV v, const Place& at, int depth);

    // One node as pass 1 read it; pass 2 makes its MemNode, and the last pass fills it from `j`.
    struct NodeRecord {
        MemNode* node; // null until the nodes are made
        MSTR name;
        ULONG handle; // 0 for a node without its own until the free ones are given out
        // The node's own JSON, read again by fillNode after all nodes exist.
        JV j;
        // The node's pointer as text, so that a Place can be rebuilt for later messages once pass
        // 1's stack of places is gone.
        std::string at;
        uint32_t structuralParent; // the record's index + 1; 0 for a top-level node
        // The raw "parent" field, absent when not given; makeNodes resolves it once every name and
        // handle is known.
        JV parentRef;
    };

    // Built during run and moved into the result at the end. If a load fails, it is destroyed
    // along with the Loader.
    std::unique_ptr<MemScene> m_scene;
    std::vector<NodeRecord> m_records;
    // Records' indexes + 1: of the first node of each name (and whether
    // there are more), and of each handle.
    struct Named {
        uint32_t first;
        bool several;
    };
    // Keyed by the node's name in UTF-8, as nodeIndex looks it up.
    std::map<std::string, Named> m_byName;
    // Filled only after free handles are given out, so it covers every record.
    std::map<ULONG, uint32_t> m_byHandle;
    // A material's shell made in the first pass over "materials", with the JSON and place needed
    // to fill it in the second.
    struct MaterialRecord {
        Mtl* mtl;
        JV j;
        std::string at;
    };
    // A std::map, so materials are filled in byte order of their keys.
    std::map<std::string, MaterialRecord> m_materials;
    // Put into every message by fail while a node is being read; it is cleared afterwards so later
    // messages name no node.
    std::string m_nodeName;
    // Vertices of the mesh at the bottom of the modifier stack being read:
    // a skinning modifier weighs exactly these.
    size_t m_stackVertexCount = 0;
};

Matrix3 Loader::matrix(JV v, const Place& at) const
{
    // Accepts three forms: 12 numbers, 4 rows of 3, or an object of scale, rotation or quat, and
    // translation. In the flat form element k goes to row k / 3, column k % 3; for example,
    // element 10 lands in row 3 (the translation row), column 1.
    if (v.isArray()) {
        JV e[13];
        size_t size = 0;
        for (const JV element : v.elements()) {
            // Keeping at most 13 elements is enough to tell exactly 12 from more, without copying
            // a long array.
            if (size == 13)
                break;
            e[size++] = element;
        }
        if (size == 12) {
            Matrix3 m;
            for (size_t k = 0; k < 12; ++k)
                m.m[k / 3][k % 3] = real(e[k], child(at, k));
            return m;
        }
        if (size == 4) {
            Matrix3 m;
            for (size_t r = 0; r < 4; ++r)
                m.SetRow(static_cast<int>(r), point3(e[r], child(at, r)));
            return m;
        }
        // Any other count, including 13 or more, and 3 elements, fails here.
        fail(at, "a matrix is 12 numbers, 4 rows of 3, or an object of translation, rotation and scale");
    }
    // Checking the names first means a misspelt key fails instead of being silently ignored.
    fields(v, at, {"translation", "rotation", "quat", "scale"});
    const JV s = opt(v, "scale");
    const JV r = opt(v, "rotation");
    const JV q = opt(v, "quat");
    const JV t = opt(v, "translation");
    // A rotation in degrees and a quaternion would both describe the rotation, so only one may be
    // given.
    if (r && q)
        fail(at, "give \"rotation\" or \"quat\", not both");
    Matrix3 m;
    if (s)
        m = ScaleMatrix(point3(s, child(at, "scale")));
    if (r) {
        const Point3 deg = point3(r, child(at, "rotation"));
        // Degrees to radians: 180 degrees gives pi.
        const float k = 3.14159265358979f / 180.0f;
        // Scale first, then X, Y and Z rotations multiplied in that order after it.
        m = m * RotateXMatrix(deg.x * k) * RotateYMatrix(deg.y * k) * RotateZMatrix(deg.z * k);
    }
    if (q) {
        const Point4 p = point4(q, child(at, "quat"));
        Quat quat(p.x, p.y, p.z, p.w);
        // The quaternion is normalized before it becomes a matrix, so for example [0, 0, 0, 2]
        // gives the same rotation as [0, 0, 0, 1].
        quat.Normalize();
        Matrix3 rot;
        quat.MakeMatrix(rot);
        m = m * rot;
    }
    // Translation replaces row 3 after the products, so it is not scaled or rotated.
    if (t)
        m.SetRow(3, point3(t, child(at, "translation")));
    return m;
}

template <class T, class Read>
Keyed<T> Loader::keyed(JV v, const Place& at, Read read) const
{
    // A list of {"tick", "value"} objects, or the constant value itself.
    if (isKeyList(v)) {
        // Each key object holds exactly "tick" and "value", both required, and keys are set in
        // list order. For example, [{"tick":0,"value":1},{"tick":160,"value":0}] gives two keys.
        static constexpr std::string_view names[] = {"tick", "value"};
        Keyed<T> out;
        size_t i = 0;
        for (const JV e : v.elements()) {
            const Place p = child(at, i++);
            JV f[2];
            fieldsInto(e, p, names, f);
            if (!f[0])
                fail(p, "missing required field \"tick\"");
            if (!f[1])
                fail(p, "missing required field \"value\"");
            out.setKey(tick(f[0], child(p, "tick")), read(f[1], child(p, "value")));
        }
        return out;
    }
    // Anything that is not a key list is one constant, read by `read` at the same place, so its
    // errors name the field itself.
    return Keyed<T>(read(v, at));
}

void Loader::readSettings(JV doc)
{
    // The version is optional; when given, it must be the integer 1.
    if (const JV v = opt(doc, "version")) {
        if (integer(v, child(kTop, "version"), 0, INT32_MAX) != 1)
            fail(child(kTop, "version"), "only version 1 is known");
    }
    if (const JV v = opt(doc, "ticksPerFrame"))
        m_scene->setTicksPerFrame(static_cast<int>(integer(v, child(kTop, "ticksPerFrame"), 1, TIME_TICKSPERSEC)));
    if (const JV v = opt(doc, "animRange")) {
        const Place p = child(kTop, "animRange");
        JV e[2];
        elementsOf(v, p, e, 2);
        // Start and end may be equal; only a reversed range is refused.
        const TimeValue s = tick(e[0], child(p, size_t{0}));
        const TimeValue end = tick(e[1], child(p, 1));
        // A host's time range runs forward; the exporter would sample a
        // reversed one as no frame at all and say nothing.
        if (s > end)
            fail(p, "the first tick (" + std::to_string(s) + ") lies after the last (" + std::to_string(end) + ")");
        m_scene->setAnimRange(s, end);
    }
    if (const JV v = opt(doc, "time"))
        m_scene->setTime(tick(v, child(kTop, "time")));
    if (const JV v = opt(doc, "hostDir"))
        m_scene->setHostDir(text(v, child(kTop, "hostDir")));
    if (const JV v = opt(doc, "dirs")) {
        const Place p = child(kTop, "dirs");
        if (!v.isObject())
            fail(p, std::string("expected an object, found ") + kindName(v));
        // Keys are visited in byte order, so with several bad keys the smallest is reported, and
        // directories are set in that order.
        for (const auto& [key, value] : v.sortedMembers()) {
            const Place at = child(p, key);
            keyOf(key, at);
            char* end = nullptr;
            // The whole key must be a base-10 number: "12" passes, while "12a" stops at 'a' and
            // fails. The empty key is refused separately, because strtol leaves `end` on its
            // terminating 0.
            const long id = std::strtol(key.c_str(), &end, 10);
            if (key.empty() || *end != '\0' || id < 0 || id > 1000)
                fail(at, "a directory id is a whole number from 0 to 1000");
            m_scene->setDir(static_cast<int>(id), text(value, at));
        }
    }
    if (const JV v = opt(doc, "render")) {
        const Place p = child(kTop, "render");
        fields(v, p, {"width", "height", "aspect"});
        // Width and height are both required, from 1 to 1 << 20 (1048576) pixels.
        const int w = static_cast<int>(integer(need(v, p, "width"), child(p, "width"), 1, 1 << 20));
        const int h = static_cast<int>(integer(need(v, p, "height"), child(p, "height"), 1, 1 << 20));
        m_scene->setRenderSize(w, h);
        // The aspect is optional; when absent, the scene's own value stays.
        if (const JV a = opt(v, "aspect"))
            m_scene->setRenderAspect(real(a, child(p, "aspect")));
    }
    if (const JV v = opt(doc, "suppressPrompts"))
        m_scene->setSuppressPrompts(boolean(v, child(kTop, "suppressPrompts")));
}

void Loader::readExportBlock(JV v, SceneExportBlock& block) const
{
    // The block always lives at "/export". Each field given sets its member of `block`; fields not
    // given leave the member unset, which SceneExportBlock::merge later relies on.
    const Place at = child(kTop, "export");
    fields(v, at,
           {"type", "output", "frames", "normals", "vertexColours", "tangents", "uvSets", "thresholds",
            "sourceRoot", "targetRoot"});
    if (const JV t = opt(v, "type")) {
        const Place p = child(at, "type");
        if (t.isString()) {
            const std::string name = t.string();
            // A name is matched against SCENE_EXPORT_TYPE_NAMES, and its index becomes the type.
            for (int k = 0; k < static_cast<int>(std::size(SCENE_EXPORT_TYPE_NAMES)); ++k)
                if (name == SCENE_EXPORT_TYPE_NAMES[k])
                    block.type = k;
            // `block` starts empty in run, so an unset type here means no name matched.
            if (!block.type)
                fail(p, "unknown export type " + quoted(name) + " (animated, static, splice, animation or a number)");
        } else {
            // A numeric type is taken as any 32-bit integer, without checking it against the
            // names.
            block.type = int32(t, p);
        }
    }
    if (const JV o = opt(v, "output"))
        block.output = utf8(o, child(at, "output"));
    if (const JV f = opt(v, "frames")) {
        const Place p = child(at, "frames");
        JV e[2];
        elementsOf(f, p, e, 2);
        block.frames = std::array<int, 2>{int32(e[0], child(p, size_t{0})), int32(e[1], child(p, 1))};
        const auto [first, last] = *block.frames;
        // Equal first and last frames are allowed; the range is inclusive.
        if (first > last)
            fail(p, "the first frame (" + std::to_string(first) + ") lies after the last (" + std::to_string(last) +
                        ")");
    }
    if (const JV b = opt(v, "normals"))
        block.normals = boolean(b, child(at, "normals"));
    if (const JV b = opt(v, "vertexColours"))
        block.vertexColours = boolean(b, child(at, "vertexColours"));
    if (const JV b = opt(v, "tangents"))
        block.tangents = boolean(b, child(at, "tangents"));
    if (const JV u = opt(v, "uvSets"))
        block.uvSets = static_cast<int>(integer(u, child(at, "uvSets"), 0, 8));
    if (const JV t = opt(v, "thresholds")) {
        const Place p = child(at, "thresholds");
        fields(t, p, {"position", "rotation", "scale"});
        if (const JV e = opt(t, "position"))
            block.positionThreshold = real(e, child(p, "position"));
        if (const JV e = opt(t, "rotation"))
            block.rotationThreshold = real(e, child(p, "rotation"));
        if (const JV e = opt(t, "scale"))
            block.scaleThreshold = real(e, child(p, "scale"));
    }
    if (const JV s = opt(v, "sourceRoot"))
        block.sourceRoot = utf8(s, child(at, "sourceRoot"));
    if (const JV s = opt(v, "targetRoot"))
        block.targetRoot = utf8(s, child(at, "targetRoot"));
}

// Pass 1: every node is read, in document order (children after their
// parent); nodes are made once their tree is known to be sound.
void Loader::readNodes(JV doc)
{
    // A document without "nodes" holds only its root; nothing later in the load needs records.
    const JV list = opt(doc, "nodes");
    if (!list)
        return;
    array(list, child(kTop, "nodes"));
    // A node waiting to be read: its pointer text, the index + 1 of the record that lists it under
    // "children" (0 for a top-level node), and its depth (1 at the top).
    struct Pending {
        JV j;
        std::string at;
        uint32_t parent;
        int depth;
    };
    std::vector<Pending> stack;
    {
        // The top-level nodes are pushed in reverse, so the first one is popped first. Nodes are
        // therefore recorded depth first in document order; for example, [A {children: [B, C]}, D]
        // gives records A, B, C, D.
        std::vector<JV> top(list.elements().begin(), list.elements().end());
        stack.reserve(top.size());
        m_records.reserve(top.size());
        for (size_t i = top.size(); i-- > 0;)
            stack.push_back({top[i], "/nodes/" + std::to_string(i), 0, 1});
    }

    std::set<ULONG> explicitHandles;
    while (!stack.empty()) {
        // Moved out before pop_back, since the strings stay in use after the slot is gone.
        Pending pending = std::move(stack.back());
        stack.pop_back();
        const JV j = pending.j;
        const Place p(pending.at);
        // The name first, so that what is wrong with the node's own fields
        // names the node too.
        MSTR name;
        // The name is looked up only on an object; a non-object fails in fields just below with
        // the kind it is.
        const JV nameField = j.isObject() ? opt(j, "name") : JV();
        if (nameField) {
            name = text(nameField, child(p, "name"));
            m_nodeName = name.toUtf8();
        }
        // The depth is checked after the name is known, so the message names the node that is too
        // deep.
        if (pending.depth > MAX_SCENE_TREE_DEPTH)
            fail(p, "nodes are nested deeper than " + std::to_string(MAX_SCENE_TREE_DEPTH) + " levels");
        fields(j, p,
               {"name", "handle", "parent", "children", "tm", "localTm", "objectOffset", "controller",
                "userProps", "noteTracks", "hidden", "selected", "material", "object", "noWorldState",
                "target"});
        if (!nameField)
            need(j, p, "name");
        const JV parentRef = opt(j, "parent");
        // A child's parent is the node listing it, so a "parent" field there (even null) is
        // refused.
        if (pending.parent && parentRef)
            fail(child(p, "parent"), "a node listed under \"children\" takes its parent from there");
        // The index + 1 this record is about to get, which is also the value its children store as
        // their parent.
        const uint32_t self = static_cast<uint32_t>(m_records.size() + 1);
        const auto named = m_byName.try_emplace(name.toUtf8(), Named{self, false});
        // The first record of a name keeps its index. A second node with the same name sets
        // `several`, so references by that name fail and must use a handle instead.
        named.first->second.several = !named.second;
        ULONG handle = 0;
        if (const JV h = opt(j, "handle")) {
            // An explicit handle runs from 1 to 0xFFFFFFFF and must be unique among explicit
            // handles; 0 inside the record means none was given.
            handle = static_cast<ULONG>(integer(h, child(p, "handle"), 1, 0xFFFFFFFFll));
            if (!explicitHandles.insert(handle).second)
                fail(child(p, "handle"), "handle " + std::to_string(handle) + " is used by another node");
        }
        // The record is pushed before its children are stacked, so every child's record comes
        // after its parent's; makeNodes relies on this when it creates parents first.
        m_records.push_back({nullptr, std::move(name), handle, j, pending.at, pending.parent, parentRef});
        if (const JV kids = opt(j, "children")) {
            array(kids, child(p, "children"));
            const std::vector<JV> each(kids.elements().begin(), kids.elements().end());
            // Reversed again, so the first child is popped next, right after its parent.
            for (size_t i = each.size(); i-- > 0;)
                stack.push_back({each[i], pending.at + "/children/" + std::to_string(i), self, pending.depth + 1});
        }
        m_nodeName.clear();
    }
    // Nodes without a handle of their own take the free numbers in order.
    ULONG next = 1;
    // Free numbers are handed out in record order, skipping any handle given explicitly. For
    // example, with explicit handles 1 and 3, nodes without one get 2, 4, 5, and so on.
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].handle == 0) {
            while (explicitHandles.count(next))
                ++next;
            m_records[i].handle = next++;
        }
        m_byHandle[m_records[i].handle] = static_cast<uint32_t>(i + 1);
    }
}

uint32_t Loader::nodeIndex(JV v, const Place& at) const
{
    // A string is always taken as a name, so "0x" text here names a node, not a handle.
    if (v.isString()) {
        const std::string name = v.string();
        auto it = m_byName.find(name);
        if (it == m_byName.end())
            fail(at, "no node named " + quoted(name));
        if (it->second.several)
            fail(at, "more than one node is named " + quoted(name) + "; refer to it by its handle");
        // Returns the record's index + 1, never 0, since the root is not in m_byName.
        return it->second.first;
    }
    if (v.isNumber()) {
        // Handle 0 stands for the root; any other handle must belong to a record.
        const ULONG handle = static_cast<ULONG>(integer(v, at, 0, 0xFFFFFFFFll));
        if (handle == 0)
            return 0;
        auto it = m_byHandle.find(handle);
        if (it == m_byHandle.end())
            fail(at, "no node with handle " + std::to_string(handle));
        return it->second;
    }
    fail(at, std::string("expected a node name or handle, found ") + kindName(v));
}

MemNode* Loader::nodeRef(JV v, const Place& at) const
{
    const uint32_t n = nodeIndex(v, at);
    // Meaningful only after makeNodes, since until then every record's node is null.
    return n == 0 ? m_scene->root() : m_records[n - 1].node;
}

// Pass 2: "parent" references, refusing cycles and trees deeper than the
// limit before any node is made, so a long chain costs its length only; then
// the nodes, made as their structure says and moved under the parents they
// name.
void Loader::makeNodes()
{
    // First checks that every intended parent chain reaches the root and that the resulting tree
    // is shallow enough. Only then does it create any node, so a failure leaves no partly moved
    // tree.
    const size_t count = m_records.size();
    // Nodes by their record's index + 1; 0 is the root.
    std::vector<uint32_t> intended(count + 1, 0);
    // Marks nodes whose parent comes from a "parent" field rather than from where they are listed.
    std::vector<bool> moved(count + 1, false);
    for (size_t i = 0; i < count; ++i) {
        const NodeRecord& r = m_records[i];
        intended[i + 1] = r.structuralParent;
        // An absent or null "parent" keeps the structural parent; only top-level nodes can have
        // one, so null means the root.
        if (!r.parentRef || r.parentRef.isNull())
            continue;
        const Place rp(r.at);
        const Place at = child(rp, "parent");
        m_nodeName = r.name.toUtf8();
        // A reference resolving to 0 makes the root the intended parent.
        const uint32_t parent = nodeIndex(r.parentRef, at);
        // Refused here, since the walk below would otherwise report it as a one-node cycle.
        if (parent == i + 1)
            fail(at, "a node cannot be its own parent");
        intended[i + 1] = parent;
        moved[i + 1] = true;
    }
    // Each node's chain of parents must reach the root. Chains already known
    // to reach it (or to run into a cycle of other nodes) are not walked
    // again. A cycle is named at the first of its nodes in file order, also
    // when a node outside it met it first.
    enum State : uint8_t { Unknown, ReachesRoot, IntoCycle, OnCycle };
    // ReachesRoot: the chain ends at the root. IntoCycle: the chain runs into a cycle the node is
    // not on. OnCycle: the node is on a cycle found by an earlier walk.
    std::vector<State> state(count + 1, Unknown);
    // Holds the number of the walk that last put the node on a path, so the vector need not be
    // cleared between walks.
    std::vector<uint32_t> onPath(count + 1, 0); // the walk that has the node on its path
    std::vector<uint32_t> path;
    for (uint32_t n = 1; n <= count; ++n) {
        path.clear();
        State outcome = ReachesRoot;
        // Follows intended parents from `n` until the root, a node whose state is known, or a
        // cycle.
        for (uint32_t p = n; p != 0; p = intended[p]) {
            const bool cycle = onPath[p] == n || state[p] == OnCycle;
            // The walk came back to its own start, so `n` is on the cycle, and it is the first of
            // it in file order. For example, with A(1) -> B(2) -> A, walk 1 has path [1, 2], meets
            // 1 again and fails naming A.
            if (cycle && p == n) {
                const NodeRecord& r = m_records[n - 1];
                m_nodeName = r.name.toUtf8();
                const Place rp(r.at);
                fail(r.parentRef ? child(rp, "parent") : rp, "the node would be its own ancestor (a cycle of parents)");
            }
            if (cycle) {
                // A cycle of other nodes. Found on this walk, it is the path
                // from p on: nodes not walked yet, so all later in the file.
                if (onPath[p] == n) {
                    size_t k = path.size();
                    // Marks the path from its end back to and including `p`: exactly the nodes of
                    // the cycle.
                    do
                        state[path[--k]] = OnCycle;
                    while (path[k] != p);
                }
                outcome = IntoCycle;
                break;
            }
            // A node already settled passes its outcome on; an OnCycle node was already handled as
            // a cycle above.
            if (state[p] != Unknown) {
                outcome = state[p];
                break;
            }
            onPath[p] = n;
            path.push_back(p);
        }
        // Only Unknown entries are set, so OnCycle marks made just now survive.
        for (uint32_t p : path)
            if (state[p] == Unknown)
                state[p] = outcome;
    }
    // The tree the moves make: a parent keeps the children it has in the
    // file that stay, then takes the moved ones in order. It is walked depth
    // first, the last child first, and the first node met below the limit
    // is named.
    std::vector<std::vector<uint32_t>> children(count + 1);
    // Children that stay where they are listed come first in file order, then the moved ones in
    // file order, matching the order the moves apply in.
    for (uint32_t n = 1; n <= count; ++n)
        if (!moved[n])
            children[intended[n]].push_back(n);
    for (uint32_t n = 1; n <= count; ++n)
        if (moved[n])
            children[intended[n]].push_back(n);
    // Starts at the root with depth 0. No cycles are left, so the walk ends; a node deeper than
    // the limit fails, and n is never 0 there because the root's depth is 0.
    std::vector<std::pair<uint32_t, int>> stack{{0u, 0}};
    while (!stack.empty()) {
        const auto [n, depth] = stack.back();
        stack.pop_back();
        if (depth > MAX_SCENE_TREE_DEPTH) {
            const NodeRecord& r = m_records[n - 1];
            m_nodeName = r.name.toUtf8();
            fail(Place(r.at), "the node tree is deeper than " + std::to_string(MAX_SCENE_TREE_DEPTH) + " levels");
        }
        for (uint32_t c : children[n])
            stack.emplace_back(c, depth + 1);
    }
    m_nodeName.clear();

    std::vector<std::pair<MemNode*, MemNode*>> moves;
    for (size_t i = 0; i < count; ++i) {
        NodeRecord& r = m_records[i];
        // Parents' records come earlier (see readNodes), so a structural parent's node already
        // exists; a top-level node gets a null parent.
        r.node = m_scene->addNode(r.name, r.structuralParent ? m_records[r.structuralParent - 1].node : nullptr);
        r.node->setHandle(r.handle);
    }
    // The moves are gathered in file order and applied together; a null target stands for the
    // root.
    for (uint32_t n = 1; n <= count; ++n)
        if (moved[n])
            moves.emplace_back(m_records[n - 1].node, intended[n] ? m_records[intended[n] - 1].node : nullptr);
    m_scene->reparentAll(moves);
}

void Loader::readTransform(MemNode& node, JV j, const Place& at)
{
    // "tm" is read as the world transform and "localTm" as the local one; setLocal records which
    // was given.
    const JV world = opt(j, "tm");
    const JV local = opt(j, "localTm");
    if (world && local)
        fail(at, "give \"tm\" or \"localTm\", not both");
    const JV v = world ? world : local;
    if (!v)
        return;
    const Place p = child(at, world ? "tm" : "localTm");
    node.setLocal(static_cast<bool>(local));
    // A list of {tick, matrix} keys, or one matrix. A 4-row matrix is an array of arrays, not of
    // objects, so it is read as a constant.
    if (isKeyList(v)) {
        static constexpr std::string_view names[] = {"tick", "matrix"};
        size_t i = 0;
        for (const JV e : v.elements()) {
            const Place kp = child(p, i++);
            JV f[2];
            fieldsInto(e, kp, names, f);
            if (!f[0])
                fail(kp, "missing required field \"tick\"");
            if (!f[1])
                fail(kp, "missing required field \"matrix\"");
            node.setTMKey(tick(f[0], child(kp, "tick")), matrix(f[1], child(kp, "matrix")));
        }
    } else {
        node.setTM(matrix(v, p));
    }
}

void Loader::fillNode(MemNode& node, JV j, const Place& at, bool isRoot)
{
    // Set first, so every message from the fields below names this node.
    m_nodeName = MSTR(node.GetName()).toUtf8();
    readTransform(node, j, at);
    if (const JV v = opt(j, "objectOffset"))
        node.setObjectOffset(matrix(v, child(at, "objectOffset")));
    // Null gives the node no controller; otherwise a control of the given class id is made.
    if (const JV v = opt(j, "controller"))
        node.setController(v.isNull() ? nullptr : m_scene->addControl(classId(v, child(at, "controller"))));
    if (const JV v = opt(j, "userProps"))
        node.setUserPropBuffer(text(v, child(at, "userProps")));
    // An array of tracks: a null track becomes a missing note track, and a null key a missing key.
    // Otherwise, each key is {tick, text} with both required, added in list order.
    if (const JV v = opt(j, "noteTracks")) {
        const Place p = child(at, "noteTracks");
        array(v, p);
        size_t t = 0;
        for (const JV track : v.elements()) {
            const Place tp = child(p, t++);
            if (track.isNull()) {
                node.addMissingNoteTrack();
                continue;
            }
            array(track, tp);
            DefNoteTrack* nt = node.addNoteTrack();
            size_t k = 0;
            for (const JV key : track.elements()) {
                const Place kp = child(tp, k++);
                if (key.isNull()) {
                    nt->AddMissingKey();
                    continue;
                }
                fields(key, kp, {"tick", "text"});
                nt->AddKey(tick(need(key, kp, "tick"), child(kp, "tick")), text(need(key, kp, "text"), child(kp, "text")));
            }
        }
    }
    if (const JV v = opt(j, "hidden"))
        node.setHidden(boolean(v, child(at, "hidden")));
    // The root takes only tm, userProps, noteTracks and hidden (run checks that), so it stops
    // here.
    if (isRoot) {
        m_nodeName.clear();
        return;
    }
    if (const JV v = opt(j, "selected"))
        node.setSelected(boolean(v, child(at, "selected")));
    // A material given by key, null, or inline, with inline nesting starting at depth 0.
    if (const JV v = opt(j, "material"))
        node.setMaterial(materialRef(v, child(at, "material"), 0));
    // Null leaves the node without an object; otherwise the object and any modifier stack are
    // built with this node as the owner skins bind to.
    if (const JV v = opt(j, "object"))
        node.setObject(v.isNull() ? nullptr : readObject(v, child(at, "object"), node));
    if (const JV v = opt(j, "noWorldState")) {
        // Only true has an effect, clearing the evaluated object; false leaves it as it is.
        if (boolean(v, child(at, "noWorldState")))
            node.setEvalObject(nullptr);
    }
    // A target by name or handle; null clears it.
    if (const JV v = opt(j, "target"))
        node.setTarget(v.isNull() ? nullptr : nodeRef(v, child(at, "target")));
    m_nodeName.clear();
}

// ---- meshes -----------------------------------------------------------------------

Mesh Loader::readMesh(JV v, const Place& at) const
{
    static constexpr std::string_view names[] = {"verts",   "faces",       "smGroups",      "matIds",          "maps",
                                                 "numMaps", "faceNormals", "renderNormals", "specifiedNormals"};
    // f[k] holds the field names[k], so f[0] is "verts", f[1] "faces" and f[4] "maps". The map and
    // normal fields are only checked here; readMaps and readNormals look them up again.
    JV f[9];
    fieldsInto(v, at, names, f);
    Mesh mesh;
    const Place vp = child(at, "verts");
    if (!f[0])
        fail(at, "missing required field \"verts\"");
    const JV verts = array(f[0], vp);
    const size_t numVerts = verts.size();
    // Vertices are required. The array is committed in one call, sized, then each element is
    // written by index.
    reserveCommitted(mesh.verts, numVerts);
    mesh.setNumVerts(static_cast<int>(numVerts));
    {
        size_t i = 0;
        for (const JV e : verts.elements()) {
            mesh.verts[i] = point3(e, child(vp, i));
            ++i;
        }
    }

    const Place fp = child(at, "faces");
    if (!f[1])
        fail(at, "missing required field \"faces\"");
    const JV faces = array(f[1], fp);
    const size_t numFaces = faces.size();
    reserveCommitted(mesh.faces, numFaces);
    mesh.setNumFaces(static_cast<int>(numFaces));
    {
        // Inside these blocks, `f` is the face counter and hides the field array, so lookups like
        // f[2] must stay outside them.
        size_t f = 0;
        for (const JV e : faces.elements()) {
            DWORD idx[3];
            indexTriple(e, child(fp, f), numVerts, "vertex", "vertices", idx);
            mesh.faces[f].setVerts(idx[0], idx[1], idx[2]);
            // Every face starts in smoothing group 1; a "smGroups" array overwrites it.
            mesh.faces[f].setSmGroup(1);
            ++f;
        }
    }
    if (const JV g = f[2]) {
        const Place p = child(at, "smGroups");
        // One 32-bit smoothing mask per face.
        arrayOf(g, p, numFaces);
        size_t f = 0;
        for (const JV e : g.elements()) {
            mesh.faces[f].setSmGroup(static_cast<DWORD>(integer(e, child(p, f), 0, 0xFFFFFFFFll)));
            ++f;
        }
    }
    if (const JV m = f[3]) {
        const Place p = child(at, "matIds");
        // One material id per face, from 0 to 0xFFFF.
        arrayOf(m, p, numFaces);
        size_t f = 0;
        for (const JV e : m.elements()) {
            mesh.faces[f].setMatID(static_cast<MtlID>(integer(e, child(p, f), 0, 0xFFFF)));
            ++f;
        }
    }
    // Maps and normals come after the faces because they check their counts against them.
    readMaps(mesh, v, at);
    readNormals(mesh, v, at);
    return mesh;
}

void Loader::readMaps(Mesh& mesh, JV v, const Place& at) const
{
    // -1 means no channel was given, so any "numMaps" from 0 up passes.
    int highest = -1;
    if (const JV maps = opt(v, "maps")) {
        const Place mp = child(at, "maps");
        if (!maps.isObject())
            fail(mp, std::string("expected an object, found ") + kindName(maps));
        // Keys come in byte order, not numeric order: "-1", "0", "10", "2". The highest channel is
        // therefore tracked with max rather than taken from the last key.
        for (const auto& [key, value] : maps.sortedMembers()) {
            const Place p = child(mp, key);
            keyOf(key, p);
            char* end = nullptr;
            const long channel = std::strtol(key.c_str(), &end, 10);
            if (key.empty() || *end != '\0' || channel < -NUM_HIDDENMAPS || channel >= MAX_MESHMAPS)
                fail(p, "a map channel is a whole number from -2 to 99");
            const int ch = static_cast<int>(channel);
            fields(value, p, {"verts", "faces"});
            const Place pv = child(p, "verts");
            const Place pf = child(p, "faces");
            const JV mverts = array(need(value, p, "verts"), pv);
            const JV mfaces = array(need(value, p, "faces"), pf);
            const size_t faceCount = mfaces.size();
            // A channel has exactly one face per mesh face.
            if (faceCount != mesh.faces.size())
                fail(pf, "the channel has " + std::to_string(faceCount) + " faces, the mesh has " +
                             std::to_string(mesh.faces.size()));
            // The channel's faces are filled below into committed memory:
            // with the mesh's faces set aside, turning the channel on does
            // not zero-fill a first copy of them.
            std::vector<Face> meshFaces = std::move(mesh.faces);
            // The faces go back right after setMapSupport, so the mesh keeps them unchanged.
            mesh.faces.clear();
            mesh.setMapSupport(ch, true);
            mesh.faces = std::move(meshFaces);
            MeshMap* map = mesh.Map(ch);
            std::vector<TVFace> tvFaces;
            // Committed and sized here, then moved in, replacing the faces setMapSupport gave the
            // channel.
            reserveCommitted(tvFaces, faceCount);
            tvFaces.resize(faceCount);
            map->faces = std::move(tvFaces);
            const size_t vertCount = mverts.size();
            reserveCommitted(map->verts, vertCount);
            map->verts.resize(vertCount);
            size_t i = 0;
            for (const JV e : mverts.elements()) {
                const Place ep = child(pv, i);
                array(e, ep);
                // [u, v] or [u, v, w].
                JV uvw[4];
                // Up to four elements are kept, to tell [u, v] from [u, v, w] and from longer
                // arrays. Two give w = 0, so [0.5, 0.25] becomes (0.5, 0.25, 0); any other count
                // goes to point3, which needs exactly three and reports the real count.
                size_t count = 0;
                for (const JV c : e.elements()) {
                    if (count == 4)
                        break;
                    uvw[count++] = c;
                }
                if (count == 2)
                    map->verts[i] = Point3(real(uvw[0], child(ep, size_t{0})), real(uvw[1], child(ep, 1)), 0.0f);
                else
                    map->verts[i] = point3(e, ep);
                ++i;
            }
            size_t f = 0;
            for (const JV e : mfaces.elements()) {
                DWORD idx[3];
                // Indexes refer to this channel's own vertices, not the mesh's.
                indexTriple(e, child(pf, f), vertCount, "map vertex", "map vertices", idx);
                map->faces[f].setTVerts(idx[0], idx[1], idx[2]);
                ++f;
            }
            highest = std::max(highest, ch);
        }
    }
    if (const JV n = opt(v, "numMaps")) {
        const int count = static_cast<int>(integer(n, child(at, "numMaps"), 0, MAX_MESHMAPS));
        // The count must exceed the highest channel given. For example, with channel 3, "numMaps":
        // 3 fails with "channel 3 needs at least 4 channels".
        if (count <= highest)
            fail(child(at, "numMaps"), "channel " + std::to_string(highest) + " needs at least " +
                                           std::to_string(highest + 1) + " channels");
        mesh.setNumMaps(count);
    }
}

void Loader::readNormals(Mesh& mesh, JV v, const Place& at) const
{
    const size_t numFaces = mesh.faces.size();
    if (const JV n = opt(v, "faceNormals")) {
        const Place p = child(at, "faceNormals");
        // One face normal per face.
        arrayOf(n, p, numFaces);
        std::vector<Point3> normals;
        normals.reserve(numFaces);
        size_t f = 0;
        for (const JV e : n.elements())
            normals.push_back(point3(e, child(p, f++)));
        mesh.setGivenFaceNormals(std::move(normals));
    }
    if (const JV n = opt(v, "renderNormals")) {
        const Place p = child(at, "renderNormals");
        // One entry per vertex: an object {"specified": normal} gives one normal with smoothing
        // group 0 and marks the vertex specified. An array gives normals by smoothing group,
        // possibly none.
        arrayOf(n, p, mesh.verts.size());
        std::vector<std::vector<Mesh::GivenNormal>> perVertex(mesh.verts.size());
        std::vector<bool> specified(mesh.verts.size(), false);
        size_t i = 0;
        for (const JV e : n.elements()) {
            const Place ep = child(p, i);
            if (e.isObject()) {
                fields(e, ep, {"specified"});
                perVertex[i].push_back({point3(need(e, ep, "specified"), child(ep, "specified")), 0});
                specified[i] = true;
                ++i;
                continue;
            }
            array(e, ep);
            size_t k = 0;
            for (const JV g : e.elements()) {
                const Place np = child(ep, k++);
                fields(g, np, {"normal", "smGroup"});
                Mesh::GivenNormal given;
                given.normal = point3(need(g, np, "normal"), child(np, "normal"));
                if (const JV s = opt(g, "smGroup"))
                    given.smGroup = static_cast<DWORD>(integer(s, child(np, "smGroup"), 0, 0xFFFFFFFFll));
                perVertex[i].push_back(given);
            }
            // The number of normals per vertex is bounded by NORCT_MASK.
            if (perVertex[i].size() > NORCT_MASK)
                fail(ep, "at most 255 normals per vertex");
            ++i;
        }
        mesh.setGivenRenderNormals(std::move(perVertex), std::move(specified));
    }
    if (const JV s = opt(v, "specifiedNormals")) {
        const Place p = child(at, "specifiedNormals");
        fields(s, p, {"normals", "faces"});
        const Place pn = child(p, "normals");
        const Place pf = child(p, "faces");
        const JV normals = array(need(s, p, "normals"), pn);
        // Any number of normals, but exactly one face entry per mesh face, each three normal ids
        // below that number. For example, with 4 normals, a face [0, 3, 4] fails at its third
        // corner.
        const JV faces = arrayOf(need(s, p, "faces"), pf, numFaces);
        const size_t normalCount = normals.size();
        MeshNormalSpec& spec = mesh.SpecifyNormals();
        spec.SetNumNormals(static_cast<int>(normalCount));
        size_t i = 0;
        for (const JV e : normals.elements()) {
            spec.SetNormal(static_cast<int>(i), point3(e, child(pn, i)));
            ++i;
        }
        spec.SetNumFaces(static_cast<int>(numFaces));
        size_t f = 0;
        for (const JV e : faces.elements()) {
            const Place fp = child(pf, f);
            JV corner[3];
            elementsOf(e, fp, corner, 3);
            for (size_t k = 0; k < 3; ++k) {
                const long long id = integer(corner[k], child(fp, k), 0, INT32_MAX);
                if (static_cast<size_t>(id) >= normalCount)
                    fail(child(fp, k), "normal index " + std::to_string(id) + " is beyond the " +
                                           std::to_string(normalCount) + " normals");
                spec.Face(static_cast<int>(f)).SetNormalID(static_cast<int>(k), static_cast<int>(id));
            }
            ++f;
        }
    }
}

// ---- objects and modifiers -------------------------------------------------------------

Object* Loader::readObject(JV v, const Place& at, MemNode& owner)
{
    if (!v.isObject())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    // These read an optional field or give the fallback; which fields a type may hold is checked
    // by fields() in each branch.
    const auto id = [&](Class_ID fallback) {
        const JV c = opt(v, "classId");
        return c ? classId(c, child(at, "classId")) : fallback;
    };
    const auto num = [&](const char* key, float fallback) {
        const JV f = opt(v, key);
        return f ? real(f, child(at, key)) : fallback;
    };
    const auto flag = [&](const char* key, bool fallback) {
        const JV f = opt(v, key);
        return f ? boolean(f, child(at, key)) : fallback;
    };

    Object* object = nullptr;
    // Reset per object. Types with no mesh leave 0, so a skin or physique over them must weigh no
    // vertices unless marked noContext.
    m_stackVertexCount = 0;
    if (type == "mesh") {
        fields(v, at, {"type", "mesh", "modifiers", "modifierStack"});
        // A "mesh" object requires its mesh.
        TriObject* tri = m_scene->addTriObject(readMesh(need(v, at, "mesh"), child(at, "mesh")));
        m_stackVertexCount = tri->GetMesh().verts.size();
        object = tri;
    } else if (type == "none") {
        // Derived objects over nothing: the stack's object reference is null.
        fields(v, at, {"type", "modifiers", "modifierStack"});
        if (!has(v, "modifiers") && !has(v, "modifierStack"))
            fail(at, "an object of type \"none\" needs \"modifiers\" or \"modifierStack\"");
    } else if (type == "geometry" || type == "bone") {
        fields(v, at, {"type", "classId", "mesh", "convertible", "conversionFails", "modifiers", "modifierStack"});
        const JV m = opt(v, "mesh");
        // Geometry and bones may omit the mesh and get an empty one; the default class id depends
        // on the type.
        Mesh mesh = m ? readMesh(m, child(at, "mesh")) : Mesh();
        MemGeomObject* geom =
            m_scene->addGeomObject(std::move(mesh), id(type == "bone" ? BONE_OBJ_CLASSID : EDITABLE_GEOM_CLASS_ID));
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
        // Every camera value absent from the JSON keeps what the created camera already holds.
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
        if (const JV t = opt(v, "lightType"))
            light->type = int32(t, child(at, "lightType"));
        if (const JV c = opt(v, "color"))
            light->color = color(c, child(at, "color"));
        light->intensity = num("intensity", light->intensity);
        if (const JV d = opt(v, "decay"))
            light->decay = int32(d, child(at, "decay"));
        if (const JV a = opt(v, "attenuation")) {
            const Place ap = child(at, "attenuation");
            fields(a, ap, {"nearStart", "nearEnd", "farStart", "farEnd"});
            // Attenuation values go into slots 0 to 3 in this order.
            const char* keys[4] = {"nearStart", "nearEnd", "farStart", "farEnd"};
            for (int k = 0; k < 4; ++k)
                if (const JV e = opt(a, keys[k]))
                    light->atten[k] = real(e, child(ap, keys[k]));
        }
        light->useAtten = flag("useAtten", light->useAtten);
        light->useNearAtten = flag("useNearAtten", light->useNearAtten);
        light->on = flag("on", light->on);
        light->shadow = flag("shadow", light->shadow);
        light->hotspot = num("hotspot", light->hotspot);
        light->fallsize = num("fallsize", light->fallsize);
        light->targetDistance = num("targetDistance", light->targetDistance);
        if (const JV s = opt(v, "spot"))
            light->spot = boolean(s, child(at, "spot")) ? 1 : 0;
        if (const JV d = opt(v, "directional"))
            light->directional = boolean(d, child(at, "directional")) ? 1 : 0;
        object = light;
    } else {
        fail(child(at, "type"), "unknown object type " + quoted(type) +
                                    " (mesh, geometry, bone, dummy, helper, camera, light or none)");
    }

    const JV mods = opt(v, "modifiers");
    const JV stack = opt(v, "modifierStack");
    // "modifiers" is one level of modifiers; "modifierStack" is a list of levels.
    if (mods && stack)
        fail(at, "give \"modifiers\" or \"modifierStack\", not both");
    // One level per derived object, each with its place; the first level is
    // the outermost derived object.
    const Place modsAt = child(at, "modifiers");
    const Place stackAt = child(at, "modifierStack");
    std::vector<JV> levels;
    if (mods)
        levels.push_back(mods);
    if (stack) {
        array(stack, stackAt);
        levels.assign(stack.elements().begin(), stack.elements().end());
    }
    // Levels are wrapped from the last to the first, so the last level sits right over the base
    // object and the first is outermost. For example, [[skin], [editNormals]] returns a derived
    // object with the skin, over one with editNormals, over the base.
    for (size_t l = levels.size(); l-- > 0;) {
        const Place levelAt = stack ? child(stackAt, l) : modsAt;
        MemDerivedObject* derived = m_scene->addDerivedObject(object);
        array(levels[l], levelAt);
        size_t i = 0;
        // A level's modifiers are added in array order. m_stackVertexCount stays the base mesh's
        // count for every level.
        for (const JV m : levels[l].elements())
            derived->addModifier(readModifier(m, child(levelAt, i++), owner));
        object = derived;
    }
    return object;
}

Modifier* Loader::readModifier(JV v, const Place& at, MemNode& owner)
{
    if (!v.isObject())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    MemModifier* mod = nullptr;
    if (type == "skin") {
        fields(v, at, {"type", "enabled", "deformedMesh", "bones", "boneInitTms", "skinInitTm", "weights",
                       "noInterface", "noContext"});
        MemSkin* skin = m_scene->addSkin();
        const Place bp = child(at, "bones");
        // Bones are required. A null entry leaves an empty slot that keeps its index, so the
        // weights' bone indexes count slots, not bones.
        const JV bones = array(need(v, at, "bones"), bp);
        size_t boneCount = 0;
        for (const JV b : bones.elements()) {
            skin->addBone(b.isNull() ? nullptr : nodeRef(b, child(bp, boneCount)));
            ++boneCount;
        }
        if (const JV inits = opt(v, "boneInitTms")) {
            const Place ip = child(at, "boneInitTms");
            array(inits, ip);
            size_t i = 0;
            for (const JV e : inits.elements()) {
                const Place ep = child(ip, i++);
                fields(e, ep, {"bone", "tm"});
                // Each entry names its bone by name or handle; a bone not in "bones" is still
                // accepted here.
                skin->setBoneInitTM(nodeRef(need(e, ep, "bone"), child(ep, "bone")),
                                    matrix(need(e, ep, "tm"), child(ep, "tm")));
            }
        }
        if (const JV s = opt(v, "skinInitTm"))
            skin->setSkinInitTM(&owner, matrix(s, child(at, "skinInitTm")));
        if (const JV n = opt(v, "noInterface"))
            skin->setInterfaceMissing(boolean(n, child(at, "noInterface")));
        const JV ctx = opt(v, "noContext");
        const bool noContext = ctx && boolean(ctx, child(at, "noContext"));
        std::vector<std::vector<MemSkin::Influence>> weights;
        if (const JV w = opt(v, "weights")) {
            const Place wp = child(at, "weights");
            array(w, wp);
            // The expected count is reserved up front; the actual count is checked after reading.
            reserveCommitted(weights, m_stackVertexCount);
            size_t i = 0;
            for (const JV list : w.elements()) {
                const Place vp = child(wp, i++);
                array(list, vp);
                std::vector<MemSkin::Influence> vertex;
                vertex.reserve(list.size());
                size_t k = 0;
                for (const JV pair : list.elements()) {
                    const Place ep = child(vp, k++);
                    JV e[2];
                    elementsOf(pair, ep, e, 2);
                    const Place bonePlace = child(ep, size_t{0});
                    const int bone = int32(e[0], bonePlace);
                    // For example, with bones [A, null, B], a pair [3, 0.5] is beyond the 3 bones
                    // and a pair [1, 0.5] names the empty slot.
                    if (bone >= static_cast<int>(boneCount))
                        fail(bonePlace, "bone index " + std::to_string(bone) + " is beyond the " +
                                            std::to_string(boneCount) + " bones");
                    // A host's skin weighs only bones it holds.
                    if (bone < 0)
                        fail(bonePlace, "bone index " + std::to_string(bone) + " names no bone");
                    if (!skin->GetBone(bone))
                        fail(bonePlace, "bone index " + std::to_string(bone) + " names an empty bone slot");
                    vertex.push_back({bone, weight(e[1], child(ep, 1))});
                }
                weights.push_back(std::move(vertex));
            }
            // Unless noContext, the skin weighs exactly the vertices of the mesh at the bottom of
            // the stack.
            if (!noContext && weights.size() != m_stackVertexCount)
                fail(wp, "the skin weighs " + std::to_string(weights.size()) + " vertices, the mesh has " +
                             std::to_string(m_stackVertexCount));
        } else {
            // Every vertex of the mesh is weighed by no bone.
            weights.resize(m_stackVertexCount);
        }
        // With noContext the weights are still read and checked, but the skin is not bound to its
        // node.
        if (!noContext)
            skin->bindNode(&owner, std::move(weights));
        mod = skin;
    } else if (type == "physique") {
        fields(v, at, {"type", "enabled", "deformedMesh", "initTms", "vertices", "noInterface", "noContext"});
        MemPhysique* phy = m_scene->addPhysique();
        if (const JV inits = opt(v, "initTms")) {
            const Place ip = child(at, "initTms");
            array(inits, ip);
            size_t i = 0;
            for (const JV e : inits.elements()) {
                const Place ep = child(ip, i++);
                fields(e, ep, {"node", "tm"});
                phy->setInitTM(nodeRef(need(e, ep, "node"), child(ep, "node")), matrix(need(e, ep, "tm"), child(ep, "tm")));
            }
        }
        if (const JV n = opt(v, "noInterface"))
            phy->setInterfaceMissing(boolean(n, child(at, "noInterface")));
        const JV ctx = opt(v, "noContext");
        const bool noContext = ctx && boolean(ctx, child(at, "noContext"));
        std::vector<MemPhysique::Vertex> vertices;
        const JV list = opt(v, "vertices");
        const Place lp = child(at, "vertices");
        if (list) {
            array(list, lp);
            size_t i = 0;
            for (const JV e : list.elements()) {
                const Place ep = child(lp, i++);
                fields(e, ep, {"type", "bone", "bones", "offset"});
                MemPhysique::Vertex vertex;
                // The vertex type is required, as any 32-bit integer; only RIGID_TYPE adds a rule
                // below.
                vertex.type = int32(need(e, ep, "type"), child(ep, "type"));
                const JV b = opt(e, "bone");
                const JV bs = opt(e, "bones");
                if (b && bs)
                    fail(ep, "give \"bone\" or \"bones\", not both");
                // A single "bone" is weighted 1.0; "bones" lists [node, weight] pairs.
                if (b)
                    vertex.bones.emplace_back(nodeRef(b, child(ep, "bone")), 1.0f);
                if (bs) {
                    const Place bp = child(ep, "bones");
                    array(bs, bp);
                    size_t k = 0;
                    for (const JV pair : bs.elements()) {
                        const Place pp = child(bp, k++);
                        JV w[2];
                        elementsOf(pair, pp, w, 2);
                        vertex.bones.emplace_back(nodeRef(w[0], child(pp, size_t{0})), weight(w[1], child(pp, 1)));
                    }
                }
                if (vertex.type == RIGID_TYPE && vertex.bones.size() != 1)
                    fail(ep, "a rigid vertex has exactly one bone");
                if (const JV o = opt(e, "offset"))
                    vertex.offset = point3(o, child(ep, "offset"));
                vertices.push_back(std::move(vertex));
            }
        }
        if (!noContext && vertices.size() != m_stackVertexCount)
            fail(list ? lp : at, "the physique weighs " + std::to_string(vertices.size()) + " vertices, the mesh has " +
                                     std::to_string(m_stackVertexCount));
        if (!noContext)
            phy->bindNode(&owner, std::move(vertices));
        mod = phy;
    } else if (type == "editNormals") {
        fields(v, at, {"type", "enabled", "deformedMesh"});
        // Takes only the common fields; it holds no data of its own.
        mod = m_scene->addModifier(EDIT_NORMALS_CLASS_ID);
    } else if (type == "generic") {
        fields(v, at, {"type", "enabled", "deformedMesh", "classId"});
        const JV c = opt(v, "classId");
        // Without a class id, the plain modifier class is used.
        mod = m_scene->addModifier(c ? classId(c, child(at, "classId")) : PLAIN_MODIFIER_CLASS_ID);
    } else {
        fail(child(at, "type"), "unknown modifier type " + quoted(type) +
                                    " (skin, physique, editNormals or generic)");
    }
    if (const JV d = opt(v, "deformedMesh"))
        mod->setDeformedObject(m_scene->addTriObject(readMesh(d, child(at, "deformedMesh"))));
    if (const JV e = opt(v, "enabled")) {
        // Only false has an effect, disabling the modifier; true leaves it as created.
        if (!boolean(e, child(at, "enabled")))
            mod->DisableMod();
    }
    return mod;
}

// ---- materials ---------------------------------------------------------------------------

Mtl* Loader::makeMaterialShell(JV v, const Place& at)
{
    // Creates an empty material of the right class and reads no other field; fillMaterial checks
    // and reads the rest later.
    if (!v.isObject())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    if (type == "standard") {
        const JV c = opt(v, "classId");
        const Class_ID cid = c ? classId(c, child(at, "classId")) : STDMTL2_CLASS_ID;
        // A standard material defaults to STDMTL2_CLASS_ID and may name only that or
        // STDMTL_CLASS_ID.
        if (cid != STDMTL_CLASS_ID && cid != STDMTL2_CLASS_ID)
            fail(child(at, "classId"), "a standard material has the class id [2, 0] or [256, 0]");
        return m_scene->create<MemStdMtl>(cid);
    }
    if (type == "multi")
        return m_scene->create<MemMultiMtl>();
    if (type == "shader")
        return m_scene->create<MemDxMtl>();
    if (type == "other") {
        const JV c = opt(v, "classId");
        return m_scene->create<MemPlainMtl>(c ? classId(c, child(at, "classId")) : PLAIN_MTL_CLASS_ID);
    }
    // Reaching here means no type matched; fail throws, so the function returns no value on this
    // path.
    fail(child(at, "type"), "unknown material type " + quoted(type) + " (standard, multi, shader or other)");
}

void Loader::createMaterials(JV doc)
{
    const JV table = opt(doc, "materials");
    if (!table)
        return;
    const Place p = child(kTop, "materials");
    if (!table.isObject())
        fail(p, std::string("expected an object, found ") + kindName(table));
    // Shells for every key are made before any is filled, so a material can refer by key to any
    // other, or to itself, whatever the order.
    for (const auto& [key, value] : table.sortedMembers()) {
        const Place at = child(p, key);
        keyOf(key, at);
        Mtl* shell = makeMaterialShell(value, at);
        // The place is stored as text because `at` holds views into this loop's key and place,
        // which are gone by the second loop.
        m_materials[key] = {shell, value, at.str()};
    }
    // Filled in byte order of the keys, at depth 1.
    for (auto& [key, record] : m_materials)
        fillMaterial(record.mtl, record.j, Place(record.at), key, 1);
}

Mtl* Loader::materialRef(JV v, const Place& at, int depth)
{
    // Null means no material.
    if (v.isNull())
        return nullptr;
    if (v.isString()) {
        const std::string key = v.string();
        auto it = m_materials.find(key);
        if (it == m_materials.end())
            fail(at, "no material named " + quoted(key) + " in \"materials\"");
        // A reference by key returns the shared shell and does not fill it again, so reference
        // cycles cause no recursion.
        return it->second.mtl;
    }
    // Only inline materials count toward depth; each one is made and filled at depth + 1.
    if (depth > MAX_INLINE_DEPTH)
        fail(at, "materials are nested too deeply");
    Mtl* mtl = makeMaterialShell(v, at);
    fillMaterial(mtl, v, at, std::string(), depth + 1);
    return mtl;
}

void Loader::fillMaterial(Mtl* mtl, JV v, const Place& at, const std::string& key, int depth)
{
    // makeMaterialShell already made sure "type" is one of the known strings, so reading it
    // unchecked is fine here; "other" takes the last branch.
    const std::string type = opt(v, "type").string();
    const JV nameField = opt(v, "name");
    // An unnamed material takes its key from the table; inline materials pass no key.
    const MSTR name = nameField ? text(nameField, child(at, "name")) : MSTR::fromUtf8(key);
    if (type == "standard") {
        fields(v, at, {"type", "name", "classId", "opacity", "twoSided", "shininess", "shinStrength", "selfIllum",
                       "selfIllumColorOn", "selfIllumColor", "ambient", "diffuse", "specular", "maps"});
        // The cast matches the class makeMaterialShell created for this same type.
        auto* sm = static_cast<MemStdMtl*>(mtl);
        sm->name = name;
        if (const JV f = opt(v, "opacity")) sm->opacity = animFloat(f, child(at, "opacity"));
        if (const JV f = opt(v, "twoSided")) sm->twoSided = boolean(f, child(at, "twoSided"));
        if (const JV f = opt(v, "shininess")) sm->shininess = animFloat(f, child(at, "shininess"));
        if (const JV f = opt(v, "shinStrength")) sm->shinStrength = animFloat(f, child(at, "shinStrength"));
        if (const JV f = opt(v, "selfIllum")) sm->selfIllum = animFloat(f, child(at, "selfIllum"));
        if (const JV f = opt(v, "selfIllumColorOn"))
            sm->selfIllumColorOn = boolean(f, child(at, "selfIllumColorOn"));
        if (const JV f = opt(v, "selfIllumColor")) sm->selfIllumColor = animColor(f, child(at, "selfIllumColor"));
        if (const JV f = opt(v, "ambient")) sm->ambient = animColor(f, child(at, "ambient"));
        if (const JV f = opt(v, "diffuse")) sm->diffuse = animColor(f, child(at, "diffuse"));
        if (const JV f = opt(v, "specular")) sm->specular = animColor(f, child(at, "specular"));
        if (const JV maps = opt(v, "maps")) {
            static const char* const slotNames[STD_NUM_MAPS] = {
                "ambient", "diffuse", "specular", "shininess", "shinStrength", "selfIllum",
                "opacity", "filter", "bump", "reflection", "refraction", "displacement"};
            const Place mp = child(at, "maps");
            if (!maps.isObject())
                fail(mp, std::string("expected an object, found ") + kindName(maps));
            for (const auto& [slotKey, value] : maps.sortedMembers()) {
                const Place sp = child(mp, slotKey);
                int slot = -1;
                // A slot may be named or given as its index text: "bump" and "8" both choose slot
                // 8.
                for (int s = 0; s < STD_NUM_MAPS; ++s)
                    if (slotKey == slotNames[s] || slotKey == std::to_string(s))
                        slot = s;
                if (slot < 0)
                    fail(sp, "unknown map slot (0 to 11, or ambient, diffuse, specular, shininess, shinStrength, "
                             "selfIllum, opacity, filter, bump, reflection, refraction, displacement)");
                fields(value, sp, {"map", "enabled", "amount"});
                MemStdMtl::Slot& s = sm->slots[slot];
                // Null clears the slot's map; an absent "map" leaves it as it was.
                if (const JV m = opt(value, "map"))
                    s.map = m.isNull() ? nullptr : readTexmap(m, child(sp, "map"), depth + 1);
                // Listing a slot enables it unless "enabled" says otherwise.
                s.enabled = true;
                if (const JV e = opt(value, "enabled"))
                    s.enabled = boolean(e, child(sp, "enabled"));
                if (const JV a = opt(value, "amount"))
                    s.amount = real(a, child(sp, "amount"));
            }
        }
    } else if (type == "multi") {
        fields(v, at, {"type", "name", "subMaterials"});
        auto* multi = static_cast<MemMultiMtl*>(mtl);
        multi->name = name;
        if (const JV subs = opt(v, "subMaterials")) {
            const Place sp = child(at, "subMaterials");
            array(subs, sp);
            size_t i = 0;
            // Each entry is a key, null, or an inline material, kept in list order.
            for (const JV e : subs.elements())
                multi->subMaterials.push_back(materialRef(e, child(sp, i++), depth + 1));
        }
    } else if (type == "shader") {
        fields(v, at, {"type", "name", "effectFile", "effectBitmaps", "noEffectInterface", "params"});
        auto* dx = static_cast<MemDxMtl*>(mtl);
        dx->name = name;
        // The effect file is required.
        dx->effectFile.SetFileName(text(need(v, at, "effectFile"), child(at, "effectFile")));
        if (const JV names = opt(v, "effectBitmaps")) {
            const Place np = child(at, "effectBitmaps");
            array(names, np);
            size_t i = 0;
            for (const JV e : names.elements())
                dx->effectBitmapNames.push_back(text(e, child(np, i++)));
        }
        if (const JV n = opt(v, "noEffectInterface"))
            dx->interfaceMissing = boolean(n, child(at, "noEffectInterface"));
        if (const JV p = opt(v, "params"))
            readParams(dx->paramBlock(), p, child(at, "params"), depth);
    } else {
        fields(v, at, {"type", "name", "classId", "params"});
        auto* plain = static_cast<MemPlainMtl*>(mtl);
        plain->name = name;
        if (const JV p = opt(v, "params"))
            readParams(plain->paramBlock(), p, child(at, "params"), depth);
    }
}

Texmap* Loader::readTexmap(JV v, const Place& at, int depth)
{
    // A map counts one level of nesting, like an inline material.
    if (depth > MAX_INLINE_DEPTH)
        fail(at, "maps are nested too deeply");
    if (!v.isObject())
        fail(at, std::string("expected an object, found ") + kindName(v));
    const std::string type = utf8(need(v, at, "type"), child(at, "type"));
    // Shared by both map types. A null "uvGen" removes the generator and ends the lambda;
    // otherwise each field given overwrites the generator's value and the rest keep theirs.
    const auto common = [&](auto* map) {
        if (const JV n = opt(v, "name"))
            map->name = text(n, child(at, "name"));
        if (const JV s = opt(v, "uvwSource"))
            map->uvwSource = int32(s, child(at, "uvwSource"));
        if (const JV g = opt(v, "uvGen")) {
            const Place gp = child(at, "uvGen");
            if (g.isNull()) {
                map->removeUVGen();
                return;
            }
            fields(g, gp, {"uOffset", "vOffset", "uTiling", "vTiling", "angle", "tiling", "mapChannel"});
            MemUVGen* gen = map->uvGen();
            const auto f = [&](const char* key, float& out) {
                if (const JV e = opt(g, key))
                    out = real(e, child(gp, key));
            };
            f("uOffset", gen->uOffset);
            f("vOffset", gen->vOffset);
            f("uTiling", gen->uTiling);
            f("vTiling", gen->vTiling);
            f("angle", gen->wAngle);
            if (const JV e = opt(g, "tiling"))
                gen->tiling = int32(e, child(gp, "tiling"));
            if (const JV e = opt(g, "mapChannel"))
                gen->mapChannel = static_cast<int>(integer(e, child(gp, "mapChannel"), 0, MAX_MESHMAPS - 1));
        }
    };
    if (type == "bitmap") {
        fields(v, at, {"type", "name", "file", "uvwSource", "uvGen"});
        // A bitmap requires its file.
        MemBitmapTex* map = m_scene->addBitmapTex(text(need(v, at, "file"), child(at, "file")));
        common(map);
        return map;
    }
    if (type == "other") {
        fields(v, at, {"type", "name", "classId", "uvwSource", "uvGen"});
        const JV c = opt(v, "classId");
        MemTexmap* map = m_scene->addTexmap(c ? classId(c, child(at, "classId")) : PLAIN_TEXMAP_CLASS_ID);
        common(map);
        return map;
    }
    fail(child(at, "type"), "unknown map type " + quoted(type) + " (bitmap or other)");
}

ParamType2 paramTypeByName(const std::string& name)
{
    // A built-in table; any name not in it gives TYPE_UNSPECIFIED, which readParams refuses.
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

ParamValue Loader::paramValue(ParamType2 type, JV v, const Place& at, int depth)
{
    // TYPE_TAB is masked off so that a table entry reads like its element type; for example, each
    // floatTab entry reads as a float.
    switch (type & ~TYPE_TAB) {
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_WORLD:
        return ParamValue::ofFloat(real(v, at));
    case TYPE_BOOL:
        // A bool parameter takes true or false, or falls through to read an integer.
        if (v.isBoolean())
            return ParamValue::ofInt(v.boolean() ? 1 : 0);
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
        // A color with three elements gets alpha 1; otherwise it reads as a Point4, which needs
        // exactly four.
        if (v.isArray() && v.size() == 3)
            return ParamValue::ofAColor(AColor(color(v, at), 1.0f));
        [[fallthrough]];
    case TYPE_POINT4:
        return ParamValue::ofPoint4(point4(v, at));
    case TYPE_STRING:
    case TYPE_FILENAME:
        return ParamValue::ofString(text(v, at));
    case TYPE_TEXMAP:
        return ParamValue::ofTexmap(v.isNull() ? nullptr : readTexmap(v, at, depth + 1));
    case TYPE_MTL:
        return ParamValue::ofMtl(materialRef(v, at, depth + 1));
    // A bitmap is null, a file name, or {file, found}, where "found" defaults to true.
    case TYPE_BITMAP:
        if (v.isNull())
            return ParamValue::noBitmap();
        if (v.isString())
            return ParamValue::ofBitmap(text(v, at));
        fields(v, at, {"file", "found"});
        {
            const JV found = opt(v, "found");
            return ParamValue::ofBitmap(text(need(v, at, "file"), child(at, "file")),
                                        found ? boolean(found, child(at, "found")) : true);
        }
    default:
        // Types with no case above, such as node, matrix3 or pblock2, may be declared in a block
        // but cannot take a value; a numeric type prints as its number.
        fail(at, "parameters of type " + std::to_string(type) + " take no value here");
    }
}

void Loader::readParams(MemParamBlock& block, JV v, const Place& at, int depth)
{
    array(v, at);
    std::set<ParamID> ids;
    size_t i = 0;
    for (const JV e : v.elements()) {
        const Place p = child(at, i);
        // Each entry requires "name" and "type". The type is a name from paramTypeByName or a raw
        // 32-bit number.
        fields(e, p, {"name", "localName", "id", "type", "value", "keys", "animated", "table", "unreadable"});
        const MSTR name = text(need(e, p, "name"), child(p, "name"));
        const JV typeField = need(e, p, "type");
        ParamType2 type;
        if (typeField.isString()) {
            const std::string typeName = typeField.string();
            type = paramTypeByName(typeName);
            if (type == TYPE_UNSPECIFIED)
                fail(child(p, "type"), "unknown parameter type " + quoted(typeName));
        } else {
            type = int32(typeField, child(p, "type"));
        }
        const JV idField = opt(e, "id");
        const ParamID id = idField ? static_cast<ParamID>(integer(idField, child(p, "id"), -32768, 32767))
                                   : static_cast<ParamID>(i);
        if (!ids.insert(id).second)
            fail(idField ? child(p, "id") : p, "parameter id " + std::to_string(id) + " is used twice");
        const JV local = opt(e, "localName");
        // The parameter is added before any value, key or table is set on it.
        block.addParam(id, name, type, local ? text(local, child(p, "localName")) : MSTR());
        const JV val = opt(e, "value");
        const JV keys = opt(e, "keys");
        if (val && keys)
            fail(p, "give \"value\" or \"keys\", not both");
        if (val)
            block.setValue(id, paramValue(type, val, child(p, "value"), depth));
        if (keys) {
            const Place kp = child(p, "keys");
            array(keys, kp);
            size_t k = 0;
            for (const JV key : keys.elements()) {
                const Place ep = child(kp, k++);
                fields(key, ep, {"tick", "value"});
                block.setKey(id, tick(need(key, ep, "tick"), child(ep, "tick")),
                             paramValue(type, need(key, ep, "value"), child(ep, "value"), depth));
            }
        }
        if (const JV table = opt(e, "table")) {
            const Place tp = child(p, "table");
            // Only types carrying the TYPE_TAB bit (floatTab, intTab) take a table.
            if (!(type & TYPE_TAB))
                fail(tp, "only table types (floatTab, intTab) take a table");
            array(table, tp);
            std::vector<ParamValue> entries;
            size_t k = 0;
            for (const JV entry : table.elements())
                entries.push_back(paramValue(type, entry, child(tp, k++), depth));
            block.setTable(id, std::move(entries));
        }
        if (const JV a = opt(e, "animated"))
            block.setAnimated(id, boolean(a, child(p, "animated")));
        if (const JV u = opt(e, "unreadable"))
            block.setUnreadable(id, boolean(u, child(p, "unreadable")));
        ++i;
    }
}

SceneLoadResult Loader::run(std::string_view textIn, PageBuffer* textBuffer)
{
    Json::Document document;
    Json::Error syntax;
    // A syntax error returns at once, without throwing, with the line and column worked out from
    // the error's offset.
    if (!document.parse(textIn, syntax))
        return {nullptr, Json::lineColumn(textIn, syntax.offset) + ": " + syntax.message, std::nullopt};
    const JV doc = document.root();
    m_scene = std::make_unique<MemScene>();
    // The top level is checked before any part is read, so a misspelt section fails first.
    fields(doc, kTop, {"version", "ticksPerFrame", "animRange", "time", "hostDir", "dirs", "render",
                       "suppressPrompts", "materials", "root", "nodes", "export"});
    readSettings(doc);
    // Node records come before materials and the root, because filling any of them may refer to
    // nodes by name or handle.
    readNodes(doc);
    makeNodes();
    createMaterials(doc);
    if (const JV root = opt(doc, "root")) {
        const Place at = child(kTop, "root");
        // The root's name is set before its fields are checked, so its own errors name it.
        if (const JV n = root.isObject() ? opt(root, "name") : JV())
            m_scene->root()->setName(text(n, child(at, "name")));
        m_nodeName = MSTR(m_scene->root()->GetName()).toUtf8();
        fields(root, at, {"name", "tm", "userProps", "noteTracks", "hidden"});
        fillNode(*m_scene->root(), root, at, true);
    }
    // Nodes are read once more, in file order: what lies before the next
    // one to fill is given back on the way, so that the text and the tape
    // of a large scene do not stay beside all it is built into.
    constexpr size_t GIVE_BACK_SLOTS = size_t{1} << 16;
    // Only the text from the first node to the end of the "nodes" array is given back; the root,
    // the materials and the export block lie outside it.
    const size_t nodesEnd = m_records.empty() ? 0 : opt(doc, "nodes").positionAfter();
    size_t kept = m_records.empty() ? 0 : m_records.front().j.position();
    for (size_t i = 0; i < m_records.size(); ++i) {
        const NodeRecord& r = m_records[i];
        fillNode(*r.node, r.j, Place(r.at), false);
        // Records are in document order and each starts after the last, so positions only grow.
        // Text is given back once 65536 slots have piled up, and at the end. For example, records
        // at 0, 40000 and 70000: after record 0, 40000 - 0 is too little; after record 1, [0,
        // 70000) goes back.
        const size_t next = i + 1 < m_records.size() ? m_records[i + 1].j.position() : nodesEnd;
        if (next - kept >= GIVE_BACK_SLOTS || next == nodesEnd) {
            const auto text = document.discard(kept, next);
            if (textBuffer)
                textBuffer->discard(text.first, text.second);
            kept = next;
        }
    }
    SceneLoadResult result;
    if (const JV block = opt(doc, "export")) {
        result.exportBlock.emplace();
        // The export block is read last; it stays unset in the result when "export" is absent.
        readExportBlock(block, *result.exportBlock);
    }
    result.scene = std::move(m_scene);
    return result;
}

std::string sizeText(size_t bytes)
{
    // Only exact multiples of 1 MiB are shown in MiB: 3145728 gives "3 MiB", while 3145729 gives
    // "3145729 bytes".
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Reads exactly `bytes` (a file that has shrunk since fails, errno 0).
bool readAll(int fd, char* out, size_t bytes)
{
    while (bytes > 0) {
        // Each read asks for at most 1 << 30 bytes, and an interrupted read is retried.
        const ssize_t got = read(fd, out, std::min(bytes, size_t{1} << 30));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file before `bytes` sets errno to 0, which readFailure reports as the file ending
        // early.
        if (got == 0)
            errno = 0;
        if (got <= 0)
            return false;
        out += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

// Why readAll failed.
std::string readFailure()
{
    // Uses errno as readAll left it.
    return errno != 0 ? std::strerror(errno) : "it ended before its size";
}

// `text` is followed by a 0 byte; `textBuffer` holds it, if given.
SceneLoadResult loadTerminated(std::string_view text, PageBuffer* textBuffer)
{
    // Turns every failure into a result with no scene. bad_alloc is caught before std::exception,
    // since it derives from it. LoadError is a plain struct and needs its own catch.
    try {
        Loader loader;
        return loader.run(text, textBuffer);
    } catch (const LoadError& e) {
        return {nullptr, e.message, std::nullopt};
    } catch (const std::bad_alloc&) {
        return {nullptr, "out of memory while reading the scene", std::nullopt};
    } catch (const std::exception& e) {
        return {nullptr, std::string("cannot read the scene: ") + e.what(), std::nullopt};
    }
}

} // namespace

void SceneExportBlock::merge(const SceneExportBlock& over)
{
    // Folds over member pointers: each field set in `over` replaces this one's, and unset fields
    // leave it alone. For example, with this->output "a" and over setting only normals, output
    // stays "a" and normals takes over's value.
    const auto take = [&](auto... fields) { ((over.*fields ? void(this->*fields = over.*fields) : void()), ...); };
    using B = SceneExportBlock;
    take(&B::type, &B::output, &B::frames, &B::normals, &B::vertexColours, &B::tangents, &B::uvSets,
         &B::positionThreshold, &B::rotationThreshold, &B::scaleThreshold, &B::sourceRoot, &B::targetRoot);
}

SceneLoadResult loadSceneText(std::string_view text)
{
    // Larger texts are refused before any memory is taken.
    if (text.size() > MAX_SCENE_TEXT_BYTES)
        return {nullptr, "the scene is larger than " + std::to_string(MAX_SCENE_TEXT_BYTES) + " bytes", std::nullopt};
    try {
        // The reader needs a 0 after the text; the copy goes to memory
        // committed in large steps, like a file's text.
        PageBuffer terminated;
        // One byte more than the text, for the 0 the parser needs after it.
        if (!terminated.reserve(text.size() + 1))
            throw std::bad_alloc();
        terminated.commit(text.size() + 1);
        // memcpy is skipped for empty text, whose data pointer may be null.
        if (!text.empty())
            std::memcpy(terminated.data(), text.data(), text.size());
        terminated.data()[text.size()] = '\0';
        // The view leaves out the 0 byte; the buffer is passed on so the text can be given back
        // while nodes are filled.
        return loadTerminated(std::string_view(terminated.data(), text.size()), &terminated);
    } catch (const std::bad_alloc&) {
        return {nullptr, "out of memory while reading the scene", std::nullopt};
    }
}

SceneLoadResult loadSceneFile(const std::string& path, const SceneLoadOptions& options)
{
    // The smaller of the caller's limit and the built-in maximum applies.
    const size_t limit = std::min(options.maxFileBytes, MAX_SCENE_TEXT_BYTES);
    try {
        // The kind and size are those of the open file.
        struct stat info {};
        // `info` is filled from the opened file, or as far as openRegularFile got when it fails;
        // readRefusal uses it with errno to word the refusal.
        const int fd = Platform::openRegularFile(path.c_str(), info);
        if (fd < 0) {
            const Platform::ReadRefusal refusal = Platform::readRefusal(info.st_mode, errno);
            return {nullptr, path + (refusal.notRegular() ? ": " : ": cannot open the file: ") + refusal.text(),
                    std::nullopt};
        }
        // Closes the descriptor on every return below, and when an exception leaves the block.
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        if (info.st_size < 0)
            return {nullptr, path + ": cannot read the file", std::nullopt};
        // Compared as unsigned long long, so the non-negative file size and the size_t limit
        // compare without narrowing.
        if (static_cast<unsigned long long>(info.st_size) > limit)
            return {nullptr, path + ": the file is larger than " + sizeText(limit), std::nullopt};
        const size_t bytes = static_cast<size_t>(info.st_size);
        // One read straight into memory committed for it.
        PageBuffer text;
        if (!text.reserve(bytes + 1))
            throw std::bad_alloc();
        // Committed in one call before the single read.
        text.commit(bytes + 1);
        if (!readAll(fd, text.data(), bytes))
            return {nullptr, path + ": cannot read the file: " + readFailure(), std::nullopt};
        // The parser needs a 0 right after the text; the extra byte reserved above holds it.
        text.data()[bytes] = '\0';
        SceneLoadResult result = loadTerminated(std::string_view(text.data(), bytes), &text);
        // A failed result gets the path in front of its message, as every other error here has.
        if (!result)
            result.error = path + ": " + result.error;
        return result;
    } catch (const std::bad_alloc&) {
        return {nullptr, path + ": out of memory while reading the file", std::nullopt};
    } catch (const std::exception& e) {
        // Any other standard exception is reported with its own text after the path.
        return {nullptr, path + ": " + e.what(), std::nullopt};
    }
}

} // namespace MaxSDK
