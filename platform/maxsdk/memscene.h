// The in-memory host: a scene that owns its nodes, objects, modifiers,
// materials and maps, implements the SDK interfaces over them, and offers a
// builder API for tests and the scene-file loader.
//
// Time-varying values (node transforms, material values, parameter values)
// are step keys: the value at t is that of the latest key at or before t,
// the first key before it, and the constant value without keys.
//
// Choices the host leaves open, as the stand-in makes them:
// - The root node is named "Scene Root", has handle 0, an identity transform
//   and no transform controller; other nodes get handles 1, 2, ... in
//   creation order and the controller PRS_CONTROL_CLASS_ID.
// - EvalWorldState gives the object below the modifier stack, unless an
//   enabled modifier carries a deformed object (setDeformedObject): then the
//   topmost such one. A node can be set to evaluate to no object.
// - Skin and Physique init transforms default to the node's transform at
//   tick 0 when a scene does not give them.
// - Physique vertex types are answered as given; ConvertToRigid and
//   AllowBlending are only recorded.
// - The host answers the same node transform for the same node and tick, so
//   the stand-in keeps the world transforms of parents it has worked out:
//   sampling every node at every tick costs nodes x ticks, whatever the
//   depth of the tree. A scene is therefore used on one thread at a time,
//   reads included.
#pragma once

#include "platform/maxsdk/sdkinterface.h"
#include "platform/maxsdk/sdkmtl.h"
#include "platform/maxsdk/sdkskin.h"

#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace MaxSDK {

class MemScene;

template <class T>
class Keyed {
public:
    Keyed() = default;
    Keyed(const T& constant) : m_constant(constant) {}
    // Drops the keys: the value is constant.
    void set(const T& value)
    {
        m_keys.clear();
        m_constant = value;
    }
    void setKey(TimeValue t, const T& value) { m_keys[t] = value; }
    T at(TimeValue t) const { return ref(t); }
    const T& ref(TimeValue t) const
    {
        TimeValue from, to;
        return ref(t, from, to);
    }
    // The value at t, and the ticks [from, to] around t that all have it.
    const T& ref(TimeValue t, TimeValue& from, TimeValue& to) const
    {
        from = TIME_NegInfinity;
        to = TIME_PosInfinity;
        if (m_keys.empty())
            return m_constant;
        auto it = m_keys.upper_bound(t);
        if (it != m_keys.end())
            to = it->first - 1;
        if (it == m_keys.begin())
            return it->second;
        --it;
        from = it->first;
        return it->second;
    }
    bool hasKeys() const { return !m_keys.empty(); }
    // Varies with time: more than one key.
    bool animated() const { return m_keys.size() > 1; }
    const std::map<TimeValue, T>& keys() const { return m_keys; }

private:
    std::map<TimeValue, T> m_keys;
    T m_constant{};
};

// ---- nodes --------------------------------------------------------------------------

class MemNode : public INode {
public:
    MemNode(MemScene& scene, MSTR name, ULONG handle, MemNode* parent);

    // Builder; each returns the node.
    MemNode& setName(const MSTR& name);
    MemNode& setObject(Object* object);
    // The node transform: world space by default; local (relative to the
    // parent's node transform at the same tick) after setLocal(true).
    MemNode& setTM(const Matrix3& tm);
    MemNode& setTMKey(TimeValue t, const Matrix3& tm);
    MemNode& setLocal(bool local);
    MemNode& setObjectOffset(const Matrix3& offset);
    MemNode& setController(Control* controller);
    MemNode& setMaterial(Mtl* mtl);
    MemNode& setUserPropBuffer(const MSTR& text);
    MemNode& setHidden(bool hidden);
    MemNode& setSelected(bool selected);
    MemNode& setHandle(ULONG handle);
    MemNode& setTarget(INode* target);
    // Overrides what EvalWorldState answers (null: no object).
    MemNode& setEvalObject(Object* object);
    MemNode& clearEvalObject();
    // Appends a key to note track `track`, making the tracks up to it; a
    // missing track (addMissingNoteTrack) takes no key.
    MemNode& addNoteKey(int track, TimeValue t, const MSTR& text);
    DefNoteTrack* addNoteTrack();
    // Moves the node under another parent (appended as its last child).
    void reparent(MemNode* parent);

