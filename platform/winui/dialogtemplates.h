// The plug-in's resources as the stand-in sees them: the dialog templates and
// the string table of resources/VellPlugin.rc, with the ids of
// resources/resource.h. This table and the resource script must say the same
// thing; a test reads the script and compares them entry by entry.
#pragma once

#include "platform/winui/wintypes.h"
#include "resources/resource.h"

#include <cstddef>
#include <span>

namespace Platform {

enum class ControlKind {
    PushButton,    // PUSHBUTTON
    DefPushButton, // DEFPUSHBUTTON
    AutoCheckBox,  // CONTROL "Button" BS_AUTOCHECKBOX
    ComboBox,      // COMBOBOX, CBS_DROPDOWN: an edit field over a list
    Edit,          // EDITTEXT
    Label,         // LTEXT
    GroupBox,      // GROUPBOX
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char16_t* text;
    int x, y, width, height; // dialog units
    bool sorted;             // combo boxes with CBS_SORT keep their list in order
};

struct DialogTemplate {
    int id;
    const char16_t* caption;
    int width, height;
    const char16_t* fontName;
    int fontSize;
    std::span<const ControlTemplate> controls;
};

struct StringTableEntry {
    UINT id;
    const char16_t* text;
};

inline constexpr ControlTemplate kPanelControls[] = {
    {IDOK, ControlKind::DefPushButton, u"OK", 205, 225, 50, 14, false},
    {IDCANCEL, ControlKind::PushButton, u"Cancel", 300, 224, 50, 14, false},
    {IDC_EXPORT_TYPE, ControlKind::ComboBox, u"", 29, 32, 96, 30, false},
    {IDC_STATIC, ControlKind::Label, u"导出类型", 29, 18, 83, 9, false},
    {IDC_STATIC, ControlKind::GroupBox, u"导出Mesh选项", 169, 17, 179, 53, false},
    {IDC_NORMALS, ControlKind::AutoCheckBox, u"法线", 185, 30, 62, 10, false},
    {IDC_TANGENTS, ControlKind::AutoCheckBox, u"切线", 186, 51, 50, 10, false},
    {IDC_VERTEX_COLOR, ControlKind::AutoCheckBox, u"顶点颜色", 268, 31, 54, 10, false},
    {IDC_UV_SET_COUNT, ControlKind::ComboBox, u"", 267, 49, 34, 30, true},
    {IDC_STATIC, ControlKind::Label, u"套UV", 310, 49, 36, 11, false},
    {IDC_STATIC, ControlKind::GroupBox, u"导出动画选项", 29, 75, 319, 75, false},
    {IDC_STATIC, ControlKind::Label, u"动画开始|结束帧率", 53, 88, 83, 11, false},
    {IDC_START_FRAME, ControlKind::Edit, u"", 158, 85, 33, 12, false},
    {IDC_END_FRAME, ControlKind::Edit, u"", 222, 85, 33, 12, false},
    {IDC_STATIC, ControlKind::Label, u"关键帧优化阀值|平移|旋转|缩放)", 53, 109, 173, 11, false},
    {IDC_POS_THRESHOLD, ControlKind::Edit, u"", 98, 126, 33, 12, false},
    {IDC_ROT_THRESHOLD, ControlKind::Edit, u"", 159, 125, 33, 12, false},
    {IDC_SCALE_THRESHOLD, ControlKind::Edit, u"", 222, 124, 33, 12, false},
    {IDC_STATIC, ControlKind::Label, u"源文件根目录", 27, 159, 83, 11, false},
    {IDC_SOURCE_ROOT, ControlKind::Edit, u"", 28, 172, 276, 12, false},
    {IDC_BROWSE_SOURCE, ControlKind::PushButton, u"...", 312, 171, 37, 14, false},
    {IDC_STATIC, ControlKind::Label, u"目标文件根目录", 28, 192, 83, 11, false},
    {IDC_TARGET_ROOT, ControlKind::Edit, u"", 28, 204, 276, 12, false},
    {IDC_BROWSE_TARGET, ControlKind::PushButton, u"...", 312, 203, 37, 14, false},
};

inline constexpr DialogTemplate kDialogTemplates[] = {
    {IDD_PANEL, u"Dialog", 369, 252, u"MS Shell Dlg", 8, kPanelControls},
};

inline constexpr StringTableEntry kStringTable[] = {
    {IDS_LIBDESCRIPTION, u"VellPluginv3.0"},
};

// Null when the plug-in has no dialog of that id.
const DialogTemplate* findDialogTemplate(int id);
// Null when the string table has no entry of that id.
const char16_t* findTableString(UINT id);

} // namespace Platform
