// The exporter's options: one process-wide record, its settings file and the
// options dialog that edits it.
#pragma once

#include "platform/maxsdk/sdk.h"
#include "platform/winui/winui.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace VLEXP {

// Values of EXPORT_SETTING_T::exportType.
constexpr int32_t EXPORT_ANIMATED_MODEL = 0;
constexpr int32_t EXPORT_STATIC_MODEL = 1;
constexpr int32_t EXPORT_SPLICE_MODELS = 2;
constexpr int32_t EXPORT_SINGLE_ANIMATION = 3;

// Stored raw in the settings file behind its version: the layout is the file
// format (800 bytes, little-endian). Text fields hold system code page text
// and a terminator.
struct EXPORT_SETTING_T {
    int32_t exportType;   // 0 animated, 1 static, 2 for splicing, 3 one animation; -1 none chosen
    uint8_t normals;      // 0 or 1
    uint8_t vertexColour; // 0 or 1
    uint8_t tangents;     // 0 or 1
    uint8_t padding;
    int32_t uvSetCount;   // mapping channels to export
    int32_t startFrame;
    int32_t endFrame;
    float posThreshold;
    float rotThreshold;   // degrees
    float scaleThreshold;
    char sourceRoot[256];
    char targetRoot[256];
    char outputPath[256];
};

static_assert(sizeof(EXPORT_SETTING_T) == 800);
static_assert(offsetof(EXPORT_SETTING_T, exportType) == 0);
static_assert(offsetof(EXPORT_SETTING_T, normals) == 4);
static_assert(offsetof(EXPORT_SETTING_T, vertexColour) == 5);
static_assert(offsetof(EXPORT_SETTING_T, tangents) == 6);
static_assert(offsetof(EXPORT_SETTING_T, padding) == 7);
static_assert(offsetof(EXPORT_SETTING_T, uvSetCount) == 8);
static_assert(offsetof(EXPORT_SETTING_T, startFrame) == 12);
static_assert(offsetof(EXPORT_SETTING_T, endFrame) == 16);
static_assert(offsetof(EXPORT_SETTING_T, posThreshold) == 20);
static_assert(offsetof(EXPORT_SETTING_T, rotThreshold) == 24);
static_assert(offsetof(EXPORT_SETTING_T, scaleThreshold) == 28);
static_assert(offsetof(EXPORT_SETTING_T, sourceRoot) == 32);
static_assert(offsetof(EXPORT_SETTING_T, targetRoot) == 288);
static_assert(offsetof(EXPORT_SETTING_T, outputPath) == 544);

// The version in front of the record in the settings file.
constexpr int32_t SETTINGS_FILE_VERSION = 102;
// The settings file under the host directory.
inline constexpr char16_t SETTINGS_FILE_NAME[] = u"plugins\\VellPlugin.cfg";
// Most mapping channels a mesh can carry.
constexpr int32_t MAX_UV_SETS = 8;

// The text of one of the record's 256-byte text fields, up to its
// terminator (or all 256 bytes when a raw file left none).
inline std::string_view fieldText(const char (&field)[256])
{
    return std::string_view(field, strnlen(field, sizeof field));
}

// The one record of the process.
extern EXPORT_SETTING_T g_exportSettings;

// The record's defaults: all zero, normals on, one mapping channel.
inline EXPORT_SETTING_T defaultSettings()
{
    EXPORT_SETTING_T s{};
    s.normals = 1;
    s.uvSetCount = 1;
    return s;
}

// The settings file's path: the host directory and "plugins\VellPlugin.cfg",
// in the system code page.
std::string settingsFilePath();

// Resets the record to its defaults (all zero, normals on, one mapping
// channel), then reads it from the file when its version is 102; a shorter
// file overwrites only the bytes it has. The text fields are terminated
// afterwards, whatever the file held.
void loadSettings(const char* path);
// Writes the version and the raw record; false when the file does not open
// or the write is short.
bool saveSettings(const char* path);

// The record's mapping-channel count as a converter may use it: 0 to 8.
int32_t usableUvSetCount(const EXPORT_SETTING_T& settings);

// The options dialog (resource 106). OK copies the controls into the record;
// Cancel and closing leave the record as it was.
Platform::INT_PTR optionsDlgProc(Platform::HWND dialog, Platform::UINT message, Platform::WPARAM wParam,
                                 Platform::LPARAM lParam);
// Shows the options dialog modally; `exporter` is handed to it as the init
// parameter. Returns the dialog's result (1 OK, 0 Cancel, -1 not shown).
Platform::INT_PTR showOptionsDialog(Platform::LPARAM exporter);
// direction 0: record to controls; 1: controls to record.
void transferSettings(Platform::HWND dialog, int direction);
// Lets the artist pick a folder and writes it into the edit control
// `editId` only (the record changes on OK). False when nothing was picked.
bool browseFolder(Platform::HWND dialog, int editId);

} // namespace VLEXP