    MemNode* parent() const { return m_parent; }
    const std::vector<MemNode*>& children() const { return m_children; }
    bool isLocal() const { return m_local; }
    const Matrix3& objectOffset() const { return m_objectOffset; }
    // Changed only through the builder, which keeps the transforms worked
    // out from them up to date.
    const Keyed<Matrix3>& tmKeys() const { return m_tm; }

    // INode
    const MCHAR* GetName() override { return m_name.data(); }
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) override;
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) override;
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) override;
    Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) override;
    Matrix3 GetParentTM(TimeValue t) override;
    Point3 GetObjOffsetPos() override;
    Quat GetObjOffsetRot() override;
    INode* GetParentNode() override { return m_parent; }
    int NumberOfChildren() override { return static_cast<int>(m_children.size()); }
    INode* GetChildNode(int i) override;
    int IsRootNode() override { return m_parent ? 0 : 1; }
    Object* GetObjectRef() override { return m_object; }
    const ObjectState& EvalWorldState(TimeValue t, BOOL evalHidden = 1) override;
    Control* GetTMController() override { return m_controller; }
    Mtl* GetMtl() override { return m_mtl; }
    INode* GetTarget() override { return m_target; }
    void GetUserPropBuffer(MSTR& buffer) override { buffer = m_userProps; }
    BOOL GetUserPropString(const MSTR& key, MSTR& value) override;
    BOOL GetUserPropInt(const MSTR& key, int& value) override;
    BOOL GetUserPropFloat(const MSTR& key, float& value) override;
    BOOL GetUserPropBool(const MSTR& key, BOOL& value) override;
    BOOL UserPropExists(const MSTR& key) override;
    int IsNodeHidden(BOOL = 0) override { return m_hidden ? 1 : 0; }
    int Selected() override { return m_selected ? 1 : 0; }
    ULONG GetHandle() override { return m_handle; }

private:
    friend class MemScene;
    // A world transform and the ticks [from, to] that all have it.
    struct SpanTM {
        TimeValue from;
        TimeValue to;
        Matrix3 tm;
    };
    bool findUserProp(const MSTR& key, std::u16string& value) const;
    // The node transform worked out through the parent chain, followed at
    // most MAX_TREE_DEPTH + 1 links up (memscene.cpp).
    Matrix3 nodeTM(TimeValue t);
    // Local links from this node up its parent chain, or more than
    // MAX_TREE_DEPTH + 1 when the chain is longer than that.
    int chainLength();
    // The world transform at t of a node whose chain is no longer than
    // MAX_TREE_DEPTH + 1, kept for the children that ask for it again.
    SpanTM spanTM(TimeValue t);
    bool findSpan(TimeValue t, SpanTM& out);
    void keepSpan(const SpanTM& span);

    MemScene& m_scene;
    MSTR m_name;
    ULONG m_handle;
    MemNode* m_parent;
    std::vector<MemNode*> m_children;
    Object* m_object = nullptr;
    Keyed<Matrix3> m_tm;
    bool m_local = false;
    Matrix3 m_objectOffset;
    Control* m_controller = nullptr;
    Mtl* m_mtl = nullptr;
    INode* m_target = nullptr;
    MSTR m_userProps;
    bool m_hidden = false;
    bool m_selected = false;
    bool m_evalOverride = false;
    Object* m_evalObject = nullptr;
    ObjectState m_state;
    // World transforms worked out for children, disjoint and in tick order,
    // valid while the scene's transform epoch is m_cacheEpoch.
    std::vector<SpanTM> m_cache;
    size_t m_cacheHint = 0;
    uint64_t m_cacheEpoch = 0;
    int m_chainLength = 0;
    uint64_t m_chainEpoch = 0;
};

// ---- objects ------------------------------------------------------------------------

// Geometry that is not a triangle object but converts to one: each
// conversion is a new TriObject the caller frees.
class MemGeomObject : public GeomObject {
public:
    explicit MemGeomObject(const Mesh& mesh, Class_ID classId = EDITABLE_GEOM_CLASS_ID)
        : GeomObject(classId), m_mesh(mesh) {}
    explicit MemGeomObject(Mesh&& mesh, Class_ID classId = EDITABLE_GEOM_CLASS_ID)
        : GeomObject(classId), m_mesh(std::move(mesh)) {}
    Mesh& mesh() { return m_mesh; }
    // Whether CanConvertToType accepts triangle meshes (true by default).
    void setConvertible(bool convertible) { m_convertible = convertible; }
    // CanConvertToType says yes but ConvertToType gives nothing.
    void setConversionFails(bool fails) { m_conversionFails = fails; }
    int CanConvertToType(Class_ID type) override;
    Object* ConvertToType(TimeValue t, Class_ID type) override;
    // TriObjects made by conversions and not yet freed, in this process.
    static int liveConversions();

private:
    Mesh m_mesh;
    bool m_convertible = true;
    bool m_conversionFails = false;
};

