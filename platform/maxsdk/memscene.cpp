/*
 * Holds a whole scene in memory behind the host's interfaces: nodes with keyed transforms,
 * geometry, camera and light objects, derived objects with modifiers, skin and physique data,
 * parameter blocks, materials and the core interface. MemScene owns every node through m_nodes,
 * with the parentless root first, and makeCurrent installs it as the core interface. A local
 * node's world transform is its own times its parent's; parents keep spans of ticks over which
 * that product holds, and nodes keep their chain lengths. Both caches are tagged with the scene's
 * m_tmEpoch and used only while it is unchanged. chainLength and spanTM share the scene's
 * m_pathScratch vector, so the two never run nested.
 */
#include "platform/maxsdk/memscene.h"

#include "platform/winui/asciicase.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace MaxSDK {

namespace {

// Number of ConvertedTriObject instances alive across all scenes; atomic, so liveConversions can
// read it from any thread.
std::atomic<int> g_liveConversions{0};

// A TriObject made by a conversion; counted so tests can see it was freed.
class ConvertedTriObject : public TriObject {
public:
    explicit ConvertedTriObject(const Mesh& m) : TriObject(m) { ++g_liveConversions; }
    ~ConvertedTriObject() override { --g_liveConversions; }
};

// Strips space, tab, CR and LF from both ends, so u"  a b\r\n" gives u"a b"; the result views the
// caller's text, which must outlive it.
std::u16string_view trim(std::u16string_view text)
{
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Bounds every walk up a chain of local nodes; chainLength reports MAX_TREE_DEPTH + 2 for a longer
// chain, and GetNodeTM then takes the uncached nodeTM path.
constexpr int MAX_TREE_DEPTH = 4096;

} // namespace

// ---- MemNode -------------------------------------------------------------------------

MemNode::MemNode(MemScene& scene, MSTR name, ULONG handle, MemNode* parent)
    : m_scene(scene), m_name(std::move(name)), m_handle(handle), m_parent(parent)
{
}

// Setters return *this so calls chain; only those that change what a world transform depends on
// (setTM, setTMKey, setLocal, reparent) call transformsChanged.
MemNode& MemNode::setName(const MSTR& name) { m_name = name; return *this; }
MemNode& MemNode::setObject(Object* object) { m_object = object; return *this; }
MemNode& MemNode::setTM(const Matrix3& tm)
{
    m_tm.set(tm);
    m_scene.transformsChanged();
    return *this;
}

MemNode& MemNode::setTMKey(TimeValue t, const Matrix3& tm)
{
    m_tm.setKey(t, tm);
    m_scene.transformsChanged();
    return *this;
}

MemNode& MemNode::setLocal(bool local)
{
    m_local = local;
    m_scene.transformsChanged();
    return *this;
}

// The object offset is applied after the node transform in GetObjectTM and is never part of a
// cached span, so changing it needs no transformsChanged.
MemNode& MemNode::setObjectOffset(const Matrix3& offset) { m_objectOffset = offset; return *this; }
MemNode& MemNode::setController(Control* controller) { m_controller = controller; return *this; }
MemNode& MemNode::setMaterial(Mtl* mtl) { m_mtl = mtl; return *this; }
MemNode& MemNode::setUserPropBuffer(const MSTR& text) { m_userProps = text; return *this; }
MemNode& MemNode::setHidden(bool hidden) { m_hidden = hidden; return *this; }
MemNode& MemNode::setSelected(bool selected) { m_selected = selected; return *this; }
// A handle is not checked against other nodes; findHandle returns the first node, in creation
// order, that has it.
MemNode& MemNode::setHandle(ULONG handle) { m_handle = handle; return *this; }
MemNode& MemNode::setTarget(INode* target) { m_target = target; return *this; }

// From here on EvalWorldState returns this object as it is, even null, without looking at the
// modifier stack, until clearEvalObject.
MemNode& MemNode::setEvalObject(Object* object)
{
    m_evalOverride = true;
    m_evalObject = object;
    return *this;
}

MemNode& MemNode::clearEvalObject()
{
    m_evalOverride = false;
    m_evalObject = nullptr;
    return *this;
}

DefNoteTrack* MemNode::addNoteTrack()
{
    DefNoteTrack* track = new DefNoteTrack;
    AddNoteTrack(track);
    return track;
}

// A negative track is ignored; missing tracks are made up to the index, so key on track 2 of a
// node with none adds three tracks and keys the third. The key is added only if that track is a
// DefNoteTrack.
MemNode& MemNode::addNoteKey(int track, TimeValue t, const MSTR& text)
{
    if (track < 0)
        return *this;
    while (NumNoteTracks() <= track)
        addNoteTrack();
    if (auto* keys = dynamic_cast<DefNoteTrack*>(GetNoteTrack(track)))
        keys->AddKey(t, text);
    return *this;
}

// The root, having no parent, never moves; a null parent means the root. Walking up from the new
// parent finds this node when the move would put it under itself or a descendant: for A over B
// over C, moving A under C meets A and returns. The node leaves its old siblings and is appended
// last among the new parent's children.
void MemNode::reparent(MemNode* parent)
{
    if (!m_parent)
        return;
    if (!parent)
        parent = m_scene.root();
    for (MemNode* p = parent; p; p = p->m_parent)
        if (p == this)
            return; // would make a cycle
    auto& siblings = m_parent->m_children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (*it == this) {
            siblings.erase(it);
            break;
        }
    }
    m_parent = parent;
    parent->m_children.push_back(this);
    m_scene.transformsChanged();
}

