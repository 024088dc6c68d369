// The host interface and the plug-in protocol: the Interface the exporter is
// handed, the class descriptor and scene-exporter bases, and the host's
// allocator for plug-in objects.
#pragma once

#include "platform/maxsdk/sdkscene.h"

#include <cstddef>

namespace MaxSDK {

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID arg);

class Interface {
public:
    virtual ~Interface() = default;

    // The scene's animation range in ticks.
    virtual Interval GetAnimRange() = 0;
    virtual TimeValue GetTime() = 0;
    // Null for a scene without a root.
    virtual INode* GetRootNode() = 0;
    virtual int GetSelNodeCount() = 0;
    // Null outside 0 .. GetSelNodeCount() - 1.
    virtual INode* GetSelNode(int i) = 0;

    // The progress bar: fn is the host's work callback; the stand-in records
    // the calls and does not call it.
    virtual BOOL ProgressStart(const MCHAR* title, BOOL dispBar, LPTHREAD_START_ROUTINE fn,
                               void* arg) = 0;
    virtual void ProgressUpdate(int percent, BOOL showPercent = 1, const MCHAR* title = nullptr) = 0;
    virtual void ProgressEnd() = 0;
    virtual BOOL GetCancel() = 0;

    // A host directory by id; APP_HOST_ROOT_DIR (20) ends in a separator.
    // Never null: an unknown id answers "".
    virtual const MCHAR* GetDir(int which) = 0;

    virtual float GetRendImageAspect() = 0;
    virtual int GetRendWidth() = 0;
    virtual int GetRendHeight() = 0;
    virtual HWND GetMAXHWnd() = 0;

    // The host's log: what a plug-in reports without asking anything of the
    // user (its engine's warnings), `source` naming where a line comes from.
    // Called from any of the plug-in's threads. The stand-in keeps nothing.
    // Last, as every virtual added after the host version: a plug-in built
    // before it finds each earlier one in its slot.
    virtual void LogLine(const MCHAR* source, const MCHAR* text)
    {
        (void)source;
        (void)text;
    }
};

// The interface of the running host; null until one is set.
Interface* GetCOREInterface();
// Stand-in: sets the running host's interface; returns the previous one.
Interface* SetCOREInterface(Interface* iface);

// Objects the host deletes are made with its allocator.
class MaxHeapOperators {
public:
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const char* file, int line);
    static void* operator new[](std::size_t size);
    static void* operator new[](std::size_t size, const char* file, int line);
    static void operator delete(void* p);
    static void operator delete(void* p, const char* file, int line);
    static void operator delete[](void* p);
    static void operator delete[](void* p, const char* file, int line);
    // Stand-in: objects alive from this allocator.
    static long liveAllocations();
};

class ClassDesc : public MaxHeapOperators {
public:
    virtual ~ClassDesc() = default;
    virtual int IsPublic() = 0;
    virtual void* Create(BOOL loading = 0) = 0;
    virtual const MCHAR* ClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const MCHAR* Category() = 0;
    virtual BOOL OkToCreate(Interface*) { return 1; }
    virtual const MCHAR* InternalName() { return nullptr; }
    virtual HINSTANCE HInstance() { return nullptr; }
};

class ClassDesc2 : public ClassDesc {};

// SceneExport::DoExport option bits.
constexpr DWORD SCENE_EXPORT_SELECTED = 0x0001;

// The export interface the host passes to DoExport (the exporter ignores it).
class ExpInterface {
public:
    virtual ~ExpInterface() = default;
};

class SceneExport : public MaxHeapOperators {
public:
    virtual ~SceneExport() = default;
    virtual int ExtCount() = 0;
    virtual const MCHAR* Ext(int n) = 0;
    virtual const MCHAR* LongDesc() = 0;
    virtual const MCHAR* ShortDesc() = 0;
    virtual const MCHAR* AuthorName() = 0;
    virtual const MCHAR* CopyrightMessage() = 0;
    virtual const MCHAR* OtherMessage1() = 0;
    virtual const MCHAR* OtherMessage2() = 0;
    virtual unsigned int Version() = 0;
    virtual void ShowAbout(HWND owner) = 0;
    virtual int DoExport(const MCHAR* name, ExpInterface* ei, Interface* i, BOOL suppressPrompts = 0,
                         DWORD options = 0) = 0;
    virtual BOOL SupportsOptions(int, DWORD) { return 0; }
};

// The host's dialog helpers, over the Windows stand-in's dialogs.
// Centres a dialog over its parent; the stand-in has no geometry, so it only
// answers whether the dialog exists.
BOOL CenterWindow(HWND dialog, HWND parent);
// The number in a control's text: an optional sign, digits with an optional
// decimal point, an optional exponent, blanks around it. Anything else (or a
// value outside the float range) gives 0 and *valid = FALSE.
float GetDlgItemFloat(HWND dialog, int id, BOOL* valid = nullptr);
// Writes the shortest decimal text that reads back as the same float.
void SetDlgItemFloat(HWND dialog, int id, float value);

} // namespace MaxSDK