class MemHelper : public HelperObject {
public:
    explicit MemHelper(Class_ID classId = DUMMY_CLASS_ID) : HelperObject(classId) {}
};

class MemCamera : public CameraObject {
public:
    explicit MemCamera(Class_ID classId = SIMPLE_CAMERA_CLASS_ID) : CameraObject(classId) {}
    float fov = 0.785398f;
    bool ortho = false;
    float targetDistance = 160.0f;
    bool manualClip = false;
    float nearClip = 1.0f;
    float farClip = 1000.0f;
    // Calls of UpdateTargDistance so far.
    int updateTargetCalls = 0;

    void UpdateTargDistance(TimeValue t, INode* inode) override;
    int EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
    float GetTDist(TimeValue) override { return targetDistance; }
    int GetManualClip() override { return manualClip ? 1 : 0; }
    BOOL IsOrtho() override { return ortho ? 1 : 0; }
    float GetFOV(TimeValue) override { return fov; }
    float GetClipDist(TimeValue, int which) override { return which == CAM_YON_CLIP ? farClip : nearClip; }
};

class MemLight : public LightObject {
public:
    explicit MemLight(Class_ID classId = SIMPLE_LIGHT_CLASS_ID) : LightObject(classId) {}
    int type = OMNI_LGT;
    Color color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    int decay = DECAY_NONE;
    float atten[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // by ATTEN1_START .. ATTEN_END
    bool useNearAtten = false;
    bool useAtten = false;
    bool on = true;
    bool shadow = false;
    float hotspot = 43.0f;
    float fallsize = 45.0f;
    float targetDistance = 240.0f;
    // -1: from the type (spot: 1 and 3, directional: 2 and 4); else the answer.
    int spot = -1;
    int directional = -1;
    // Calls of IsSpot, IsDir and GetTDist so far.
    int spotQueries = 0;
    int dirQueries = 0;
    int tdistQueries = 0;

    int EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
    int Type() override { return type; }
    int GetDecayType() override { return decay; }
    Point3 GetRGBColor(TimeValue) override { return color; }
    float GetIntensity(TimeValue) override { return intensity; }
    float GetAtten(TimeValue, int which) override { return which >= 0 && which < 4 ? atten[which] : 0.0f; }
    BOOL GetUseAtten() override { return useAtten ? 1 : 0; }
    BOOL GetUseLight() override { return on ? 1 : 0; }
    BOOL GetShadow() override { return shadow ? 1 : 0; }
    float GetHotspot(TimeValue) override { return hotspot; }
    float GetFallsize(TimeValue) override { return fallsize; }
    float GetTDist(TimeValue) override
    {
        ++tdistQueries;
        return targetDistance;
    }
    BOOL IsSpot() override;
    BOOL IsDir() override;
};

class MemModifier : public Modifier {
public:
    explicit MemModifier(Class_ID classId = PLAIN_MODIFIER_CLASS_ID) : Modifier(classId) {}
    void DisableMod() override { m_enabled = false; ++m_disableCalls; }
    void EnableMod() override { m_enabled = true; ++m_enableCalls; }
    int IsEnabled() override { return m_enabled ? 1 : 0; }
    int disableCalls() const { return m_disableCalls; }
    int enableCalls() const { return m_enableCalls; }
    // While enabled, the node's world state shows this object (a posed mesh).
    void setDeformedObject(Object* object) { m_deformed = object; }
    Object* deformedObject() const { return m_deformed; }

private:
    bool m_enabled = true;
    int m_disableCalls = 0;
    int m_enableCalls = 0;
    Object* m_deformed = nullptr;
};

class MemDerivedObject : public IDerivedObject {
public:
    explicit MemDerivedObject(Object* base) : IDerivedObject(DERIVOB_CLASS_ID), m_base(base) {}
    // Appends below the modifiers already there (index 0 stays the top).
    void addModifier(Modifier* modifier) { m_modifiers.push_back(modifier); }
    int NumModifiers() override { return static_cast<int>(m_modifiers.size()); }
    Modifier* GetModifier(int index) override;
    Object* GetObjRef() override { return m_base; }
    int CanConvertToType(Class_ID type) override;
    // A conversion of the object below, always one the caller frees.
    Object* ConvertToType(TimeValue t, Class_ID type) override;
    ObjectState Eval(TimeValue t) override;

private:
    Object* m_base;
    std::vector<Modifier*> m_modifiers;
};

// ---- skinning ---------------------------------------------------------------------------

class MemSkin : public MemModifier, public ISkin {
public:
    MemSkin() : MemModifier(SKIN_CLASSID) {}
    using MemModifier::GetInterface;
    void* GetInterface(ULONG id) override;
    void ReleaseInterface(ULONG id, void* iface) override;

