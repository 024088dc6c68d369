// The host's scene objects as the exporter sees them: animatables with note
// tracks and interfaces, controllers, objects (geometry, triangle objects,
// helpers, cameras, lights, derived objects with their modifier stack) and
// scene nodes.
//
// Ownership: the scene owns every node, object, modifier, material and map.
// ConvertToType answers either the object itself or a new object that the
// caller owns and frees with DeleteThis ("delete it if it is not the object"):
//     TriObject* tri = (TriObject*)obj->ConvertToType(t, TRIOBJ_CLASS_ID);
//     ... use tri->GetMesh() ...
//     if (tri && tri != obj) tri->DeleteThis();
// DeleteThis on an object the scene owns does nothing but count the misuse
// (Animatable::refusedDeletes), so tests can assert that none happened.
#pragma once

#include "platform/maxsdk/sdkmesh.h"

#include <memory>
#include <utility>
#include <vector>

namespace MaxSDK {

class INode;
class Mtl;
class IParamBlock2;
class Object;

// Base of the interfaces handed out by Animatable::GetInterface(Interface_ID).
class BaseInterface {
public:
    virtual ~BaseInterface() = default;
    virtual Interface_ID GetID() = 0;
};

class NoteKey {
public:
    NoteKey(TimeValue t, const MSTR& text) : time(t), note(text) {}
    TimeValue time;
    MSTR note;
};
using NoteKeyTab = Tab<NoteKey*>;

class NoteTrack {
public:
    virtual ~NoteTrack() = default;
};

// The host's default note track: its keys in order (they may hold nulls).
class DefNoteTrack : public NoteTrack {
public:
    DefNoteTrack() = default;
    DefNoteTrack(const DefNoteTrack&) = delete;
    DefNoteTrack& operator=(const DefNoteTrack&) = delete;
    ~DefNoteTrack() override;
    // Appends a key the track owns; keys are kept in the order added.
    NoteKey* AddKey(TimeValue t, const MSTR& text);
    // Stand-in: appends a slot that holds no key, as a host track can.
    void AddMissingKey();
    NoteKeyTab keys;
};

class Animatable {
public:
    Animatable(SClass_ID superClass, Class_ID classId) : m_superClassId(superClass), m_classId(classId) {}
    Animatable(const Animatable&) = delete;
    Animatable& operator=(const Animatable&) = delete;
    virtual ~Animatable();

    virtual Class_ID ClassID() { return m_classId; }
    virtual SClass_ID SuperClassID() { return m_superClassId; }

    // Interfaces by number (Skin, Physique); give each back with ReleaseInterface.
    virtual void* GetInterface(ULONG id);
    virtual void ReleaseInterface(ULONG id, void* iface);
    // Interfaces by id (the shader material's effect-file interface).
    virtual BaseInterface* GetInterface(Interface_ID id);

    virtual int NumParamBlocks() { return 0; }
    virtual IParamBlock2* GetParamBlock(int i);

    // Note tracks, in the order added; the animatable owns them. A slot
    // may answer null (see addMissingNoteTrack).
    BOOL HasNoteTracks() { return m_noteTracks.empty() ? 0 : 1; }
    int NumNoteTracks() { return static_cast<int>(m_noteTracks.size()); }
    NoteTrack* GetNoteTrack(int i);
    // A null track is not added.
    void AddNoteTrack(NoteTrack* track);
    // Stand-in: a track slot whose GetNoteTrack answers null.
    void addMissingNoteTrack() { m_noteTracks.emplace_back(); }

    // Frees an object that the caller owns (see the top of this file).
    virtual void DeleteThis();

