/*
 * Defines the out-of-line members of the scene, allocator, bitmap and parameter-descriptor types
 * declared elsewhere. Process-wide state sits in the anonymous namespace: a refused-delete
 * counter, a live-allocation counter, the core interface pointer and the single bitmap manager
 * that TheManager points at. Every MaxHeapOperators new and delete variant funnels into one
 * malloc/free pair, so liveAllocations stays balanced whichever form a caller uses. Parameter
 * descriptors keep their definitions in one vector and each definition's name in separately
 * allocated strings.
 */
#include "platform/maxsdk/sdkinterface.h"
#include "platform/maxsdk/sdkmtl.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace MaxSDK {

namespace {
std::atomic<int> g_refusedDeletes{0};
std::atomic<long> g_heapLive{0};
Interface* g_core = nullptr;
BitmapManager g_bitmapManager;
} // namespace

BitmapManager* TheManager = &g_bitmapManager;

DefNoteTrack::~DefNoteTrack()
{
    // Slots added by AddMissingKey hold null, and deleting null does nothing, so they need no
    // check.
    for (int i = 0; i < keys.Count(); ++i)
        delete keys[i];
}

NoteKey* DefNoteTrack::AddKey(TimeValue t, const MSTR& text)
{
    NoteKey* key = new NoteKey(t, text);
    // The track keeps the raw pointer and frees it in its destructor, so callers must not delete a
    // returned key.
    keys.Append(1, &key);
    return key;
}

void DefNoteTrack::AddMissingKey()
{
    NoteKey* none = nullptr;
    keys.Append(1, &none);
}

Animatable::~Animatable() = default;

void* Animatable::GetInterface(ULONG)
{
    return nullptr;
}

void Animatable::ReleaseInterface(ULONG, void*) {}

BaseInterface* Animatable::GetInterface(Interface_ID)
{
    return nullptr;
}

IParamBlock2* Animatable::GetParamBlock(int)
{
    return nullptr;
}

NoteTrack* Animatable::GetNoteTrack(int i)
{
    // An out-of-range index gives null, as does a slot from addMissingNoteTrack, whose unique_ptr
    // is empty.
    return i >= 0 && i < NumNoteTracks() ? m_noteTracks[static_cast<size_t>(i)].get() : nullptr;
}

void Animatable::AddNoteTrack(NoteTrack* track)
{
    if (track)
        m_noteTracks.emplace_back(track);
}

void Animatable::DeleteThis()
{
    if (m_ownedByScene) {
        ++g_refusedDeletes;
        return;
    }
    delete this;
}

int Animatable::refusedDeletes()
{
    return g_refusedDeletes.load();
}

Interface* GetCOREInterface()
{
    return g_core;
}

Interface* SetCOREInterface(Interface* iface)
{
    // Handing back the previous pointer lets a caller put it back afterwards.
    Interface* previous = g_core;
    g_core = iface;
    return previous;
}

// ---- allocator -----------------------------------------------------------------

void* MaxHeapOperators::operator new(std::size_t size)
{
    // A zero-byte request is rounded up to one byte, so a successful new never yields a null
    // pointer.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    // The count rises only after malloc succeeds, so a bad_alloc leaves it unchanged.
    ++g_heapLive;
    return p;
}

void* MaxHeapOperators::operator new(std::size_t size, const char*, int)
{
    return operator new(size);
}

void* MaxHeapOperators::operator new[](std::size_t size)
{
    return operator new(size);
}

void* MaxHeapOperators::operator new[](std::size_t size, const char*, int)
{
    return operator new(size);
}

void MaxHeapOperators::operator delete(void* p)
{
    // A null pointer returns before the decrement, keeping the count matched to real allocations.
    if (!p)
        return;
    --g_heapLive;
    std::free(p);
}

void MaxHeapOperators::operator delete(void* p, const char*, int)
{
    operator delete(p);
}

void MaxHeapOperators::operator delete[](void* p)
{
    operator delete(p);
}

void MaxHeapOperators::operator delete[](void* p, const char*, int)
{
    operator delete(p);
}

long MaxHeapOperators::liveAllocations()
{
    return g_heapLive.load();
}

// ---- bitmaps -------------------------------------------------------------------

BMMRES BitmapManager::GetImageInfo(BitmapInfo* bi, const MCHAR* filename)
{
    // A null info or an empty name reports file-not-found; otherwise only the name is recorded.
    if (!bi)
        return BMMRES_FILENOTFOUND;
    const MSTR name(filename);
    if (name.isNull())
        return BMMRES_FILENOTFOUND;
    bi->SetName(name);
    return BMMRES_SUCCESS;
}

BOOL BMMGetFullFilename(BitmapInfo* bi)
{
    if (!bi)
        return 0;
    const MSTR name(bi->Name());
    // Succeeds only when the name is nonempty and fileFound reports true.
    return !name.isNull() && bi->fileFound() ? 1 : 0;
}

// ---- parameter block descriptor --------------------------------------------------

int ParamBlockDesc2::IDtoIndex(ParamID id) const
{
    // A linear scan: with duplicate IDs the first definition wins, and -1 means no match.
    for (size_t i = 0; i < m_defs.size(); ++i)
        if (m_defs[i].ID == id)
            return static_cast<int>(i);
    return -1;
}

ParamID ParamBlockDesc2::IndextoID(int i) const
{
    return i >= 0 && i < Count() ? m_defs[static_cast<size_t>(i)].ID : static_cast<ParamID>(-1);
}

ParamDef& ParamBlockDesc2::GetParamDef(int index)
{
    // An out-of-range index gets one shared scratch member, reset on each such call, so writes to
    // it are lost.
    if (index < 0 || index >= Count()) {
        m_outside = ParamDef();
        return m_outside;
    }
    return m_defs[static_cast<size_t>(index)];
}

int ParamBlockDesc2::addDefinition(ParamID id, const MSTR& internalName, ParamType2 type)
{
    // Each name gets its own heap MSTR, so int_name's pointer stays valid when m_names
    // reallocates.
    m_names.push_back(std::make_unique<MSTR>(internalName));
    ParamDef def;
    def.ID = id;
    def.int_name = m_names.back()->data();
    def.type = type;
    m_defs.push_back(def);
    // The new definition's index, for example 0 after the first call.
    return Count() - 1;
}

} // namespace MaxSDK