    struct Influence {
        int bone;     // index into the bone list; may be negative
        float weight;
    };
    // Builder.
    int addBone(INode* bone);
    void setBoneInitTM(INode* bone, const Matrix3& tm);
    void setSkinInitTM(INode* node, const Matrix3& tm);
    // The weights of the node's vertices: one list of influences per vertex.
    void bindNode(INode* node, std::vector<std::vector<Influence>> vertices);
    // GetInterface(I_SKIN) answers null.
    void setInterfaceMissing(bool missing) { m_noInterface = missing; }
    // GetInterface minus ReleaseInterface calls.
    int openInterfaces() const { return m_open; }

    // ISkin
    int GetNumBones() override { return static_cast<int>(m_bones.size()); }
    INode* GetBone(int index) override;
    int GetBoneInitTM(INode* node, Matrix3& tm, bool checkObjOffset = false) override;
    int GetSkinInitTM(INode* node, Matrix3& tm, bool checkObjOffset = false) override;
    ISkinContextData* GetContextInterface(INode* node) override;

private:
    class Context : public ISkinContextData {
    public:
        std::vector<std::vector<Influence>> vertices;
        int GetNumPoints() override { return static_cast<int>(vertices.size()); }
        int GetNumAssignedBones(int vertex) override;
        int GetAssignedBone(int vertex, int index) override;
        float GetBoneWeight(int vertex, int index) override;
    };
    int initTM(const std::map<INode*, Matrix3>& table, INode* node, Matrix3& tm, bool objOffset);

    std::vector<INode*> m_bones;
    std::map<INode*, Matrix3> m_boneInit;
    std::map<INode*, Matrix3> m_skinInit;
    std::map<INode*, std::unique_ptr<Context>> m_contexts;
    bool m_noInterface = false;
    int m_open = 0;
};

class MemPhysique : public MemModifier, public IPhysiqueExport {
public:
    MemPhysique() : MemModifier(PHYSIQUE_CLASS_ID) {}
    ~MemPhysique() override;
    using MemModifier::GetInterface;
    void* GetInterface(ULONG id) override;
    void ReleaseInterface(ULONG id, void* iface) override;

    struct Vertex {
        int type = RIGID_TYPE;
        // Rigid: one entry; blended: one per bone.
        std::vector<std::pair<INode*, float>> bones;
        Point3 offset;
    };
    // Builder.
    void setInitTM(INode* node, const Matrix3& tm);
    void bindNode(INode* node, std::vector<Vertex> vertices);
    void setInterfaceMissing(bool missing) { m_noInterface = missing; }

    int openInterfaces() const { return m_open; }
    int openContexts() const { return static_cast<int>(m_contexts.size()); }
    // Vertex interfaces handed out and not given back, over open contexts.
    int openVertexInterfaces() const;
    // Last values passed by any context.
    bool convertToRigidCalled() const { return m_rigid; }
    bool allowBlendingCalled() const { return m_blending; }

    // IPhysiqueExport
    int Version() override { return 30; }
    IPhyContextExport* GetContextInterface(INode* node) override;
    void ReleaseContextInterface(IPhyContextExport* context) override;
    int GetInitNodeTM(INode* node, Matrix3& initTM) override;

private:
    class RigidVertex;
    class BlendedVertex;
    class Context;