    // Stand-in: objects the scene owns refuse DeleteThis.
    void setOwnedByScene(bool owned) { m_ownedByScene = owned; }
    bool ownedByScene() const { return m_ownedByScene; }
    // Number of refused DeleteThis calls in this process.
    static int refusedDeletes();

protected:
    void setClassIds(SClass_ID superClass, Class_ID classId)
    {
        m_superClassId = superClass;
        m_classId = classId;
    }

private:
    SClass_ID m_superClassId;
    Class_ID m_classId;
    std::vector<std::unique_ptr<NoteTrack>> m_noteTracks;
    bool m_ownedByScene = false;
};

// A controller. The stand-in's controllers carry only their ids: values come
// from the keys of what they control.
class Control : public Animatable {
public:
    Control(SClass_ID superClass, Class_ID classId) : Animatable(superClass, classId) {}
};

class ObjectState {
public:
    ObjectState() = default;
    explicit ObjectState(Object* o) : obj(o) {}
    Object* obj = nullptr;
};

class Object : public Animatable {
public:
    using Animatable::Animatable;
    // Nonzero when the object can give an object of that class.
    virtual int CanConvertToType(Class_ID) { return 0; }
    // This object or a new one the caller owns; null when it cannot.
    virtual Object* ConvertToType(TimeValue, Class_ID) { return nullptr; }
    virtual ObjectState Eval(TimeValue) { return ObjectState(this); }
};

class GeomObject : public Object {
public:
    explicit GeomObject(Class_ID classId) : Object(GEOMOBJECT_CLASS_ID, classId) {}
};

// The triangle-mesh object. Its conversion to TRIOBJ_CLASS_ID is itself.
class TriObject : public GeomObject {
public:
    TriObject() : GeomObject(TRIOBJ_CLASS_ID) {}
    explicit TriObject(const Mesh& m) : GeomObject(TRIOBJ_CLASS_ID), mesh(m) {}
    explicit TriObject(Mesh&& m) : GeomObject(TRIOBJ_CLASS_ID), mesh(std::move(m)) {}
    Mesh& GetMesh() { return mesh; }
    int CanConvertToType(Class_ID type) override { return type == TRIOBJ_CLASS_ID ? 1 : 0; }
    Object* ConvertToType(TimeValue, Class_ID type) override
    {
        return type == TRIOBJ_CLASS_ID ? this : nullptr;
    }
    Mesh mesh;
};

class HelperObject : public Object {
public:
    explicit HelperObject(Class_ID classId) : Object(HELPER_CLASS_ID, classId) {}
};

// ---- cameras -----------------------------------------------------------------

constexpr int CAM_HITHER_CLIP = 0;
constexpr int CAM_YON_CLIP = 1;
constexpr int REF_SUCCEED = 1;
constexpr int REF_FAIL = 0;

struct CameraState {
    BOOL isOrtho = 0;
    float fov = 0.0f;      // radians, horizontal
    float tdist = 0.0f;    // target distance
    BOOL horzLine = 0;
    int manualClip = 0;
    float hither = 0.0f;   // near clip
    float yon = 0.0f;      // far clip
    float nearRange = 0.0f;
    float farRange = 0.0f;
};

class CameraObject : public Object {
public:
    explicit CameraObject(Class_ID classId) : Object(CAMERA_CLASS_ID, classId) {}
    // A camera with a target node measures its distance to it at t.
    virtual void UpdateTargDistance(TimeValue t, INode* inode) = 0;
    virtual int EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) = 0;
    virtual float GetTDist(TimeValue t) = 0;
    virtual int GetManualClip() = 0;
    virtual BOOL IsOrtho() = 0;
    virtual float GetFOV(TimeValue t) = 0;
    virtual float GetClipDist(TimeValue t, int which) = 0;
};
using GenCamera = CameraObject;

// ---- lights --------------------------------------------------------------------

enum LightType : int {
    OMNI_LGT = 0,
    SPOT_LGT = 1,
    DIRECT_LGT = 2,
    FREE_SPOT_LGT = 3,
    TARGET_DIRECT_LGT = 4,
    AMBIENT_LGT = 5,
};

constexpr int DECAY_NONE = 0;
constexpr int DECAY_INV = 1;
constexpr int DECAY_INVSQ = 2;

// GetAtten ids: near start and end, far start and end.
constexpr int ATTEN1_START = 0;
constexpr int ATTEN1_END = 1;
constexpr int ATTEN_START = 2;
constexpr int ATTEN_END = 3;

struct LightState {
    int type = OMNI_LGT;
    Matrix3 tm;
    Color color;
    float intens = 1.0f;
    float hotsize = 0.0f;
    float fallsize = 0.0f;
    int useNearAtten = 0;
    float nearAttenStart = 0.0f;
    float nearAttenEnd = 0.0f;
    int useAtten = 0;
    float attenStart = 0.0f;  // far attenuation start
    float attenEnd = 0.0f;    // far attenuation end
    int shape = 0;
    float aspect = 1.0f;
    BOOL overshoot = 0;
    BOOL shadow = 0;
    BOOL on = 1;
    BOOL affectDiffuse = 1;
    BOOL affectSpecular = 1;
    BOOL ambientOnly = 0;
    DWORD extra = 0;
};

