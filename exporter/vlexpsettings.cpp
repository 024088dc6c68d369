#include "exporter/vlexpsettings.h"

#include "engine/foundation/zelkfilepkg.h"
#include "exporter/vlexpguard.h"
#include "exporter/vlexputil.h"
#include "platform/posix/regularfile.h"
#include "platform/winui/fileops.h"
#include "resources/resource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace VLEXP {

EXPORT_SETTING_T g_exportSettings;

namespace {

using namespace Platform;

// The init parameter of the dialog shown last; kept for the dialog's owner.
LPARAM g_dialogParam = 0;

constexpr const char16_t* kExportTypeNames[] = {u"动画模型", u"静态模型", u"拼接用模型", u"单个的动画"};
constexpr const char16_t* kUvSetNames[] = {u"1", u"2"};
// The title of the folder picker behind the two "..." buttons.
constexpr char16_t kFolderPickerTitle[] = u"选择目录";

// A record from a file may hold anything: every text ends inside its field.
void terminateTexts(EXPORT_SETTING_T& s)
{
    s.sourceRoot[sizeof s.sourceRoot - 1] = '\0';
    s.targetRoot[sizeof s.targetRoot - 1] = '\0';
    s.outputPath[sizeof s.outputPath - 1] = '\0';
}

std::u16string fieldToWide(const char* field, size_t size)
{
    std::u16string wide;
    const std::string text(field, strnlen(field, size));
    multiByteToWide(wide, text.c_str(), CP_ACP);
    return wide;
}

void setRootControl(HWND dialog, int id, const char* field, size_t size)
{
    SetDlgItemTextW(dialog, id, fieldToWide(field, size).c_str());
}

void readRootControl(HWND dialog, int id, char* field, size_t size)
{
    char16_t buffer[256] = {};
    GetDlgItemTextW(dialog, id, buffer, 256);
    copyToTextField(field, size, buffer);
}

UINT checkState(uint8_t value)
{
    return value ? BST_CHECKED : BST_UNCHECKED;
}

uint8_t isChecked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) != 0 ? 1 : 0;
}

} // namespace

std::string settingsFilePath()
{
    std::string path;
    wideToMultiByte(path, joinHostPath(getHostRootDir(), SETTINGS_FILE_NAME).c_str(), CP_ACP);
    return path;
}

void loadSettings(const char* path)
{
    g_exportSettings = defaultSettings();
    if (!path)
        return;
    // A FIFO or a device gives no record, as a file that does not open, and
    // does not hold the plug-in's start waiting for a writer.
    FILE* file = openRegularFileStream(toLocalPath(path).c_str());
    if (!file)
        return;
    uint8_t version[4];
    if (std::fread(version, 1, sizeof version, file) == sizeof version) {
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(version[0]) |
                                                   static_cast<uint32_t>(version[1]) << 8 |
                                                   static_cast<uint32_t>(version[2]) << 16 |
                                                   static_cast<uint32_t>(version[3]) << 24);
        if (value == SETTINGS_FILE_VERSION) {
            uint8_t record[sizeof(EXPORT_SETTING_T)];
            const size_t got = std::fread(record, 1, sizeof record, file);
            std::memcpy(&g_exportSettings, record, got);
        }
    }
    std::fclose(file);
    terminateTexts(g_exportSettings);
}

bool saveSettings(const char* path)
{
    if (!path)
        return false;
    // A FIFO would hold the export until someone read it, and a device
    // keeps no settings: neither is written, as a file that does not open.
    const std::string local = toLocalPath(path);
    struct stat info {};
    if (!lookAtRegularFile(local.c_str(), info) && info.st_mode != 0)
        return false;
    const uint32_t version = static_cast<uint32_t>(SETTINGS_FILE_VERSION);
    const uint8_t header[4] = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                               static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
    // Replaced whole or not at all: a failed save keeps the previous settings.
    return Zelk::writeWholeFile(local.c_str(),
                                {{header, sizeof header}, {&g_exportSettings, sizeof g_exportSettings}});
}

int32_t usableUvSetCount(const EXPORT_SETTING_T& settings)
{
    return std::clamp(settings.uvSetCount, 0, MAX_UV_SETS);
}