    std::map<INode*, Matrix3> m_init;
    std::map<INode*, std::vector<Vertex>> m_bindings;
    std::set<Context*> m_contexts;
    bool m_noInterface = false;
    int m_open = 0;
    bool m_rigid = false;
    bool m_blending = false;
};

// ---- materials and maps -----------------------------------------------------------------

class MemUVGen : public StdUVGen {
public:
    float uOffset = 0.0f, vOffset = 0.0f;
    float uTiling = 1.0f, vTiling = 1.0f;
    float wAngle = 0.0f;
    int tiling = U_WRAP | V_WRAP;
    int mapChannel = 1;
    float GetUOffs(TimeValue) override { return uOffset; }
    float GetVOffs(TimeValue) override { return vOffset; }
    float GetUScl(TimeValue) override { return uTiling; }
    float GetVScl(TimeValue) override { return vTiling; }
    float GetWAng(TimeValue) override { return wAngle; }
    int GetTextureTiling() override { return tiling; }
    int GetMapChannel() override { return mapChannel; }
};

// Shared by the map classes: name, UV generator, source and channel.
template <class Base>
class MemMapBase : public Base {
public:
    using Base::Base;
    MSTR name;
    int uvwSource = UVWSRC_EXPLICIT;
    // Null after removeUVGen.
    MemUVGen* uvGen() { return m_uvGen.get(); }
    void removeUVGen() { m_uvGen.reset(); }
    const MSTR& GetName() override { return name; }
    void Update(TimeValue, Interval&) override {}
    int NumSubTexmaps() override { return 0; }
    Texmap* GetSubTexmap(int) override { return nullptr; }
    UVGen* GetTheUVGen() override { return m_uvGen.get(); }
    int GetUVWSource() override { return uvwSource; }
    int GetMapChannel() override { return m_uvGen ? m_uvGen->mapChannel : 1; }

private:
    std::unique_ptr<MemUVGen> m_uvGen = std::make_unique<MemUVGen>();
};

class MemBitmapTex : public MemMapBase<BitmapTex> {
public:
    explicit MemBitmapTex(const MSTR& file = MSTR()) : m_file(file) {}
    const MCHAR* GetMapName() override { return m_file.data(); }
    void SetMapName(const MCHAR* file) override { m_file = MSTR(file); }

private:
    MSTR m_file;
};

// A map of another kind than a bitmap.
class MemTexmap : public MemMapBase<Texmap> {
public:
    explicit MemTexmap(Class_ID classId = PLAIN_TEXMAP_CLASS_ID) : MemMapBase<Texmap>(classId) {}
};

// One value of a parameter, of whichever kind its type reads.
struct ParamValue {
    float f = 0.0f;
    int i = 0;
    Point4 p;                  // points and colours: x y z w = r g b a
    MSTR s;
    Texmap* map = nullptr;
    Mtl* mtl = nullptr;
    std::shared_ptr<PBBitmap> bitmap;

    static ParamValue ofFloat(float v);
    static ParamValue ofInt(int v);
    static ParamValue ofColor(const Color& c);
    static ParamValue ofAColor(const AColor& c);
    static ParamValue ofPoint3(const Point3& v);
    static ParamValue ofPoint4(const Point4& v);
    static ParamValue ofString(const MSTR& text);
    static ParamValue ofTexmap(Texmap* map);
    static ParamValue ofMtl(Mtl* mtl);
    // A bitmap value; none (null PBBitmap) when file is empty and !found.
    static ParamValue ofBitmap(const MSTR& file, bool found = true);
    static ParamValue noBitmap();
};

class MemParamBlock : public IParamBlock2 {
public:
    // Builder: appends a parameter and answers its index.
    int addParam(ParamID id, const MSTR& internalName, ParamType2 type, const MSTR& localName = MSTR());
    // The constant value (or a key at t) of a parameter; unknown ids are ignored.
    void setValue(ParamID id, const ParamValue& value);
    void setKey(ParamID id, TimeValue t, const ParamValue& value);
    // Gives the parameter a controller: GetController answers it.
    void setAnimated(ParamID id, bool animated = true);
    // The entries of a table parameter (float or int tables).
    void setTable(ParamID id, std::vector<ParamValue> entries);
    // A read of the value fails (as an unreadable parameter does).
    void setUnreadable(ParamID id, bool unreadable = true);

