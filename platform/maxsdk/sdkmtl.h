// The host's materials and maps: Standard, Multi/Sub-Object and DirectX
// Shader materials, texture maps with their UV generators, bitmaps, parameter
// blocks and the effect-file interface of the shader material.
#pragma once

#include "platform/maxsdk/sdkscene.h"

namespace MaxSDK {

class Texmap;
class UVGen;

namespace AssetManagement {

// A file the scene refers to.
class AssetUser {
public:
    AssetUser() = default;
    explicit AssetUser(const MSTR& file) : m_file(file) {}
    const MSTR& GetFileName() const { return m_file; }
    void SetFileName(const MSTR& file) { m_file = file; }

private:
    MSTR m_file;
};

} // namespace AssetManagement

// ---- bitmaps -------------------------------------------------------------------------

using BMMRES = int;
constexpr BMMRES BMMRES_SUCCESS = 0;
constexpr BMMRES BMMRES_FILENOTFOUND = 1;

// Information about an image file. The stand-in keeps its name; whether the
// host would find the file is a flag that scenes set (found by default).
class BitmapInfo {
public:
    BitmapInfo() = default;
    explicit BitmapInfo(const MSTR& name) : m_name(name) {}
    const MCHAR* Name() const { return m_name.data(); }
    void SetName(const MSTR& name) { m_name = name; }
    bool fileFound() const { return m_found; }
    void setFileFound(bool found) { m_found = found; }

private:
    MSTR m_name;
    bool m_found = true;
};

// A bitmap parameter's value.
class PBBitmap {
public:
    PBBitmap() = default;
    explicit PBBitmap(const BitmapInfo& info) : bi(info) {}
    BitmapInfo bi;
};

// The host's bitmap manager; the stand-in knows only names.
class BitmapManager {
public:
    virtual ~BitmapManager() = default;
    // Fills bi for the file: its name. Fails for an empty name.
    virtual BMMRES GetImageInfo(BitmapInfo* bi, const MCHAR* filename);
};

extern BitmapManager* TheManager;

// Resolves bi's name to a full path: TRUE when the file is known to the host
// (a non-empty name whose found flag is set); the name is kept as it is.
BOOL BMMGetFullFilename(BitmapInfo* bi);

// ---- material base -------------------------------------------------------------------

class MtlBase : public Animatable {
public:
    using Animatable::Animatable;
    virtual const MSTR& GetName() = 0;
    virtual void Update(TimeValue t, Interval& valid) = 0;
    // Sub-maps; null outside 0 .. NumSubTexmaps() - 1.
    virtual int NumSubTexmaps() = 0;
    virtual Texmap* GetSubTexmap(int i) = 0;
};
using ISubMap = MtlBase;

class Mtl : public MtlBase {
public:
    explicit Mtl(Class_ID classId) : MtlBase(MATERIAL_CLASS_ID, classId) {}
    // Sub-materials; null outside 0 .. NumSubMtls() - 1 and for empty slots.
    virtual int NumSubMtls() = 0;
    virtual Mtl* GetSubMtl(int i) = 0;
    virtual BOOL GetSelfIllumColorOn(int mtlNum = 0, BOOL backFace = 0) = 0;
};

// Map slots of the Standard material.
constexpr int ID_AM = 0;
constexpr int ID_DI = 1;
constexpr int ID_SP = 2;
constexpr int ID_SH = 3;
constexpr int ID_SS = 4;
constexpr int ID_SI = 5;
constexpr int ID_OP = 6;
constexpr int ID_FI = 7;
constexpr int ID_BU = 8;
constexpr int ID_RL = 9;
constexpr int ID_RR = 10;
constexpr int ID_DP = 11;
constexpr int STD_NUM_MAPS = 12;

class StdMat : public Mtl {
public:
    using Mtl::Mtl;
    virtual float GetOpacity(TimeValue t) = 0;
    virtual BOOL MapEnabled(int slot) = 0;
    virtual float GetTexmapAmt(int slot, TimeValue t) = 0;
    virtual BOOL GetTwoSided() = 0;
    // Specular level.
    virtual float GetShinStr(TimeValue t) = 0;
    // Glossiness.
    virtual float GetShininess(TimeValue t) = 0;
    virtual float GetSelfIllum(TimeValue t) = 0;
    virtual Color GetAmbient(TimeValue t) = 0;
    virtual Color GetDiffuse(TimeValue t) = 0;
    virtual Color GetSpecular(TimeValue t) = 0;
};

class StdMat2 : public StdMat {
public:
    using StdMat::StdMat;
    virtual Color GetSelfIllumColor(TimeValue t) = 0;
};

// ---- maps ------------------------------------------------------------------------------

// Texmap::GetUVWSource values.
constexpr int UVWSRC_EXPLICIT = 0;
constexpr int UVWSRC_OBJXYZ = 1;
constexpr int UVWSRC_EXPLICIT2 = 2;
constexpr int UVWSRC_WORLDXYZ = 3;

// StdUVGen::GetTextureTiling bits.
constexpr int U_WRAP = 1;
constexpr int V_WRAP = 2;
constexpr int U_MIRROR = 4;
constexpr int V_MIRROR = 8;

class UVGen : public Animatable {
public:
    explicit UVGen(Class_ID classId) : Animatable(UVGEN_CLASS_ID, classId) {}
};

class StdUVGen : public UVGen {
public:
    StdUVGen() : UVGen(STDUVGEN_CLASS_ID) {}
    virtual float GetUOffs(TimeValue t) = 0;
    virtual float GetVOffs(TimeValue t) = 0;
    virtual float GetUScl(TimeValue t) = 0;
    virtual float GetVScl(TimeValue t) = 0;
    // Rotation about w, radians.
    virtual float GetWAng(TimeValue t) = 0;
    virtual int GetTextureTiling() = 0;
    virtual int GetMapChannel() = 0;
};

class Texmap : public MtlBase {
public:
    explicit Texmap(Class_ID classId) : MtlBase(TEXMAP_CLASS_ID, classId) {}
    // Null for a map without one.
    virtual UVGen* GetTheUVGen() = 0;
    virtual int GetUVWSource() = 0;
    virtual int GetMapChannel() = 0;
};

class BitmapTex : public Texmap {
public:
    BitmapTex() : Texmap(BMTEX_CLASS_ID) {}
    virtual const MCHAR* GetMapName() = 0;
    virtual void SetMapName(const MCHAR* name) = 0;
};

// ---- parameter blocks ----------------------------------------------------------------

using ParamType2 = int;
constexpr ParamType2 TYPE_FLOAT = 0;
constexpr ParamType2 TYPE_INT = 1;
constexpr ParamType2 TYPE_RGBA = 2;
constexpr ParamType2 TYPE_POINT3 = 3;
constexpr ParamType2 TYPE_BOOL = 4;
constexpr ParamType2 TYPE_ANGLE = 5;
constexpr ParamType2 TYPE_PCNT_FRAC = 6;
constexpr ParamType2 TYPE_WORLD = 7;
constexpr ParamType2 TYPE_STRING = 8;
constexpr ParamType2 TYPE_FILENAME = 9;
constexpr ParamType2 TYPE_HSV = 10;
constexpr ParamType2 TYPE_COLOR_CHANNEL = 11;
constexpr ParamType2 TYPE_TIMEVALUE = 12;
constexpr ParamType2 TYPE_RADIOBTN_INDEX = 13;
constexpr ParamType2 TYPE_MTL = 14;
constexpr ParamType2 TYPE_TEXMAP = 15;
constexpr ParamType2 TYPE_BITMAP = 16;
constexpr ParamType2 TYPE_INODE = 17;
constexpr ParamType2 TYPE_REFTARG = 18;
constexpr ParamType2 TYPE_INDEX = 19;
constexpr ParamType2 TYPE_MATRIX3 = 20;
constexpr ParamType2 TYPE_PBLOCK2 = 21;
constexpr ParamType2 TYPE_POINT4 = 22;
constexpr ParamType2 TYPE_FRGBA = 23;
constexpr ParamType2 TYPE_TAB = 0x800;
constexpr ParamType2 TYPE_FLOAT_TAB = TYPE_FLOAT | TYPE_TAB;
constexpr ParamType2 TYPE_INT_TAB = TYPE_INT | TYPE_TAB;
// A type the stand-in does not know.
constexpr ParamType2 TYPE_UNSPECIFIED = -1;

struct ParamDef {
    ParamID ID = 0;
    const MCHAR* int_name = u"";
    ParamType2 type = TYPE_UNSPECIFIED;
};

// The descriptor of a parameter block: its definitions in block order.
class ParamBlockDesc2 {
public:
    int Count() const { return static_cast<int>(m_defs.size()); }
    // The index of the definition with that id, -1 when none.
    int IDtoIndex(ParamID id) const;
    // The id of definition i, -1 outside the definitions.
    ParamID IndextoID(int i) const;
    // Definition by index; outside the definitions a definition of type
    // TYPE_UNSPECIFIED with an empty name.
    ParamDef& GetParamDef(int index);
    ParamDef& operator[](int index) { return GetParamDef(index); }