void transferSettings(HWND dialog, int direction)
{
    EXPORT_SETTING_T& s = g_exportSettings;
    if (direction == 0) {
        // Values from a file may be anything: one that names no entry selects
        // none (the index is formed without overflow).
        SendDlgItemMessageW(dialog, IDC_EXPORT_TYPE, CB_SETCURSEL, static_cast<WPARAM>(s.exportType), 0);
        SendDlgItemMessageW(dialog, IDC_UV_SET_COUNT, CB_SETCURSEL,
                            static_cast<WPARAM>(static_cast<int64_t>(s.uvSetCount) - 1), 0);
        CheckDlgButton(dialog, IDC_NORMALS, checkState(s.normals));
        CheckDlgButton(dialog, IDC_VERTEX_COLOR, checkState(s.vertexColour));
        CheckDlgButton(dialog, IDC_TANGENTS, checkState(s.tangents));
        // Signed both ways: a host range starting before 0 shows as it is.
        SetDlgItemInt(dialog, IDC_START_FRAME, static_cast<UINT>(s.startFrame), TRUE);
        SetDlgItemInt(dialog, IDC_END_FRAME, static_cast<UINT>(s.endFrame), TRUE);
        MaxSDK::SetDlgItemFloat(dialog, IDC_POS_THRESHOLD, s.posThreshold);
        MaxSDK::SetDlgItemFloat(dialog, IDC_ROT_THRESHOLD, s.rotThreshold);
        MaxSDK::SetDlgItemFloat(dialog, IDC_SCALE_THRESHOLD, s.scaleThreshold);
        setRootControl(dialog, IDC_SOURCE_ROOT, s.sourceRoot, sizeof s.sourceRoot);
        setRootControl(dialog, IDC_TARGET_ROOT, s.targetRoot, sizeof s.targetRoot);
        return;
    }
    s.exportType = static_cast<int32_t>(SendDlgItemMessageW(dialog, IDC_EXPORT_TYPE, CB_GETCURSEL, 0, 0));
    s.normals = isChecked(dialog, IDC_NORMALS);
    s.vertexColour = isChecked(dialog, IDC_VERTEX_COLOR);
    s.tangents = isChecked(dialog, IDC_TANGENTS);
    s.uvSetCount = static_cast<int32_t>(SendDlgItemMessageW(dialog, IDC_UV_SET_COUNT, CB_GETCURSEL, 0, 0)) + 1;
    s.startFrame = static_cast<int32_t>(GetDlgItemInt(dialog, IDC_START_FRAME, nullptr, TRUE));
    s.endFrame = static_cast<int32_t>(GetDlgItemInt(dialog, IDC_END_FRAME, nullptr, TRUE));
    s.posThreshold = MaxSDK::GetDlgItemFloat(dialog, IDC_POS_THRESHOLD);
    s.rotThreshold = MaxSDK::GetDlgItemFloat(dialog, IDC_ROT_THRESHOLD);
    s.scaleThreshold = MaxSDK::GetDlgItemFloat(dialog, IDC_SCALE_THRESHOLD);
    readRootControl(dialog, IDC_SOURCE_ROOT, s.sourceRoot, sizeof s.sourceRoot);
    readRootControl(dialog, IDC_TARGET_ROOT, s.targetRoot, sizeof s.targetRoot);
}

bool browseFolder(HWND dialog, int editId)
{
    IMalloc* allocator = nullptr;
    if (SHGetMalloc(&allocator) != S_OK || !allocator)
        return false;
    PIDLIST_ABSOLUTE desktop = nullptr;
    SHGetSpecialFolderLocation(dialog, CSIDL_DESKTOP, &desktop);

    char16_t displayName[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = dialog;
    info.pidlRoot = desktop;
    info.pszDisplayName = displayName;
    info.lpszTitle = kFolderPickerTitle;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);

    char16_t path[MAX_PATH] = {};
    const bool havePath = chosen && SHGetPathFromIDListW(chosen, path) && path[0] != u'\0';
    if (chosen)
        allocator->Free(chosen);
    if (desktop)
        allocator->Free(desktop);
    allocator->Release();
    if (!havePath)
        return false;

    // The separator of a drive root goes; it is taken off the wide text, where
    // no double-byte character can end in that byte.
    std::u16string folder(path);
    if (folder.back() == u'\\')
        folder.pop_back();
    // What the record's field can hold, shown as the record would keep it.
    char field[sizeof g_exportSettings.sourceRoot];
    copyToTextField(field, sizeof field, folder);
    setRootControl(dialog, editId, field, sizeof field);
    return true;
}

namespace {

INT_PTR handleOptionsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        g_dialogParam = lParam;
        MaxSDK::CenterWindow(dialog, GetParent(dialog));
        SetFocus(dialog);
        for (const char16_t* name : kExportTypeNames)
            SendDlgItemMessageW(dialog, IDC_EXPORT_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        for (const char16_t* name : kUvSetNames)
            SendDlgItemMessageW(dialog, IDC_UV_SET_COUNT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        transferSettings(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            transferSettings(dialog, 1);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        case IDC_BROWSE_SOURCE:
            browseFolder(dialog, IDC_SOURCE_ROOT);
            return FALSE;
        case IDC_BROWSE_TARGET:
            browseFolder(dialog, IDC_TARGET_ROOT);
            return FALSE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

} // namespace

INT_PTR optionsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return guardEntry("optionsDlgProc", static_cast<INT_PTR>(FALSE),
                      [&] { return handleOptionsMessage(dialog, message, wParam, lParam); });
}

INT_PTR showOptionsDialog(LPARAM exporter)
{
    return DialogBoxParamW(getModuleHandle(), MAKEINTRESOURCEW(IDD_PANEL), GetActiveWindow(), optionsDlgProc,
                           exporter);
}

} // namespace VLEXP
