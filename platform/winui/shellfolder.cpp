/*
 * Stands in for the shell folder picker and the COM task allocator. SHBrowseForFolderW takes the
 * scripted answer from takeFolderAnswer and returns a heap ITEMIDLIST registered in a
 * mutex-guarded set. SHGetPathFromIDListW accepts only registered lists, CoTaskMemFree deletes
 * them and drops them from the set, and liveItemListCount tells how many are still held. Every
 * other pointer given to CoTaskMemFree is treated as a CoTaskMemAlloc block with a size header,
 * except the static desktop list, which is never freed.
 */
#include "platform/winui/shellfolder.h"

#include "platform/winui/dialog.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

struct Platform::ITEMIDLIST {
    // False for the desktop and for an empty chosen path, so SHGetPathFromIDListW refuses both.
    bool hasPath;
    std::u16string path;
};

namespace Platform {

namespace {

struct ShellState {
    std::mutex mutex;
    std::unordered_set<const ITEMIDLIST*> lists;
};

ShellState& shell()
{
    // Never destroyed, so frees made during static destruction still find the set.
    static ShellState* s = new ShellState;
    return *s;
}

ITEMIDLIST g_desktop{false, {}};

// CoTaskMemAlloc blocks carry their size in front of the caller's bytes.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

bool isList(const void* memory)
{
    std::lock_guard<std::mutex> lock(shell().mutex);
    // Membership is by pointer identity.
    return shell().lists.count(static_cast<const ITEMIDLIST*>(memory)) != 0;
}

struct ShellAllocator final : IMalloc {};

ShellAllocator g_allocator;

} // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info)
{
    if (info == nullptr)
        return nullptr;
    // A null title reaches the script as an empty one.
    FolderPickerCall call{info->hwndOwner, info->lpszTitle != nullptr ? info->lpszTitle : u"", info->ulFlags,
                          false, {}};
    const ScopedUiScript::FolderAnswer answer = takeFolderAnswer(call);
    // A cancelled pick gives a null list, as the shell does.
    if (!answer.chosen)
        return nullptr;
    auto* list = new ITEMIDLIST{!answer.path.empty(), answer.path};
    if (info->pszDisplayName != nullptr) {
        // The folder's own name: the text after the last separator.
        std::u16string name = answer.path;
        // Trailing separators go, but one character always stays: "C:\Data\Maps\" ends as "Maps",
        // and "C:\" stays "C:" because no separator is left to cut at.
        while (name.size() > 1 && (name.back() == u'\\' || name.back() == u'/'))
            name.pop_back();
        const size_t cut = name.find_last_of(u"\\/");
        if (cut != std::u16string::npos && cut + 1 < name.size())
            name = name.substr(cut + 1);
        // The display buffer is taken to hold MAX_PATH characters; a longer name is cut to leave
        // room for the terminator.
        const size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
        std::memcpy(info->pszDisplayName, name.data(), n * sizeof(char16_t));
        info->pszDisplayName[n] = 0;
    }
    std::lock_guard<std::mutex> lock(shell().mutex);
    shell().lists.insert(list);
    return list;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path)
{
    if (path == nullptr)
        return FALSE;
    path[0] = 0;
    // path[0] is cleared first, so every failure leaves an empty string. A path of MAX_PATH
    // characters or more would not fit with its terminator.
    if (list == nullptr || !isList(list) || !list->hasPath || list->path.size() >= static_cast<size_t>(MAX_PATH))
        return FALSE;
    std::memcpy(path, list->path.c_str(), (list->path.size() + 1) * sizeof(char16_t));
    return TRUE;
}

HRESULT SHGetSpecialFolderLocation(HWND, int folder, PIDLIST_ABSOLUTE* list)
{
    if (list == nullptr)
        return E_INVALIDARG;
    *list = nullptr;
    // Only the desktop is known; its list is static and not registered.
    if (folder != CSIDL_DESKTOP)
        return E_INVALIDARG;
    *list = &g_desktop;
    return S_OK;
}

void* CoTaskMemAlloc(size_t size)
{
    // Guards the addition below against wrapping around.
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr)
        return nullptr;
    // The stored size lets GetSize and Realloc know how much to copy.
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
}

void CoTaskMemFree(void* memory)
{
    // The desktop list is static, so freeing it does nothing.
    if (memory == nullptr || memory == &g_desktop)
        return;
    {
        std::lock_guard<std::mutex> lock(shell().mutex);
        auto it = shell().lists.find(static_cast<const ITEMIDLIST*>(memory));
        if (it != shell().lists.end()) {
            shell().lists.erase(it);
            // Registered lists came from new, so they are deleted, not passed to free.
            delete static_cast<ITEMIDLIST*>(memory);
            return;
        }
    }
    // Steps back over the header to the pointer malloc returned.
    std::free(static_cast<unsigned char*>(memory) - kHeader);
}

void* IMalloc::Alloc(size_t size)
{
    return CoTaskMemAlloc(size);
}

void* IMalloc::Realloc(void* memory, size_t size)
{
    if (memory == nullptr)
        return CoTaskMemAlloc(size);
    if (size == 0) {
        CoTaskMemFree(memory);
        return nullptr;
    }
    // Registered lists and the desktop have no size header, so they cannot be resized; null is
    // returned and they are left as they were.
    if (isList(memory) || memory == &g_desktop)
        return nullptr;
    void* fresh = CoTaskMemAlloc(size);
    if (fresh == nullptr)
        return nullptr;
    const size_t old = GetSize(memory);
    // Copies the smaller of the old and new sizes.
    std::memcpy(fresh, memory, old < size ? old : size);
    CoTaskMemFree(memory);
    return fresh;
}

void IMalloc::Free(void* memory)
{
    CoTaskMemFree(memory);
}

size_t IMalloc::GetSize(void* memory)
{
    if (memory == nullptr || memory == &g_desktop || isList(memory))
        return 0;
    size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(memory) - kHeader, sizeof size);
    return size;
}

unsigned long IMalloc::AddRef()
{
    // A fixed count: the allocator is static, so no Release call frees it.
    return 1;
}

unsigned long IMalloc::Release()
{
    return 1;
}

HRESULT SHGetMalloc(IMalloc** allocator)
{
    if (allocator == nullptr)
        return E_INVALIDARG;
    *allocator = &g_allocator;
    return S_OK;
}

size_t liveItemListCount()
{
    std::lock_guard<std::mutex> lock(shell().mutex);
    return shell().lists.size();
}

} // namespace Platform
