// The export driver's helpers: its messages, the naming of the output files
// and the switching of the skinning modifiers around the conversion. The
// driver itself is Orvandel::runExport (vlexpdriver.cpp).
//
// Paths are worked on as the host's wide text and turned into the system
// code page only to be stored or opened: a double-byte character's second
// byte can be '\', '/' or a capital letter, and must never be taken for one.
#pragma once

#include "exporter/vlexpcontext.h"
#include "platform/maxsdk/sdk.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VLEXP {

// Every message box of the driver's stretch; the captions
// (vlexpcontext.h) follow each text. A "%s" takes the file name, the node
// name or the number shown.
inline constexpr char16_t MSG_NEGATIVE_START_FRAME[] = u"动画起始帧不能为负数";
inline constexpr char16_t MSG_TOO_MANY_NODES[] = u"骨骼数目>200过多!";
inline constexpr char16_t MSG_NO_BOUNDING_BOX[] = u"没有为该动画模型需要添加包围盒";
inline constexpr char16_t MSG_UNKNOWN_EXPORT_TYPE[] = u"未知的导出类型:%s";
inline constexpr char16_t MSG_OUTPUT_PATH_TOO_LONG[] = u"导出文件路径超过255字节:%s";
inline constexpr char16_t MSG_CANNOT_WRITE_FILE[] = u"无法写入文件:%s";
inline constexpr char16_t MSG_BAD_SPLICE_NAME[] = u"网格名称不能用作文件名:%s";
inline constexpr char16_t MSG_SAME_SPLICE_FILE[] = u"多个网格导出为同一文件，后导出的覆盖先导出的:%s";

// The progress bar's title for the whole export.
inline constexpr char16_t EXPORT_PROGRESS_TITLE[] = u"正在导出:";

// MSG_CANNOT_WRITE_FILE for `path`, and when `error` is a system error
// number, the system's words for it on a line of their own ("No space left
// on device").
std::u16string cannotWriteText(std::u16string_view path, int error);

// The longest output path the settings record holds, in bytes.
constexpr size_t MAX_OUTPUT_PATH_BYTES = 255;

// `name`, lower-cased in its wide text (letters 'A' to 'Z' only, so no byte
// of a double-byte character is touched), in the system code page; false when that takes more
// than MAX_OUTPUT_PATH_BYTES (the path is refused rather than cut). The
// settings record keeps it.
bool makeOutputPath(std::u16string_view name, std::string& path);

// The file the export writes for `name`: in the folder as `name` gives it,
// the file-name part lower-cased ('A' to 'Z'). The host's file system
// ignores letter case, so there it is the file the record names; here a
// folder keeps the name the user gave it.
std::u16string outputFilePath(std::u16string_view name);

// Where the file name starts: after the last '\' or '/' (0 without one).
size_t fileNameStart(std::u16string_view path);

// The folder of `path` without its last separator; "" (the current folder)
// for a path without one.
std::u16string outputFolder(std::u16string_view path);

// The single animation's file: the file-name part's extension (from its
// last '.') replaced by ".zanim", or ".zanim" added when it has none.
std::u16string animationFilePath(std::u16string_view path);

// True when `name` names a file as it is written: it has no control
// character (below 0x20, or 0x7F), and the system code page holds every
// character of it (one it lacks would be written as another).
bool isFileNameText(std::u16string_view name);

// The file name of a splice model for a mesh named `meshName`, without the
// folder: the name with '\', '/', ':', '*', '?', '"', '<', '>' and '|' turned
// into '_', and ".zmod". False for "." and "..", which name no file of their
// own, and for a name that is no file-name text (isFileNameText).
bool spliceFileName(std::u16string_view meshName, std::u16string& fileName);

// Switches off the Physique modifier, else the Skin modifier, of every node
// of the subtree whose world state at tick 0 has an object, so meshes are
// read in their unskinned pose. Answers the modifiers it switched off; one
// that was off already is left alone and not listed.
std::vector<MaxSDK::Modifier*> disableSkinModifiers(MaxSDK::INode* node);
// Switches back on exactly the modifiers listed.
void enableSkinModifiers(const std::vector<MaxSDK::Modifier*>& switchedOff);

} // namespace VLEXP