    // IParamBlock2
    ParamBlockDesc2* GetDesc() override { return &m_desc; }
    int NumParams() override { return static_cast<int>(m_params.size()); }
    ParamType2 GetParameterType(ParamID id) override;
    MSTR GetLocalName(ParamID id, int tabIndex = -1) override;
    Control* GetController(ParamID id, int tabIndex = 0) override;
    int Count(ParamID id) override;
    BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, AColor& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, Point4& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, PBBitmap*& v, Interval& valid, int tabIndex = 0) override;
    BOOL GetValue(ParamID id, TimeValue t, Mtl*& v, Interval& valid, int tabIndex = 0) override;

private:
    struct Param {
        ParamID id;
        ParamType2 type;
        MSTR localName;
        Keyed<ParamValue> value;
        std::vector<ParamValue> table;
        std::unique_ptr<Control> controller;
        bool unreadable = false;
    };
    Param* find(ParamID id);
    // The value read for a kind, or null when the parameter cannot give it.
    const ParamValue* read(ParamID id, TimeValue t, int tabIndex, std::initializer_list<ParamType2> types,
                           Interval& valid);
    template <class T, class Convert>
    BOOL readAs(ParamID id, TimeValue t, int tabIndex, std::initializer_list<ParamType2> types, Interval& valid,
                T& out, Convert convert);

    ParamBlockDesc2 m_desc;
    std::vector<Param> m_params;
};

// Shared by the material classes: name, parameter block, sub-maps.
template <class Base>
class MemMtlBase : public Base {
public:
    using Base::Base;
    MSTR name;
    int updateCalls = 0;
    // The material's parameter block (made on first use).
    MemParamBlock& paramBlock();
    const MSTR& GetName() override { return name; }
    void Update(TimeValue, Interval&) override { ++updateCalls; }
    int NumSubTexmaps() override { return 0; }
    Texmap* GetSubTexmap(int) override { return nullptr; }
    int NumSubMtls() override { return 0; }
    Mtl* GetSubMtl(int) override { return nullptr; }
    BOOL GetSelfIllumColorOn(int = 0, BOOL = 0) override { return 0; }
    int NumParamBlocks() override { return m_block ? 1 : 0; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? m_block.get() : nullptr; }

private:
    std::unique_ptr<MemParamBlock> m_block;
};

template <class Base>
MemParamBlock& MemMtlBase<Base>::paramBlock()
{
    if (!m_block)
        m_block = std::make_unique<MemParamBlock>();
    return *m_block;
}

class MemStdMtl : public MemMtlBase<StdMat2> {
public:
    explicit MemStdMtl(Class_ID classId = STDMTL2_CLASS_ID) : MemMtlBase<StdMat2>(classId) {}
    Keyed<float> opacity{1.0f};
    bool twoSided = false;
    Keyed<float> shinStrength{0.0f};
    Keyed<float> shininess{0.1f};
    Keyed<float> selfIllum{0.0f};
    bool selfIllumColorOn = false;
    Keyed<Color> selfIllumColor{Color(0.0f, 0.0f, 0.0f)};
    Keyed<Color> ambient{Color(0.588f, 0.588f, 0.588f)};
    Keyed<Color> diffuse{Color(0.588f, 0.588f, 0.588f)};
    Keyed<Color> specular{Color(0.9f, 0.9f, 0.9f)};
    struct Slot {
        Texmap* map = nullptr;
        bool enabled = false;
        float amount = 1.0f;
    };
    Slot slots[STD_NUM_MAPS];
    // Puts a map in a slot (ID_DI, ID_SP, ...), enabled unless told otherwise.
    void setMap(int slot, Texmap* map, bool enabled = true);

    int NumSubTexmaps() override { return STD_NUM_MAPS; }
    Texmap* GetSubTexmap(int i) override { return i >= 0 && i < STD_NUM_MAPS ? slots[i].map : nullptr; }
    BOOL GetSelfIllumColorOn(int = 0, BOOL = 0) override { return selfIllumColorOn ? 1 : 0; }
    float GetOpacity(TimeValue t) override { return opacity.at(t); }
    BOOL MapEnabled(int slot) override { return slot >= 0 && slot < STD_NUM_MAPS && slots[slot].enabled ? 1 : 0; }
    float GetTexmapAmt(int slot, TimeValue) override
    {
        return slot >= 0 && slot < STD_NUM_MAPS ? slots[slot].amount : 0.0f;
    }
    BOOL GetTwoSided() override { return twoSided ? 1 : 0; }
    float GetShinStr(TimeValue t) override { return shinStrength.at(t); }
    float GetShininess(TimeValue t) override { return shininess.at(t); }
    float GetSelfIllum(TimeValue t) override { return selfIllum.at(t); }
    Color GetAmbient(TimeValue t) override { return ambient.at(t); }
    Color GetDiffuse(TimeValue t) override { return diffuse.at(t); }
    Color GetSpecular(TimeValue t) override { return specular.at(t); }
    Color GetSelfIllumColor(TimeValue t) override { return selfIllumColor.at(t); }
};