Matrix3 MemNode::nodeTM(TimeValue t)
{
    // The chain up to where it ends, or MAX_TREE_DEPTH + 1 links up; then
    // each node's own transform times the product above it.
    std::vector<MemNode*> chain{this};
    // The chain stops at a node that is not local or has no parent; the node at its top
    // contributes its own transform alone.
    while (chain.size() <= static_cast<size_t>(MAX_TREE_DEPTH) + 1 && chain.back()->m_local && chain.back()->m_parent)
        chain.push_back(chain.back()->m_parent);
    Matrix3 tm = chain.back()->m_tm.at(t);
    // Child on the left: chain [C, B, A] gives C * B * A. With a chain of one node the loop does
    // not run.
    for (size_t k = chain.size() - 1; k-- > 0;)
        tm = chain[k]->m_tm.ref(t) * tm;
    return tm;
}

// Counts the local links above this node before reaching one that is not local or has no parent,
// and caches the count per epoch on every node passed. For C local under B local under A not
// local: A gets 0, then B 1 and C 2, so a later call on a sibling of C stops at B.
int MemNode::chainLength()
{
    const uint64_t epoch = m_scene.m_tmEpoch;
    if (m_chainEpoch == epoch)
        return m_chainLength;
    // Up to the first node that knows its length, or the end of the chain.
    std::vector<MemNode*>& path = m_scene.m_pathScratch;
    path.clear();
    int length = 0;
    for (MemNode* n = this;; n = n->m_parent) {
        if (n->m_chainEpoch == epoch) {
            length = n->m_chainLength;
            break;
        }
        if (!n->m_local || !n->m_parent) {
            n->m_chainLength = 0;
            n->m_chainEpoch = epoch;
            break;
        }
        // Longer than the limit: the transform is then worked out as far as
        // the limit only, and nothing is kept.
        if (path.size() > static_cast<size_t>(MAX_TREE_DEPTH))
            return MAX_TREE_DEPTH + 2;
        path.push_back(n);
    }
    // Going back down from the topmost node, each gets one more than the node above it.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        (*it)->m_chainLength = ++length;
        (*it)->m_chainEpoch = epoch;
    }
    return length;
}

// Looks up a kept span covering t. A node whose cache was tagged with an older epoch drops it,
// takes the current tag and reports a miss, so no span from before a change is ever used.
bool MemNode::findSpan(TimeValue t, SpanTM& out)
{
    if (m_cacheEpoch != m_scene.m_tmEpoch) {
        m_cache.clear();
        m_cacheHint = 0;
        m_cacheEpoch = m_scene.m_tmEpoch;
        return false;
    }
    // Ticks are mostly asked for in order: the last span found, or the next.
    for (size_t k = m_cacheHint; k < m_cache.size() && k <= m_cacheHint + 1; ++k) {
        if (m_cache[k].from <= t && t <= m_cache[k].to) {
            m_cacheHint = k;
            out = m_cache[k];
            return true;
        }
    }
    // Spans are sorted by their first tick: with spans [0,9] and [10,19] and t = 15, upper_bound
    // lands past the end, the span before it is [10,19] and 15 lies in it.
    auto next = std::upper_bound(m_cache.begin(), m_cache.end(), t,
                                 [](TimeValue tick, const SpanTM& s) { return tick < s.from; });
    // t lies before every span or in a gap between two.
    if (next == m_cache.begin() || t > std::prev(next)->to)
        return false;
    m_cacheHint = static_cast<size_t>(std::prev(next) - m_cache.begin());
    out = *std::prev(next);
    return true;
}

// Kept sorted by first tick, and the hint is moved to the new span so the next tick in order is
// found at once.
void MemNode::keepSpan(const SpanTM& span)
{
    // Mostly the node's own keys part the ticks: room for a span each.
    if (m_cache.empty())
        m_cache.reserve(m_tm.keys().size() + 1);
    // Spans are pieces of one partition of the ticks: this one overlaps none
    // of those kept.
    auto next = std::upper_bound(m_cache.begin(), m_cache.end(), span.from,
                                 [](TimeValue tick, const SpanTM& s) { return tick < s.from; });
    m_cacheHint = static_cast<size_t>(next - m_cache.begin());
    m_cache.insert(next, span);
}

// Returns this node's world transform at t with the range of ticks over which it stays the same. A
// node that is not local or has no parent answers with its own transform and its own key range.
MemNode::SpanTM MemNode::spanTM(TimeValue t)
{
    SpanTM known;
    if (!m_local || !m_parent) {
        known.tm = m_tm.ref(t, known.from, known.to);
        return known;
    }
    if (findSpan(t, known))
        return known;
    // Up to the first node whose transform at t is known or is its own,
    // then down again, keeping each.
    std::vector<MemNode*>& path = m_scene.m_pathScratch;
    path.clear();
    path.push_back(this);
    // Each node passed that is neither cached nor a chain end is put on path to be filled in on
    // the way down.
    for (MemNode* n = m_parent;; n = n->m_parent) {
        if (!n->m_local || !n->m_parent) {
            known.tm = n->m_tm.ref(t, known.from, known.to);
            break;
        }
        if (n->findSpan(t, known))
            break;
        path.push_back(n);
    }
    // From the topmost node passed down to this one.
    for (size_t k = path.size(); k-- > 0;) {
        TimeValue from, to;
        const Matrix3& own = path[k]->m_tm.ref(t, from, to);
        // The span narrows to the overlap: parent [0,30] and own [10,20] give [10,20]. Keeping it
        // on each node lets siblings and later ticks hit the cache.
        known = {std::max(from, known.from), std::min(to, known.to), own * known.tm};
        path[k]->keepSpan(known);
    }
    return known;
}

// valid is narrowed to the single tick t when the node's own transform is animated.
Matrix3 MemNode::GetNodeTM(TimeValue t, Interval* valid)
{
    if (valid && m_tm.animated())
        *valid &= Interval(t, t);
    if (!m_local || !m_parent)
        return m_tm.at(t);
    // A chain deeper than the limit skips both caches and uses nodeTM, so no cache is filled past
    // the limit.
    if (chainLength() > MAX_TREE_DEPTH + 1)
        return nodeTM(t);
    // Only the parents' transforms are kept: a node asked for its own is
    // mostly a leaf, or asked at each tick once.
    return m_tm.ref(t) * m_parent->spanTM(t).tm;
}

