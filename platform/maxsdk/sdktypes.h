// Basic types of the modelling host's SDK stand-in: text, time, class ids,
// intervals and the small containers the host hands out.
//
// Everything of the stand-in lives in namespace MaxSDK; the exporter brings it
// in with `using namespace MaxSDK;`. The Windows types it shares with the
// Windows stand-in (BOOL, DWORD, UINT, HWND, HINSTANCE, TRUE, FALSE) are
// Platform's own, so code using both namespaces sees one of each.
#pragma once

#include "platform/winui/messagebox.h"
#include "platform/winui/wintypes.h"

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace MaxSDK {

// The host's wide text is UTF-16 (wchar_t is 32-bit here).
using MCHAR = char16_t;
using Platform::BOOL;
using Platform::DWORD;
using Platform::HINSTANCE;
using Platform::HWND;
using Platform::UINT;
#if !defined(TRUE) && !defined(FALSE)
using Platform::FALSE;
using Platform::TRUE;
#endif
using ULONG = uint32_t;
using LPVOID = void*;
using MtlID = uint16_t;
using ParamID = short;

// Time in ticks, 4800 per second.
using TimeValue = int;
constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;

// Ticks per frame of the current scene (160 = 30 frames per second).
int GetTicksPerFrame();
// Values below 1 are refused (the old value stays): callers divide by it.
void SetTicksPerFrame(int ticks);
int GetFrameRate();

// Host text: a UTF-16 string. An empty string is "null" (isNull), as the
// host's own string class answers.
class MSTR {
public:
    MSTR() = default;
    MSTR(const MCHAR* text) : m_text(text ? text : u"") {}
    MSTR(std::u16string text) : m_text(std::move(text)) {}
    MSTR(std::u16string_view text) : m_text(text) {}

    const MCHAR* data() const { return m_text.c_str(); }
    operator const MCHAR*() const { return m_text.c_str(); }
    int Length() const { return static_cast<int>(m_text.size()); }
    bool isNull() const { return m_text.empty(); }
    const std::u16string& str() const { return m_text; }
    std::string toUtf8() const { return Platform::utf16ToUtf8(m_text); }
    static MSTR fromUtf8(std::string_view text) { return MSTR(Platform::utf8ToUtf16String(text)); }

    friend bool operator==(const MSTR& a, const MSTR& b) { return a.m_text == b.m_text; }
    friend bool operator==(const MSTR& a, const MCHAR* b) { return a.m_text == (b ? b : u""); }

private:
    std::u16string m_text;
};
using WStr = MSTR;

// The host's growable array. Indexing past the end is the caller's fault in
// the host; here it answers a value-initialised element instead of overrunning.
template <class T>
class Tab {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    void SetCount(int n) { m_items.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    void ZeroCount() { m_items.clear(); }
    int Append(int n, const T* items)
    {
        for (int i = 0; i < n; ++i)
            m_items.push_back(items[i]);
        return Count() - n;
    }
    void Delete(int start, int n)
    {
        if (start < 0 || n <= 0 || start >= Count())
            return;
        const int end = start + n > Count() ? Count() : start + n;
        m_items.erase(m_items.begin() + start, m_items.begin() + end);
    }
    T& operator[](int i)
    {
        if (i < 0 || i >= Count()) {
            m_outside = T();
            return m_outside;
        }
        return m_items[static_cast<size_t>(i)];
    }
    const T& operator[](int i) const
    {
        static const T s_empty{};
        return i >= 0 && i < Count() ? m_items[static_cast<size_t>(i)] : s_empty;
    }
    T* Addr(int i) { return i >= 0 && i < Count() ? &m_items[static_cast<size_t>(i)] : nullptr; }

private:
    std::vector<T> m_items;
    T m_outside{};
};

class Class_ID {
public:
    constexpr Class_ID() = default;
    constexpr Class_ID(ULONG a, ULONG b) : m_a(a), m_b(b) {}
    constexpr ULONG PartA() const { return m_a; }
    constexpr ULONG PartB() const { return m_b; }
    constexpr bool operator==(const Class_ID& o) const { return m_a == o.m_a && m_b == o.m_b; }
    constexpr bool operator!=(const Class_ID& o) const { return !(*this == o); }
    constexpr bool operator<(const Class_ID& o) const
    {
        return m_a < o.m_a || (m_a == o.m_a && m_b < o.m_b);
    }

private:
    ULONG m_a = 0xFFFFFFFFu;
    ULONG m_b = 0xFFFFFFFFu;
};

using SClass_ID = ULONG;

class Interface_ID {
public:
    constexpr Interface_ID() = default;
    constexpr Interface_ID(ULONG a, ULONG b) : m_a(a), m_b(b) {}
    constexpr ULONG PartA() const { return m_a; }
    constexpr ULONG PartB() const { return m_b; }
    constexpr bool operator==(const Interface_ID& o) const { return m_a == o.m_a && m_b == o.m_b; }
    constexpr bool operator!=(const Interface_ID& o) const { return !(*this == o); }

private:
    ULONG m_a = 0;
    ULONG m_b = 0;
};

// A closed tick range [start, end].
class Interval {
public:
    constexpr Interval() = default;
    constexpr Interval(TimeValue start, TimeValue end) : m_start(start), m_end(end) {}
    constexpr TimeValue Start() const { return m_start; }
    constexpr TimeValue End() const { return m_end; }
    void Set(TimeValue start, TimeValue end) { m_start = start; m_end = end; }
    void SetStart(TimeValue t) { m_start = t; }
    void SetEnd(TimeValue t) { m_end = t; }
    void SetInfinite() { m_start = TIME_NegInfinity; m_end = TIME_PosInfinity; }
    void SetEmpty() { m_start = TIME_NegInfinity; m_end = TIME_NegInfinity; }
    void SetInstant(TimeValue t) { m_start = m_end = t; }
    constexpr bool Empty() const { return m_start == TIME_NegInfinity && m_end == TIME_NegInfinity; }
    constexpr bool InInterval(TimeValue t) const { return !Empty() && t >= m_start && t <= m_end; }
    // Intersection; disjoint ranges give the empty interval.
    Interval operator&(const Interval& o) const;
    Interval& operator&=(const Interval& o) { return *this = *this & o; }
    constexpr bool operator==(const Interval& o) const { return m_start == o.m_start && m_end == o.m_end; }

private:
    TimeValue m_start = TIME_NegInfinity;
    TimeValue m_end = TIME_NegInfinity;
};

inline constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
inline constexpr Interval NEVER(TIME_NegInfinity, TIME_NegInfinity);

// Super class ids.
constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x0002;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x0010;
constexpr SClass_ID CAMERA_CLASS_ID = 0x0020;
constexpr SClass_ID LIGHT_CLASS_ID = 0x0030;
constexpr SClass_ID SHAPE_CLASS_ID = 0x0040;
constexpr SClass_ID HELPER_CLASS_ID = 0x0050;
constexpr SClass_ID OSM_CLASS_ID = 0x0810;
constexpr SClass_ID SCENE_EXPORT_CLASS_ID = 0x0A20;
constexpr SClass_ID MATERIAL_CLASS_ID = 0x0C00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0x0C10;
constexpr SClass_ID UVGEN_CLASS_ID = 0x0C20;
constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x9003;
constexpr SClass_ID CTRL_MATRIX3_CLASS_ID = 0x9008;
constexpr SClass_ID NODE_CLASS_ID = 0x0001;

// Class ids the exporter tests for.
inline constexpr Class_ID TRIOBJ_CLASS_ID(9, 0);
inline constexpr Class_ID triObjectClassID = TRIOBJ_CLASS_ID;
inline constexpr Class_ID DUMMY_CLASS_ID(0x876234, 0);
inline constexpr Class_ID BONE_CLASS_ID(0x8a63c0, 0);
inline constexpr Class_ID BONE_OBJ_CLASSID(0x28bf6e8d, 0x2ecca840);
inline constexpr Class_ID BIPED_SLAVE_CONTROL_CLASS_ID(0x9154, 0);
inline constexpr Class_ID BIPED_ROOT_CONTROL_CLASS_ID(0x9156, 0);
inline constexpr Class_ID BIPED_FOOTPRINT_CLASS_ID(0x3011, 0);
inline constexpr Class_ID PHYSIQUE_CLASS_ID(0x100, 0);
inline constexpr Class_ID SKIN_CLASSID(0x0095C723, 0x00015666);
inline constexpr Class_ID EDIT_NORMALS_CLASS_ID(0x4aa52ae3, 0x35ca1cde);
inline constexpr Class_ID STDMTL_CLASS_ID(2, 0);
inline constexpr Class_ID STDMTL2_CLASS_ID(0x100, 0);
inline constexpr Class_ID MULTI_CLASS_ID(0x200, 0);
inline constexpr Class_ID DXMATERIAL_CLASS_ID(0x0ed995e4, 0x6133daf2);
inline constexpr Class_ID BMTEX_CLASS_ID(0x240, 0);
inline constexpr Class_ID STDUVGEN_CLASS_ID(0x0100, 0xDEADBEEF);

// Class ids the stand-in gives its own objects (no host value is relied on).
inline constexpr Class_ID DERIVOB_CLASS_ID(0x5a4c0001, 0);
inline constexpr Class_ID PRS_CONTROL_CLASS_ID(0x5a4c0002, 0);
inline constexpr Class_ID KEYED_PARAM_CONTROL_CLASS_ID(0x5a4c0003, 0);
inline constexpr Class_ID EDITABLE_GEOM_CLASS_ID(0x5a4c0004, 0);
inline constexpr Class_ID SIMPLE_CAMERA_CLASS_ID(0x5a4c0005, 0);
inline constexpr Class_ID SIMPLE_LIGHT_CLASS_ID(0x5a4c0006, 0);
inline constexpr Class_ID POINT_HELPER_CLASS_ID(0x5a4c0007, 0);
inline constexpr Class_ID PLAIN_MODIFIER_CLASS_ID(0x5a4c0008, 0);
inline constexpr Class_ID PLAIN_TEXMAP_CLASS_ID(0x5a4c0009, 0);
inline constexpr Class_ID PLAIN_MTL_CLASS_ID(0x5a4c000a, 0);

// Interface ids of Animatable::GetInterface(ULONG).
constexpr ULONG I_PHYINTERFACE = 0x00100100;
constexpr ULONG I_SKIN = 0x00010000;
// Interface id of the DirectX shader material's effect-file interface.
inline constexpr Interface_ID IDXMATERIAL_INTERFACE(0x55b3201d, 0x29ab7fc3);

// GetDir id of the host directory (ends in a separator).
constexpr int APP_HOST_ROOT_DIR = 20;

} // namespace MaxSDK