class LightObject : public Object {
public:
    explicit LightObject(Class_ID classId) : Object(LIGHT_CLASS_ID, classId) {}
    virtual int EvalLightState(TimeValue t, Interval& valid, LightState* ls) = 0;
    virtual int Type() = 0;
    virtual int GetDecayType() = 0;
    virtual Point3 GetRGBColor(TimeValue t) = 0;
    virtual float GetIntensity(TimeValue t) = 0;
    virtual float GetAtten(TimeValue t, int which) = 0;
    virtual BOOL GetUseAtten() = 0;
    virtual BOOL GetUseLight() = 0;
    virtual BOOL GetShadow() = 0;
    virtual float GetHotspot(TimeValue t) = 0;
    virtual float GetFallsize(TimeValue t) = 0;
    virtual float GetTDist(TimeValue t) = 0;
    // A spot light (targeted or free) / a directional light.
    virtual BOOL IsSpot() = 0;
    virtual BOOL IsDir() = 0;
};
using GenLight = LightObject;

// ---- modifiers and derived objects -------------------------------------------------

class Modifier : public Animatable {
public:
    explicit Modifier(Class_ID classId) : Animatable(OSM_CLASS_ID, classId) {}
    virtual void DisableMod() = 0;
    virtual void EnableMod() = 0;
    virtual int IsEnabled() = 0;
};

// An object with a modifier stack; modifier 0 is the top of the stack.
class IDerivedObject : public Object {
public:
    explicit IDerivedObject(Class_ID classId) : Object(GEN_DERIVOB_CLASS_ID, classId) {}
    virtual int NumModifiers() = 0;
    // Null outside 0 .. NumModifiers() - 1.
    virtual Modifier* GetModifier(int index) = 0;
    // The object below the stack (possibly another derived object).
    virtual Object* GetObjRef() = 0;
};

// ---- nodes -------------------------------------------------------------------------

class INode : public Animatable {
public:
    INode() : Animatable(NODE_CLASS_ID, Class_ID(1, 0)) {}

    virtual const MCHAR* GetName() = 0;
    // World transform of the node's pivot at t.
    virtual Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) = 0;
    // The object's world transform: the object offset, then the node transform.
    virtual Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) = 0;
    virtual Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) = 0;
    virtual Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) = 0;
    // The parent's node transform (identity for the root).
    virtual Matrix3 GetParentTM(TimeValue t) = 0;
    virtual Point3 GetObjOffsetPos() = 0;
    virtual Quat GetObjOffsetRot() = 0;

    virtual INode* GetParentNode() = 0;
    virtual int NumberOfChildren() = 0;
    // Null outside 0 .. NumberOfChildren() - 1.
    virtual INode* GetChildNode(int i) = 0;
    virtual int IsRootNode() = 0;
    // The object reference (possibly a derived object), null for none.
    virtual Object* GetObjectRef() = 0;
    // The object after its modifier stack at t; obj may be null.
    virtual const ObjectState& EvalWorldState(TimeValue t, BOOL evalHidden = 1) = 0;
    // Null for a node without a transform controller.
    virtual Control* GetTMController() = 0;
    virtual Mtl* GetMtl() = 0;
    virtual INode* GetTarget() = 0;

    // User-defined properties: a text of "key = value" lines. Lookups match the
    // key without regard to letter case; a line holding only the key counts as
    // the key with an empty value. A failed lookup returns 0 and leaves the
    // output untouched; integer, float and bool lookups fail on a value that is
    // not a whole number / number / boolean word.
    virtual void GetUserPropBuffer(MSTR& buffer) = 0;
    virtual BOOL GetUserPropString(const MSTR& key, MSTR& value) = 0;
    virtual BOOL GetUserPropInt(const MSTR& key, int& value) = 0;
    virtual BOOL GetUserPropFloat(const MSTR& key, float& value) = 0;
    virtual BOOL GetUserPropBool(const MSTR& key, BOOL& value) = 0;
    virtual BOOL UserPropExists(const MSTR& key) = 0;

    virtual int IsNodeHidden(BOOL forRenderer = 0) = 0;
    virtual int Selected() = 0;
    // A number unique in the scene (the root's is 0).
    virtual ULONG GetHandle() = 0;
};

} // namespace MaxSDK