Matrix3 MemNode::GetObjectTM(TimeValue t, Interval* valid)
{
    // The offset on the left applies it in the node's space, before the node's world transform.
    return m_objectOffset * GetNodeTM(t, valid);
}

// No world-space modifier is modelled, so before and after give the same transform.
Matrix3 MemNode::GetObjTMAfterWSM(TimeValue t, Interval* valid)
{
    return GetObjectTM(t, valid);
}

Matrix3 MemNode::GetObjTMBeforeWSM(TimeValue t, Interval* valid)
{
    return GetObjectTM(t, valid);
}

// The root answers with a default-constructed Matrix3.
Matrix3 MemNode::GetParentTM(TimeValue t)
{
    return m_parent ? m_parent->GetNodeTM(t) : Matrix3();
}

Point3 MemNode::GetObjOffsetPos()
{
    return m_objectOffset.GetTrans();
}

// Only the rotation of the offset is returned; its scale and translation are dropped by the
// decomposition.
Quat MemNode::GetObjOffsetRot()
{
    AffineParts parts;
    decomp_affine(m_objectOffset, &parts);
    return parts.q;
}

// An index out of range gives nullptr instead of reading past m_children.
INode* MemNode::GetChildNode(int i)
{
    return i >= 0 && i < NumberOfChildren() ? m_children[static_cast<size_t>(i)] : nullptr;
}

// The time is not used. m_state holds the result so the returned reference stays valid until the
// next call.
const ObjectState& MemNode::EvalWorldState(TimeValue, BOOL)
{
    if (m_evalOverride) {
        m_state = ObjectState(m_evalObject);
        return m_state;
    }
    Object* object = m_object;
    Object* deformed = nullptr;
    // Unwraps at most 64 levels of derived objects, which also ends a derived object that refers
    // back to itself. The first enabled MemModifier with a deformed object wins, and once one is
    // found later levels are still descended but not searched.
    for (int level = 0; object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID && level < 64; ++level) {
        auto* derived = static_cast<IDerivedObject*>(object);
        for (int i = 0; i < derived->NumModifiers() && !deformed; ++i) {
            auto* mod = dynamic_cast<MemModifier*>(derived->GetModifier(i));
            if (mod && mod->IsEnabled() && mod->deformedObject())
                deformed = mod->deformedObject();
        }
        object = derived->GetObjRef();
    }
    // A stack still unwrapping after 64 levels yields no object rather than the derived object.
    if (object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID)
        object = nullptr;
    m_state = ObjectState(deformed ? deformed : object);
    return m_state;
}

// Splits the buffer on newlines; the part of a line before its first '=' is trimmed and compared
// to the trimmed key ignoring ASCII case, and the first match wins. " AnchorId = 7 \r" matches
// u"anchorid" with value "7"; a line without '=' matches with an empty value; an empty key matches
// nothing.
bool MemNode::findUserProp(const MSTR& key, std::u16string& value) const
{
    const std::u16string_view wanted = trim(key.str());
    if (wanted.empty())
        return false;
    std::u16string_view text = m_userProps.str();
    while (!text.empty()) {
        const size_t end = text.find(u'\n');
        const std::u16string_view line = text.substr(0, end);
        text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
        const size_t eq = line.find(u'=');
        const std::u16string_view name = trim(line.substr(0, eq));
        if (!Platform::equalIgnoringAsciiCase(name, wanted))
            continue;
        value = eq == std::u16string_view::npos ? std::u16string() : std::u16string(trim(line.substr(eq + 1)));
        return true;
    }
    return false;
}

BOOL MemNode::GetUserPropString(const MSTR& key, MSTR& value)
{
    std::u16string found;
    if (!findUserProp(key, found))
        return 0;
    value = MSTR(found);
    return 1;
}

// Accepts an optional sign and then decimal digits only. The count may reach INT_MAX + 1 so that
// "-2147483648" passes, and it stops there, so the long long cannot overflow; "2147483648" is
// turned down after the sign. Any failure, including "" and "+", returns 0 with value untouched.
BOOL MemNode::GetUserPropInt(const MSTR& key, int& value)
{
    std::u16string found;
    if (!findUserProp(key, found) || found.empty())
        return 0;
    size_t i = 0;
    bool negative = false;
    if (found[0] == u'+' || found[0] == u'-') {
        negative = found[0] == u'-';
        i = 1;
    }
    if (i >= found.size())
        return 0;
    long long v = 0;
    for (; i < found.size(); ++i) {
        if (found[i] < u'0' || found[i] > u'9')
            return 0;
        v = v * 10 + (found[i] - u'0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            return 0;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return 0;
    value = static_cast<int>(v);
    return 1;
}

// The whole text must be read by strtod, so "1.5x" fails; out-of-range results and infinities or
// NaN are turned down, leaving value untouched.
BOOL MemNode::GetUserPropFloat(const MSTR& key, float& value)
{
    std::u16string found;
    if (!findUserProp(key, found) || found.empty())
        return 0;
    const std::string text = MSTR(found).toUtf8();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v))
        return 0;
    value = static_cast<float>(v);
    return 1;
}

// Only "true" and "false" in any ASCII case, or "1" and "0"; anything else, an empty value
// included, returns 0 with value untouched.
BOOL MemNode::GetUserPropBool(const MSTR& key, BOOL& value)
{
    std::u16string found;
    if (!findUserProp(key, found))
        return 0;
    if (Platform::equalIgnoringAsciiCase(found, u"true") || found == u"1") {
        value = 1;
        return 1;
    }
    if (Platform::equalIgnoringAsciiCase(found, u"false") || found == u"0") {
        value = 0;
        return 1;
    }
    return 0;
}

