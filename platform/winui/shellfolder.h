// Stand-in for the shell's folder picker and the task allocator.
//
// SHBrowseForFolderW never waits for a person: it plays the next folder
// answer of the innermost ScopedUiScript (dialog.h) and records the call, its
// title included. With no answer queued it is cancelled (null). A chosen
// folder comes back as an item list holding its path; a chosen path of ""
// stands for a folder without a file-system path, for which
// SHGetPathFromIDListW fails.
#pragma once

#include "platform/winui/wintypes.h"

#include <cstddef>

namespace Platform {

// Opaque here; made only by the functions below.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

constexpr int CSIDL_DESKTOP = 0x0000;

struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName; // MAX_PATH characters; gets the chosen folder's own name
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn; // not called
    LPARAM lParam;
    int iImage;
};

// The chosen folder (free it with CoTaskMemFree) or null when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// Writes the folder's path into `path` (MAX_PATH characters). FALSE, with an
// empty text, for a list without a file-system path, for a path that does not
// fit, and for anything not made here.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
// CSIDL_DESKTOP only: a shared list (freeing it does nothing) without a
// file-system path. Other folders give E_INVALIDARG.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, PIDLIST_ABSOLUTE* list);

void* CoTaskMemAlloc(size_t size);
// Frees memory of CoTaskMemAlloc and item lists; null does nothing.
void CoTaskMemFree(void* memory);

// The shell's allocator, the same as CoTaskMem*. Reference counts are kept
// for form only: the allocator lives for the whole process.
struct IMalloc {
    virtual void* Alloc(size_t size);
    virtual void* Realloc(void* memory, size_t size);
    virtual void Free(void* memory);
    virtual size_t GetSize(void* memory);
    virtual unsigned long AddRef();
    virtual unsigned long Release();

protected:
    ~IMalloc() = default;
};
using LPMALLOC = IMalloc*;
HRESULT SHGetMalloc(IMalloc** allocator);

// Item lists made and not yet freed (the desktop's not counted).
size_t liveItemListCount();

} // namespace Platform