    // Stand-in: appends a definition (the descriptor keeps the name's text).
    int addDefinition(ParamID id, const MSTR& internalName, ParamType2 type);

private:
    std::vector<ParamDef> m_defs;
    std::vector<std::unique_ptr<MSTR>> m_names;
    ParamDef m_outside;
};

// Values are read by id at a tick; reads of another kind than the parameter's
// type, of an unknown id, or of a table entry outside the table fail (FALSE)
// and leave the output untouched. Kinds that read each type:
//   float&:   TYPE_FLOAT, TYPE_ANGLE, TYPE_PCNT_FRAC, TYPE_WORLD, TYPE_FLOAT_TAB
//   int&:     TYPE_INT, TYPE_BOOL, TYPE_RADIOBTN_INDEX, TYPE_TIMEVALUE, TYPE_INDEX, TYPE_INT_TAB
//   Color&:   TYPE_RGBA, TYPE_FRGBA (its r, g, b)
//   AColor&:  TYPE_FRGBA, TYPE_RGBA (alpha 1)
//   Point3&:  TYPE_POINT3, TYPE_RGBA
//   Point4&:  TYPE_POINT4, TYPE_FRGBA
//   const MCHAR*&: TYPE_STRING, TYPE_FILENAME
//   Texmap*&: TYPE_TEXMAP;  PBBitmap*&: TYPE_BITMAP;  Mtl*&: TYPE_MTL
class IParamBlock2 : public Animatable {
public:
    IParamBlock2() : Animatable(0x82, Class_ID(0x5a4c0010, 0)) {}
    virtual ParamBlockDesc2* GetDesc() = 0;
    virtual int NumParams() = 0;
    // TYPE_UNSPECIFIED for an unknown id.
    virtual ParamType2 GetParameterType(ParamID id) = 0;
    virtual MSTR GetLocalName(ParamID id, int tabIndex = -1) = 0;
    // Non-null when the parameter is animated.
    virtual Control* GetController(ParamID id, int tabIndex = 0) = 0;
    // Number of entries of a table parameter (0 for others).
    virtual int Count(ParamID id) = 0;

    virtual BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, AColor& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, Point4& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, PBBitmap*& v, Interval& valid, int tabIndex = 0) = 0;
    virtual BOOL GetValue(ParamID id, TimeValue t, Mtl*& v, Interval& valid, int tabIndex = 0) = 0;
};

// ---- the DirectX shader material -------------------------------------------------------

// Reached with mtl->GetInterface(IDXMATERIAL_INTERFACE).
class IDxMaterial : public BaseInterface {
public:
    Interface_ID GetID() override { return IDXMATERIAL_INTERFACE; }
    virtual const AssetManagement::AssetUser& GetEffectFile() = 0;
    // The effect's bitmap parameters by name (the shader's own list).
    virtual int GetNumberOfEffectBitmaps() = 0;
    // Null outside 0 .. GetNumberOfEffectBitmaps() - 1.
    virtual const MCHAR* GetEffectBitmapParamName(int index) = 0;
};

} // namespace MaxSDK