// A key present with an empty value still counts as existing.
BOOL MemNode::UserPropExists(const MSTR& key)
{
    std::u16string found;
    return findUserProp(key, found) ? 1 : 0;
}

// ---- objects -----------------------------------------------------------------------------

int MemGeomObject::CanConvertToType(Class_ID type)
{
    return m_convertible && type == TRIOBJ_CLASS_ID ? 1 : 0;
}

// m_conversionFails makes a conversion fail although CanConvertToType said yes. Each success is a
// new counted copy of the mesh, never this object, so the caller deletes what it gets.
Object* MemGeomObject::ConvertToType(TimeValue, Class_ID type)
{
    if (!m_convertible || m_conversionFails || type != TRIOBJ_CLASS_ID)
        return nullptr;
    return new ConvertedTriObject(m_mesh);
}

int MemGeomObject::liveConversions()
{
    return g_liveConversions.load();
}

// Counts every call; with no node or no target the distance keeps its last value, otherwise it is
// the distance between the two world positions at t.
void MemCamera::UpdateTargDistance(TimeValue t, INode* inode)
{
    ++updateTargetCalls;
    if (!inode || !inode->GetTarget())
        return;
    const Point3 from = inode->GetNodeTM(t).GetTrans();
    const Point3 to = inode->GetTarget()->GetNodeTM(t).GetTrans();
    targetDistance = (to - from).Length();
}

// Copies the stored fields; time and the interval are not used.
int MemCamera::EvalCameraState(TimeValue, Interval&, CameraState* cs)
{
    if (!cs)
        return REF_FAIL;
    cs->isOrtho = ortho ? 1 : 0;
    cs->fov = fov;
    cs->tdist = targetDistance;
    cs->manualClip = manualClip ? 1 : 0;
    cs->hither = nearClip;
    cs->yon = farClip;
    return REF_SUCCEED;
}

int MemLight::EvalLightState(TimeValue, Interval&, LightState* ls)
{
    if (!ls)
        return REF_FAIL;
    ls->type = type;
    // The light's transform is a default-constructed Matrix3, not the node's.
    ls->tm = Matrix3();
    ls->color = color;
    ls->intens = intensity;
    ls->hotsize = hotspot;
    ls->fallsize = fallsize;
    ls->useNearAtten = useNearAtten ? 1 : 0;
    ls->nearAttenStart = atten[ATTEN1_START];
    ls->nearAttenEnd = atten[ATTEN1_END];
    ls->useAtten = useAtten ? 1 : 0;
    ls->attenStart = atten[ATTEN_START];
    ls->attenEnd = atten[ATTEN_END];
    ls->shadow = shadow ? 1 : 0;
    ls->on = on ? 1 : 0;
    return REF_SUCCEED;
}

// spot is three-valued: negative derives the answer from the light type, otherwise it forces yes
// or no. Each query is counted.
BOOL MemLight::IsSpot()
{
    ++spotQueries;
    if (spot >= 0)
        return spot ? 1 : 0;
    return type == SPOT_LGT || type == FREE_SPOT_LGT ? 1 : 0;
}

BOOL MemLight::IsDir()
{
    ++dirQueries;
    if (directional >= 0)
        return directional ? 1 : 0;
    return type == DIRECT_LGT || type == TARGET_DIRECT_LGT ? 1 : 0;
}

Modifier* MemDerivedObject::GetModifier(int index)
{
    return index >= 0 && index < NumModifiers() ? m_modifiers[static_cast<size_t>(index)] : nullptr;
}

// The base == this test stops a derived object that names itself from recursing.
int MemDerivedObject::CanConvertToType(Class_ID type)
{
    return m_base && m_base != this ? m_base->CanConvertToType(type) : 0;
}

// Converts through the base object. When the base answers with itself, a counted copy of its mesh
// is handed out so the caller may delete it; for other types such an answer gives nullptr.
Object* MemDerivedObject::ConvertToType(TimeValue t, Class_ID type)
{
    if (!m_base || m_base == this)
        return nullptr;
    Object* converted = m_base->ConvertToType(t, type);
    if (converted != m_base)
        return converted;
    // The object below answered itself: hand out a copy, never the scene's own.
    if (type == TRIOBJ_CLASS_ID)
        return new ConvertedTriObject(static_cast<TriObject*>(converted)->GetMesh());
    return nullptr;
}

ObjectState MemDerivedObject::Eval(TimeValue t)
{
    return m_base && m_base != this ? m_base->Eval(t) : ObjectState();
}

// ---- Skin ----------------------------------------------------------------------------------

void* MemSkin::GetInterface(ULONG id)
{
    // m_noInterface makes the skin look absent. Each I_SKIN handed out is counted in m_open.
    if (id != I_SKIN || m_noInterface)
        return MemModifier::GetInterface(id);
    ++m_open;
    return static_cast<ISkin*>(this);
}

void MemSkin::ReleaseInterface(ULONG id, void* iface)
{
    // Only a matching pointer is counted back, and m_open never goes below zero.
    if (id == I_SKIN && iface == static_cast<ISkin*>(this) && m_open > 0)
        --m_open;
}

// Duplicates are allowed; the returned index is the new bone's position.
int MemSkin::addBone(INode* bone)
{
    m_bones.push_back(bone);
    return static_cast<int>(m_bones.size()) - 1;
}

void MemSkin::setBoneInitTM(INode* bone, const Matrix3& tm)
{
    m_boneInit[bone] = tm;
}

void MemSkin::setSkinInitTM(INode* node, const Matrix3& tm)
{
    m_skinInit[node] = tm;
}