class MemMultiMtl : public MemMtlBase<Mtl> {
public:
    MemMultiMtl() : MemMtlBase<Mtl>(MULTI_CLASS_ID) {}
    // Slots may be null.
    std::vector<Mtl*> subMaterials;
    int NumSubMtls() override { return static_cast<int>(subMaterials.size()); }
    Mtl* GetSubMtl(int i) override
    {
        return i >= 0 && i < NumSubMtls() ? subMaterials[static_cast<size_t>(i)] : nullptr;
    }
};

class MemDxMtl : public MemMtlBase<Mtl>, public IDxMaterial {
public:
    MemDxMtl() : MemMtlBase<Mtl>(DXMATERIAL_CLASS_ID) {}
    AssetManagement::AssetUser effectFile;
    std::vector<MSTR> effectBitmapNames;
    // GetInterface(IDXMATERIAL_INTERFACE) answers null.
    bool interfaceMissing = false;

    using MemMtlBase<Mtl>::GetInterface;
    BaseInterface* GetInterface(Interface_ID id) override;
    const AssetManagement::AssetUser& GetEffectFile() override { return effectFile; }
    int GetNumberOfEffectBitmaps() override { return static_cast<int>(effectBitmapNames.size()); }
    const MCHAR* GetEffectBitmapParamName(int index) override;
};

// A material of any other class.
class MemPlainMtl : public MemMtlBase<Mtl> {
public:
    explicit MemPlainMtl(Class_ID classId = PLAIN_MTL_CLASS_ID) : MemMtlBase<Mtl>(classId) {}
};

// ---- the scene ----------------------------------------------------------------------------

class MemScene : public Interface {
public:
    MemScene();
    ~MemScene() override;
    MemScene(const MemScene&) = delete;
    MemScene& operator=(const MemScene&) = delete;

    // Scene settings.
    void setAnimRange(TimeValue start, TimeValue end) { m_range = Interval(start, end); }
    // Values below 1 are refused. Applied to GetTicksPerFrame by makeCurrent
    // and, while this scene is current, at once.
    void setTicksPerFrame(int ticks);
    int ticksPerFrame() const { return m_ticksPerFrame; }
    void setDir(int which, const MSTR& dir) { m_dirs[which] = dir; }
    void setHostDir(const MSTR& dir) { setDir(APP_HOST_ROOT_DIR, dir); }
    void setRenderSize(int width, int height);
    void setRenderAspect(float aspect) { m_aspect = aspect; }
    void setTime(TimeValue t) { m_time = t; }
    // What a host passes to DoExport for this scene.
    void setSuppressPrompts(bool suppress) { m_suppressPrompts = suppress; }
    bool suppressPrompts() const { return m_suppressPrompts; }
    // Makes this the running host: GetCOREInterface and GetTicksPerFrame.
    void makeCurrent();
    bool isCurrent() const { return GetCOREInterface() == this; }

    // Nodes, in creation order; the root comes first.
    MemNode* root() { return m_nodes.front().get(); }
    MemNode* addNode(const MSTR& name, MemNode* parent = nullptr);
    // Moves each node under its parent (null: the root) as reparent() would,
    // one move after another, in time linear in the nodes and the moves.
    // No move may make a cycle.
    void reparentAll(const std::vector<std::pair<MemNode*, MemNode*>>& moves);
    // The first node of that name in creation order, or null.
    MemNode* findNode(const MSTR& name) const;
    MemNode* findHandle(ULONG handle) const;
    std::vector<MemNode*> nodes() const;

