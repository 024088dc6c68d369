/*
 * Drives the folder-picker calls through ScopedUiScript, which queues answers that successive
 * SHBrowseForFolderW calls take in order and records every call. A chosen folder comes back as an
 * item list. SHGetPathFromIDListW turns that list into a path, and it must be freed with
 * CoTaskMemFree or the shell allocator; liveItemListCount reports how many lists are still alive.
 * SHGetPathFromIDListW refuses lists from elsewhere, such as the desktop location or a random
 * pointer.
 */
#include "platform/winui/winui.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Platform;

namespace {

BROWSEINFOW browseInfo(char16_t* displayName)
{
    // displayName may be null when the folder's display name is not wanted.
    return BROWSEINFOW{nullptr, nullptr, displayName, u"选择目录", BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS,
                       nullptr, 0, 0};
}

} // namespace

TEST(FolderPicker, ScriptedAnswersInOrder)
{
    ScopedUiScript ui;
    // The three answers are taken by the first three picker calls, so a fourth call finds nothing
    // queued.
    ui.chooseFolder("D:\\art\\");
    ui.cancelFolder();
    ui.chooseFolder("");

    char16_t name[MAX_PATH] = {};
    BROWSEINFOW info = browseInfo(name);
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    ASSERT_NE(chosen, nullptr);
    char16_t path[MAX_PATH];
    EXPECT_TRUE(SHGetPathFromIDListW(chosen, path));
    EXPECT_EQ(std::u16string(path), u"D:\\art\\");
    // The display name receives only the last component, without the trailing backslash.
    EXPECT_EQ(std::u16string(name), u"art");
    EXPECT_EQ(liveItemListCount(), 1u);
    CoTaskMemFree(chosen);
    EXPECT_EQ(liveItemListCount(), 0u);

    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr); // cancelled

    // A selection without a file-system path.
    PIDLIST_ABSOLUTE virtualFolder = SHBrowseForFolderW(&info);
    ASSERT_NE(virtualFolder, nullptr);
    // Set beforehand so the next check shows that the failed lookup writes an empty string.
    path[0] = u'x';
    EXPECT_FALSE(SHGetPathFromIDListW(virtualFolder, path));
    EXPECT_EQ(path[0], 0);
    // The list can also be freed through the IMalloc from SHGetMalloc; Release balances the
    // reference it handed out.
    IMalloc* allocator = nullptr;
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    allocator->Free(virtualFolder);
    allocator->Release();

    // Nothing queued: cancelled, and still recorded.
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    const auto calls = ui.folderPickers();
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(ui.folderTitle(i), "选择目录");
        // 9 is BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS (1 | 8) as set by browseInfo, recorded
        // unchanged.
        EXPECT_EQ(calls[i].flags, 9u);
    }
    EXPECT_TRUE(calls[0].chosen);
    EXPECT_FALSE(calls[1].chosen);
    // An empty chosen path still counts as a choice; only a cancel or an empty queue records
    // false.
    EXPECT_TRUE(calls[2].chosen);
    EXPECT_FALSE(calls[3].chosen);
}

TEST(FolderPicker, WithoutAScriptItIsCancelled)
{
    BROWSEINFOW info = browseInfo(nullptr);
    // With no ScopedUiScript alive, every call is a cancel, even one with a null BROWSEINFOW.
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
}

TEST(FolderPicker, ListsNotMadeHereAreRefused)
{
    PIDLIST_ABSOLUTE desktop = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop), S_OK);
    ASSERT_NE(desktop, nullptr);
    char16_t path[MAX_PATH];
    EXPECT_FALSE(SHGetPathFromIDListW(desktop, path));
    CoTaskMemFree(desktop); // shared: freeing it does nothing
    PIDLIST_ABSOLUTE again = nullptr;
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &again), S_OK);
    // The desktop list is one shared pointer, handed out again after the free.
    EXPECT_EQ(again, desktop);
    // Any other folder id is refused, and the out pointer is cleared rather than left stale.
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 5, &again), E_INVALIDARG);
    EXPECT_EQ(again, nullptr);

    int local = 0;
    // A pointer not made by this layer is refused rather than read.
    EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(&local), path));
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));

    ScopedUiScript ui;
    // MAX_PATH characters plus a terminator do not fit a MAX_PATH buffer, so the lookup fails
    // although the picker returned a list.
    ui.chooseFolder(std::string(MAX_PATH, 'a'));
    BROWSEINFOW info = browseInfo(nullptr);
    PIDLIST_ABSOLUTE tooLong = SHBrowseForFolderW(&info);
    EXPECT_FALSE(SHGetPathFromIDListW(tooLong, path));
    CoTaskMemFree(tooLong);
}

TEST(FolderPicker, TaskAllocator)
{
    IMalloc* allocator = nullptr;
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    // GetSize reports the size asked for. Realloc keeps the old bytes, so byte 9 is still 7, and
    // takes the new size. CoTaskMemFree releases a block from this IMalloc, and freeing null does
    // nothing.
    void* block = allocator->Alloc(10);
    ASSERT_NE(block, nullptr);
    std::memset(block, 7, 10);
    EXPECT_EQ(allocator->GetSize(block), 10u);
    block = allocator->Realloc(block, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[9], 7);
    EXPECT_EQ(allocator->GetSize(block), 100u);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}