// Replaces any earlier binding for the node; the skin owns the context.
void MemSkin::bindNode(INode* node, std::vector<std::vector<Influence>> vertices)
{
    auto context = std::make_unique<Context>();
    context->vertices = std::move(vertices);
    m_contexts[node] = std::move(context);
}

INode* MemSkin::GetBone(int index)
{
    return index >= 0 && index < GetNumBones() ? m_bones[static_cast<size_t>(index)] : nullptr;
}

// Uses the bind matrix set for the node, or its transform at tick 0. With objOffset a MemNode's
// offset is put in front; for any other node the offset is recovered as ObjectTM(0) *
// Inverse(NodeTM(0)), since the object transform is offset times node transform.
int MemSkin::initTM(const std::map<INode*, Matrix3>& table, INode* node, Matrix3& tm, bool objOffset)
{
    if (!node)
        return SKIN_INVALID_NODE_PTR;
    auto it = table.find(node);
    Matrix3 result = it != table.end() ? it->second : node->GetNodeTM(0);
    if (objOffset) {
        if (auto* mem = dynamic_cast<MemNode*>(node))
            result = mem->objectOffset() * result;
        else
            result = node->GetObjectTM(0) * Inverse(node->GetNodeTM(0)) * result;
    }
    tm = result;
    return SKIN_OK;
}

int MemSkin::GetBoneInitTM(INode* node, Matrix3& tm, bool checkObjOffset)
{
    return initTM(m_boneInit, node, tm, checkObjOffset);
}

int MemSkin::GetSkinInitTM(INode* node, Matrix3& tm, bool checkObjOffset)
{
    return initTM(m_skinInit, node, tm, checkObjOffset);
}

ISkinContextData* MemSkin::GetContextInterface(INode* node)
{
    auto it = m_contexts.find(node);
    return it != m_contexts.end() ? it->second.get() : nullptr;
}

// A vertex out of range has no bones, which also makes GetAssignedBone return -1 and GetBoneWeight
// 0 for it.
int MemSkin::Context::GetNumAssignedBones(int vertex)
{
    return vertex >= 0 && vertex < GetNumPoints()
               ? static_cast<int>(vertices[static_cast<size_t>(vertex)].size())
               : 0;
}

int MemSkin::Context::GetAssignedBone(int vertex, int index)
{
    if (index < 0 || index >= GetNumAssignedBones(vertex))
        return -1;
    return vertices[static_cast<size_t>(vertex)][static_cast<size_t>(index)].bone;
}

float MemSkin::Context::GetBoneWeight(int vertex, int index)
{
    if (index < 0 || index >= GetNumAssignedBones(vertex))
        return 0.0f;
    return vertices[static_cast<size_t>(vertex)][static_cast<size_t>(index)].weight;
}

// ---- Physique ------------------------------------------------------------------------------

class MemPhysique::RigidVertex : public IPhyRigidVertex {
public:
    RigidVertex(INode* node, const Point3& offset) : m_node(node), m_offset(offset) {}
    int GetVertexType() override { return RIGID_TYPE; }
    INode* GetNode() override { return m_node; }
    Point3 GetOffsetVector() override { return m_offset; }

private:
    INode* m_node;
    Point3 m_offset;
};

class MemPhysique::BlendedVertex : public IPhyBlendedRigidVertex {
public:
    explicit BlendedVertex(const Vertex& v) : m_vertex(v) {}
    int GetVertexType() override { return m_vertex.type; }
    int GetNumberNodes() override { return static_cast<int>(m_vertex.bones.size()); }
    INode* GetNode(int i) override
    {
        return i >= 0 && i < GetNumberNodes() ? m_vertex.bones[static_cast<size_t>(i)].first : nullptr;
    }
    float GetWeight(int i) override
    {
        return i >= 0 && i < GetNumberNodes() ? m_vertex.bones[static_cast<size_t>(i)].second : 0.0f;
    }
    Point3 GetOffsetVector(int) override { return m_vertex.offset; }

private:
    Vertex m_vertex;
};

// Vertex interfaces live in m_open until released. ConvertToRigid and AllowBlending set flags on
// the owning MemPhysique, so all of its contexts share them.
class MemPhysique::Context : public IPhyContextExport {
public:
    Context(MemPhysique& owner, std::vector<Vertex> vertices) : m_owner(owner), m_vertices(std::move(vertices)) {}
    void ConvertToRigid(BOOL flag) override { m_owner.m_rigid = flag != 0; }
    void AllowBlending(BOOL flag) override { m_owner.m_blending = flag != 0; }
    int GetNumberVertices() override { return static_cast<int>(m_vertices.size()); }
    // Every call makes a new interface, even for the same vertex. A rigid vertex names its first
    // bone, or null when it has none; any other type gets a copy of the whole vertex.
    IPhyVertexExport* GetVertexInterface(int i) override
    {
        if (i < 0 || i >= GetNumberVertices())
            return nullptr;
        const Vertex& v = m_vertices[static_cast<size_t>(i)];
        std::unique_ptr<IPhyVertexExport> made;
        if (v.type == RIGID_TYPE)
            made = std::make_unique<RigidVertex>(v.bones.empty() ? nullptr : v.bones[0].first, v.offset);
        else
            made = std::make_unique<BlendedVertex>(v);
        IPhyVertexExport* raw = made.get();
        m_open[raw] = std::move(made);
        return raw;
    }
    void ReleaseVertexInterface(IPhyVertexExport* vertex) override { m_open.erase(vertex); }
    int openVertices() const { return static_cast<int>(m_open.size()); }

private:
    MemPhysique& m_owner;
    std::vector<Vertex> m_vertices;
    std::map<IPhyVertexExport*, std::unique_ptr<IPhyVertexExport>> m_open;
};

// Contexts never released are deleted with the modifier.
MemPhysique::~MemPhysique()
{
    for (Context* c : m_contexts)
        delete c;
}