    // Objects the scene owns.
    template <class T, class... Args>
    T* create(Args&&... args)
    {
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = owned.get();
        raw->setOwnedByScene(true);
        m_owned.push_back(std::move(owned));
        return raw;
    }
    TriObject* addTriObject(const Mesh& mesh) { return create<TriObject>(mesh); }
    TriObject* addTriObject(Mesh&& mesh) { return create<TriObject>(std::move(mesh)); }
    MemGeomObject* addGeomObject(const Mesh& mesh, Class_ID classId = EDITABLE_GEOM_CLASS_ID)
    {
        return create<MemGeomObject>(mesh, classId);
    }
    MemGeomObject* addGeomObject(Mesh&& mesh, Class_ID classId = EDITABLE_GEOM_CLASS_ID)
    {
        return create<MemGeomObject>(std::move(mesh), classId);
    }
    MemHelper* addDummy() { return create<MemHelper>(DUMMY_CLASS_ID); }
    MemHelper* addHelper(Class_ID classId) { return create<MemHelper>(classId); }
    MemCamera* addCamera() { return create<MemCamera>(); }
    MemLight* addLight() { return create<MemLight>(); }
    MemDerivedObject* addDerivedObject(Object* base) { return create<MemDerivedObject>(base); }
    MemModifier* addModifier(Class_ID classId) { return create<MemModifier>(classId); }
    MemSkin* addSkin() { return create<MemSkin>(); }
    MemPhysique* addPhysique() { return create<MemPhysique>(); }
    Control* addControl(Class_ID classId, SClass_ID superClass = CTRL_MATRIX3_CLASS_ID)
    {
        return create<Control>(superClass, classId);
    }
    MemStdMtl* addStdMtl(const MSTR& name);
    MemMultiMtl* addMultiMtl(const MSTR& name, std::vector<Mtl*> subMaterials);
    MemDxMtl* addDxMtl(const MSTR& name, const MSTR& effectFile);
    MemBitmapTex* addBitmapTex(const MSTR& file) { return create<MemBitmapTex>(file); }
    MemTexmap* addTexmap(Class_ID classId = PLAIN_TEXMAP_CLASS_ID) { return create<MemTexmap>(classId); }

    // What the progress bar was told.
    struct ProgressCall {
        enum Kind { Start, Update, End } kind;
        std::u16string title;   // empty when no title was given
        bool hasTitle = false;
        int percent = 0;
        bool show = false;      // the bar (Start) or the percentage (Update)
        bool hasFunction = false;
    };
    const std::vector<ProgressCall>& progressCalls() const { return m_progress; }
    bool progressActive() const { return m_progressActive; }
    void clearProgressCalls() { m_progress.clear(); }

    // Interface
    Interval GetAnimRange() override { return m_range; }
    TimeValue GetTime() override { return m_time; }
    INode* GetRootNode() override { return root(); }
    int GetSelNodeCount() override;
    INode* GetSelNode(int i) override;
    BOOL ProgressStart(const MCHAR* title, BOOL dispBar, LPTHREAD_START_ROUTINE fn, void* arg) override;
    void ProgressUpdate(int percent, BOOL showPercent = 1, const MCHAR* title = nullptr) override;
    void ProgressEnd() override;
    BOOL GetCancel() override { return 0; }
    const MCHAR* GetDir(int which) override;
    float GetRendImageAspect() override { return m_aspect; }
    int GetRendWidth() override { return m_width; }
    int GetRendHeight() override { return m_height; }
    HWND GetMAXHWnd() override { return nullptr; }

private:
    friend class MemNode;
    // Node transforms are answered from what was worked out before as long
    // as no node's transform, keys, locality or parent has changed since:
    // each such change starts a new epoch.
    void transformsChanged() { ++m_tmEpoch; }

    std::vector<std::unique_ptr<MemNode>> m_nodes;
    uint64_t m_tmEpoch = 1;
    // Room for the chains the nodes walk, kept between walks.
    std::vector<MemNode*> m_pathScratch;
    std::vector<std::unique_ptr<Animatable>> m_owned;
    Interval m_range{0, 100 * 160};
    int m_ticksPerFrame = 160;
    std::map<int, MSTR> m_dirs;
    int m_width = 640;
    int m_height = 480;
    float m_aspect = 640.0f / 480.0f;
    TimeValue m_time = 0;
    bool m_suppressPrompts = false;
    std::vector<ProgressCall> m_progress;
    bool m_progressActive = false;
    ULONG m_nextHandle = 1;
};

} // namespace MaxSDK