void* MemPhysique::GetInterface(ULONG id)
{
    if (id != I_PHYINTERFACE || m_noInterface)
        return MemModifier::GetInterface(id);
    ++m_open;
    return static_cast<IPhysiqueExport*>(this);
}

void MemPhysique::ReleaseInterface(ULONG id, void* iface)
{
    if (id == I_PHYINTERFACE && iface == static_cast<IPhysiqueExport*>(this) && m_open > 0)
        --m_open;
}

void MemPhysique::setInitTM(INode* node, const Matrix3& tm)
{
    m_init[node] = tm;
}

void MemPhysique::bindNode(INode* node, std::vector<Vertex> vertices)
{
    m_bindings[node] = std::move(vertices);
}

int MemPhysique::openVertexInterfaces() const
{
    int n = 0;
    for (const Context* c : m_contexts)
        n += c->openVertices();
    return n;
}

// Each call makes a new context holding a copy of the bound vertices, tracked until released; an
// unbound node gives nullptr.
IPhyContextExport* MemPhysique::GetContextInterface(INode* node)
{
    auto it = m_bindings.find(node);
    if (it == m_bindings.end())
        return nullptr;
    Context* context = new Context(*this, it->second);
    m_contexts.insert(context);
    return context;
}

// Returning right after the erase matters: the loop cannot go on over the set it just changed. An
// unknown pointer is ignored.
void MemPhysique::ReleaseContextInterface(IPhyContextExport* context)
{
    for (Context* c : m_contexts) {
        if (static_cast<IPhyContextExport*>(c) == context) {
            m_contexts.erase(c);
            delete c;
            return;
        }
    }
}

int MemPhysique::GetInitNodeTM(INode* node, Matrix3& initTM)
{
    if (!node)
        return NODE_NOT_FOUND;
    auto it = m_init.find(node);
    // Without a set matrix the node's transform at tick 0 is used.
    initTM = it != m_init.end() ? it->second : node->GetNodeTM(0);
    return MATRIX_RETURNED;
}

// ---- parameter blocks ------------------------------------------------------------------------

ParamValue ParamValue::ofFloat(float v) { ParamValue p; p.f = v; return p; }
ParamValue ParamValue::ofInt(int v) { ParamValue p; p.i = v; return p; }
// Every vector kind lives in one Point4: a Color gets alpha 1 and a Point3 gets w 0.
ParamValue ParamValue::ofColor(const Color& c) { ParamValue p; p.p = Point4(c.r, c.g, c.b, 1.0f); return p; }
ParamValue ParamValue::ofAColor(const AColor& c) { ParamValue p; p.p = Point4(c.r, c.g, c.b, c.a); return p; }
ParamValue ParamValue::ofPoint3(const Point3& v) { ParamValue p; p.p = Point4(v.x, v.y, v.z, 0.0f); return p; }
ParamValue ParamValue::ofPoint4(const Point4& v) { ParamValue p; p.p = v; return p; }
ParamValue ParamValue::ofString(const MSTR& text) { ParamValue p; p.s = text; return p; }
ParamValue ParamValue::ofTexmap(Texmap* map) { ParamValue p; p.map = map; return p; }
ParamValue ParamValue::ofMtl(Mtl* mtl) { ParamValue p; p.mtl = mtl; return p; }
ParamValue ParamValue::noBitmap() { return ParamValue(); }

// The bitmap is shared, so copies of this value refer to one bitmap and its found flag.
ParamValue ParamValue::ofBitmap(const MSTR& file, bool found)
{
    ParamValue p;
    p.bitmap = std::make_shared<PBBitmap>(BitmapInfo(file));
    p.bitmap->bi.setFileFound(found);
    return p;
}

// Without a local name the internal one is used. Ids are not checked for duplicates; find returns
// the first.
int MemParamBlock::addParam(ParamID id, const MSTR& internalName, ParamType2 type, const MSTR& localName)
{
    m_desc.addDefinition(id, internalName, type);
    Param param;
    param.id = id;
    param.type = type;
    param.localName = localName.isNull() ? internalName : localName;
    m_params.push_back(std::move(param));
    return static_cast<int>(m_params.size()) - 1;
}

MemParamBlock::Param* MemParamBlock::find(ParamID id)
{
    for (Param& p : m_params)
        if (p.id == id)
            return &p;
    return nullptr;
}

void MemParamBlock::setValue(ParamID id, const ParamValue& value)
{
    if (Param* p = find(id))
        p->value.set(value);
}

void MemParamBlock::setKey(ParamID id, TimeValue t, const ParamValue& value)
{
    if (Param* p = find(id))
        p->value.setKey(t, value);
}

// A controller is made when animation is turned on and dropped when it is turned off; reading
// values looks only at the stored value.
void MemParamBlock::setAnimated(ParamID id, bool animated)
{
    if (Param* p = find(id)) {
        if (animated && !p->controller)
            p->controller = std::make_unique<Control>(CTRL_FLOAT_CLASS_ID, KEYED_PARAM_CONTROL_CLASS_ID);
        else if (!animated)
            p->controller.reset();
    }
}

void MemParamBlock::setTable(ParamID id, std::vector<ParamValue> entries)
{
    if (Param* p = find(id))
        p->table = std::move(entries);
}

void MemParamBlock::setUnreadable(ParamID id, bool unreadable)
{
    if (Param* p = find(id))
        p->unreadable = unreadable;
}

ParamType2 MemParamBlock::GetParameterType(ParamID id)
{
    const Param* p = find(id);
    return p ? p->type : TYPE_UNSPECIFIED;
}

MSTR MemParamBlock::GetLocalName(ParamID id, int)
{
    const Param* p = find(id);
    return p ? p->localName : MSTR();
}

Control* MemParamBlock::GetController(ParamID id, int)
{
    Param* p = find(id);
    return p ? p->controller.get() : nullptr;
}

// Only table types have a count; all others give 0.
int MemParamBlock::Count(ParamID id)
{
    const Param* p = find(id);
    return p && (p->type & TYPE_TAB) ? static_cast<int>(p->table.size()) : 0;
}

// Gives nullptr for a missing or unreadable parameter, or one whose type is not among those the
// caller accepts. A table entry is read by index with t and valid unused; a keyed value narrows
// valid to t.
const ParamValue* MemParamBlock::read(ParamID id, TimeValue t, int tabIndex,
                                      std::initializer_list<ParamType2> types, Interval& valid)
{
    Param* p = find(id);
    if (!p || p->unreadable)
        return nullptr;
    bool accepted = false;
    for (ParamType2 type : types)
        accepted = accepted || type == p->type;
    if (!accepted)
        return nullptr;
    if (p->type & TYPE_TAB) {
        if (tabIndex < 0 || static_cast<size_t>(tabIndex) >= p->table.size())
            return nullptr;
        return &p->table[static_cast<size_t>(tabIndex)];
    }
    if (p->value.animated())
        valid &= Interval(t, t);
    return &p->value.ref(t);
}

template <class T, class Convert>
BOOL MemParamBlock::readAs(ParamID id, TimeValue t, int tabIndex, std::initializer_list<ParamType2> types,
                           Interval& valid, T& out, Convert convert)
{
    const ParamValue* r = read(id, t, tabIndex, types, valid);
    if (!r)
        return 0;
    out = convert(*r);
    return 1;
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex)
{
    // TYPE_FLOAT_TAB is accepted, so a float table is read through tabIndex.
    return readAs(id, t, tabIndex, {TYPE_FLOAT, TYPE_ANGLE, TYPE_PCNT_FRAC, TYPE_WORLD, TYPE_FLOAT_TAB}, valid, v,
                  [](const ParamValue& p) { return p.f; });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex)
{
    return readAs(id, t, tabIndex,
                  {TYPE_INT, TYPE_BOOL, TYPE_RADIOBTN_INDEX, TYPE_TIMEVALUE, TYPE_INDEX, TYPE_INT_TAB}, valid, v,
                  [](const ParamValue& p) { return p.i; });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, Color& v, Interval& valid, int tabIndex)
{
    return readAs(id, t, tabIndex, {TYPE_RGBA, TYPE_FRGBA}, valid, v,
                  [](const ParamValue& p) { return Color(p.p.x, p.p.y, p.p.z); });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, AColor& v, Interval& valid, int tabIndex)
{
    // An RGBA colour reads as opaque with alpha 1; an FRGBA one keeps its stored w.
    const bool opaque = GetParameterType(id) == TYPE_RGBA;
    return readAs(id, t, tabIndex, {TYPE_FRGBA, TYPE_RGBA}, valid, v, [opaque](const ParamValue& p) {
        return AColor(p.p.x, p.p.y, p.p.z, opaque ? 1.0f : p.p.w);
    });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid, int tabIndex)
{
    // An RGBA colour also reads as a Point3 of its red, green and blue.
    return readAs(id, t, tabIndex, {TYPE_POINT3, TYPE_RGBA}, valid, v,
                  [](const ParamValue& p) { return Point3(p.p.x, p.p.y, p.p.z); });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, Point4& v, Interval& valid, int tabIndex)
{
    return readAs(id, t, tabIndex, {TYPE_POINT4, TYPE_FRGBA}, valid, v, [](const ParamValue& p) { return p.p; });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& valid, int tabIndex)
{
    // Points into the parameter's stored string rather than a copy.
    return readAs(id, t, tabIndex, {TYPE_STRING, TYPE_FILENAME}, valid, v,
                  [](const ParamValue& p) { return p.s.data(); });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& valid, int tabIndex)
{
    return readAs(id, t, tabIndex, {TYPE_TEXMAP}, valid, v, [](const ParamValue& p) { return p.map; });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, PBBitmap*& v, Interval& valid, int tabIndex)
{
    // A value made with noBitmap gives a null bitmap.
    return readAs(id, t, tabIndex, {TYPE_BITMAP}, valid, v, [](const ParamValue& p) { return p.bitmap.get(); });
}

BOOL MemParamBlock::GetValue(ParamID id, TimeValue t, Mtl*& v, Interval& valid, int tabIndex)
{
    return readAs(id, t, tabIndex, {TYPE_MTL}, valid, v, [](const ParamValue& p) { return p.mtl; });
}

// ---- materials -----------------------------------------------------------------------------

void MemStdMtl::setMap(int slot, Texmap* map, bool enabled)
{
    // A slot outside the standard map range is ignored.
    if (slot < 0 || slot >= STD_NUM_MAPS)
        return;
    slots[slot].map = map;
    slots[slot].enabled = enabled;
}

BaseInterface* MemDxMtl::GetInterface(Interface_ID id)
{
    if (id == IDXMATERIAL_INTERFACE && !interfaceMissing)
        return static_cast<IDxMaterial*>(this);
    return MemMtlBase<Mtl>::GetInterface(id);
}

const MCHAR* MemDxMtl::GetEffectBitmapParamName(int index)
{
    return index >= 0 && index < GetNumberOfEffectBitmaps()
               ? effectBitmapNames[static_cast<size_t>(index)].data()
               : nullptr;
}

// ---- MemScene ------------------------------------------------------------------------------

MemScene::MemScene()
{
    // The root: handle 0, no parent, always m_nodes[0], and unlike nodes from addNode it gets no
    // controller.
    m_nodes.push_back(std::make_unique<MemNode>(*this, MSTR(u"Scene Root"), 0, nullptr));
    m_dirs[APP_HOST_ROOT_DIR] = MSTR(u".\\");
}

MemScene::~MemScene()
{
    // Only a scene that is current clears the core interface, so destroying another leaves the
    // current one installed.
    if (isCurrent())
        SetCOREInterface(nullptr);
}

void MemScene::setTicksPerFrame(int ticks)
{
    // Fewer than one tick per frame is ignored; the global setting changes only while this scene
    // is current.
    if (ticks < 1)
        return;
    m_ticksPerFrame = ticks;
    if (isCurrent())
        SetTicksPerFrame(ticks);
}

void MemScene::setRenderSize(int width, int height)
{
    m_width = width;
    m_height = height;
    // With a height of zero or less the previous aspect is kept.
    if (height > 0)
        m_aspect = static_cast<float>(width) / static_cast<float>(height);
}

void MemScene::makeCurrent()
{
    SetCOREInterface(this);
    SetTicksPerFrame(m_ticksPerFrame);
}

// A null parent means the root. Handles come from m_nextHandle in order; the node is appended last
// among its parent's children and gets a PRS controller. m_nodes owns it, and its address stays
// fixed.
MemNode* MemScene::addNode(const MSTR& name, MemNode* parent)
{
    if (!parent)
        parent = root();
    m_nodes.push_back(std::make_unique<MemNode>(*this, name, m_nextHandle++, parent));
    MemNode* node = m_nodes.back().get();
    node->setController(addControl(PRS_CONTROL_CLASS_ID));
    parent->m_children.push_back(node);
    return node;
}

// Moves of nodes without a parent, the root, are skipped. Moves [(A, P), (A, Q)] leave A under Q.
void MemScene::reparentAll(const std::vector<std::pair<MemNode*, MemNode*>>& moves)
{
    // Of several moves of one node the last decides where it ends; the
    // parents it leaves keep their other children in order.
    std::unordered_map<MemNode*, size_t> last;
    for (size_t i = 0; i < moves.size(); ++i)
        if (moves[i].first->m_parent)
            last[moves[i].first] = i;
    if (last.empty())
        return;
    std::unordered_set<MemNode*> left;
    for (const auto& [node, index] : last)
        left.insert(node->m_parent);
    // One pass over each parent left removes all moved children at once and keeps the others in
    // their order.
    for (MemNode* parent : left) {
        auto& kids = parent->m_children;
        kids.erase(std::remove_if(kids.begin(), kids.end(), [&](MemNode* c) { return last.count(c) != 0; }),
                   kids.end());
    }
    // Only each node's last move acts; moved nodes are appended in the order of those moves, a
    // null target meaning the root.
    for (size_t i = 0; i < moves.size(); ++i) {
        MemNode* node = moves[i].first;
        auto it = last.find(node);
        if (it == last.end() || it->second != i)
            continue;
        MemNode* parent = moves[i].second ? moves[i].second : root();
        node->m_parent = parent;
        parent->m_children.push_back(node);
    }
    transformsChanged();
}

// The first node in creation order with exactly this name.
MemNode* MemScene::findNode(const MSTR& name) const
{
    for (const auto& node : m_nodes)
        if (node->m_name == name)
            return node.get();
    return nullptr;
}

MemNode* MemScene::findHandle(ULONG handle) const
{
    for (const auto& node : m_nodes)
        if (node->m_handle == handle)
            return node.get();
    return nullptr;
}

// In creation order, the root first.
std::vector<MemNode*> MemScene::nodes() const
{
    std::vector<MemNode*> out;
    for (const auto& node : m_nodes)
        out.push_back(node.get());
    return out;
}

MemStdMtl* MemScene::addStdMtl(const MSTR& name)
{
    MemStdMtl* mtl = create<MemStdMtl>();
    mtl->name = name;
    return mtl;
}

MemMultiMtl* MemScene::addMultiMtl(const MSTR& name, std::vector<Mtl*> subMaterials)
{
    MemMultiMtl* mtl = create<MemMultiMtl>();
    mtl->name = name;
    mtl->subMaterials = std::move(subMaterials);
    return mtl;
}

MemDxMtl* MemScene::addDxMtl(const MSTR& name, const MSTR& effectFile)
{
    MemDxMtl* mtl = create<MemDxMtl>();
    mtl->name = name;
    mtl->effectFile.SetFileName(effectFile);
    return mtl;
}

int MemScene::GetSelNodeCount()
{
    int n = 0;
    for (const auto& node : m_nodes)
        n += node->m_selected ? 1 : 0;
    return n;
}

// The i-th selected node in creation order; a negative or too large i gives nullptr.
INode* MemScene::GetSelNode(int i)
{
    if (i < 0)
        return nullptr;
    for (const auto& node : m_nodes)
        if (node->m_selected && i-- == 0)
            return node.get();
    return nullptr;
}

// Each progress call is recorded for inspection; starting always succeeds.
BOOL MemScene::ProgressStart(const MCHAR* title, BOOL dispBar, LPTHREAD_START_ROUTINE fn, void*)
{
    ProgressCall call{ProgressCall::Start, title ? title : u"", title != nullptr, 0, dispBar != 0, fn != nullptr};
    m_progress.push_back(call);
    m_progressActive = true;
    return 1;
}

void MemScene::ProgressUpdate(int percent, BOOL showPercent, const MCHAR* title)
{
    ProgressCall call{ProgressCall::Update, title ? title : u"", title != nullptr, percent, showPercent != 0,
                      false};
    m_progress.push_back(call);
}

void MemScene::ProgressEnd()
{
    m_progress.push_back(ProgressCall{ProgressCall::End, u"", false, 0, false, false});
    m_progressActive = false;
}

// A directory never set gives an empty string.
const MCHAR* MemScene::GetDir(int which)
{
    auto it = m_dirs.find(which);
    return it != m_dirs.end() ? it->second.data() : u"";
}

} // namespace MaxSDK
