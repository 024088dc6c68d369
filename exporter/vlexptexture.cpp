#include "exporter/vlexptexture.h"

#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelktexture.h"
#include "exporter/vlexputil.h"
#include "platform/winui/fileops.h"

namespace VLEXP {

namespace {

// The message boxes of the exporter are formatted into 256 UTF-16 units.
constexpr size_t MESSAGE_UNITS = 256;

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// ".." itself, or a name Windows reads as ".." once it has dropped the
// trailing dots and blanks of a component ("...", ".. ").
bool isParentComponent(std::string_view name)
{
    if (name.size() < 2 || name[0] != '.' || name[1] != '.')
        return false;
    return name.find_first_not_of(". ") == std::string_view::npos;
}

bool leavesItsFolder(std::string_view relative)
{
    if (!relative.empty() && isSeparator(relative.front()))
        return true;
    if (relative.find(':') != std::string_view::npos)
        return true;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = start;
        while (end < relative.size() && !isSeparator(relative[end]))
            ++end;
        if (isParentComponent(relative.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

void showOutsideRoot(ExportReport& report, std::string_view path)
{
    std::u16string text = formatText(MSG_TEXTURE_OUTSIDE_ROOT, {fromSystemText(std::string(path))});
    if (text.size() > MESSAGE_UNITS - 1) {
        size_t keep = MESSAGE_UNITS - 1;
        // No half of a surrogate pair at the cut.
        if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
            --keep;
        text.resize(keep);
    }
    report.message(text, CAPTION_TEXTURE_ERROR);
}

} // namespace

bool relativeTexturePath(std::string_view sourceRoot, std::string_view path, std::string& relative)
{
    const size_t at = path.find(sourceRoot);
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = path.substr(at + sourceRoot.size());
    if (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    if (leavesItsFolder(rest))
        return false;
    relative.assign(rest);
    return true;
}

bool exportTexture(ExportContext& context, std::string_view path, Zelk::Material& material, const char* paramName)
{
    std::string relative;
    if (!relativeTexturePath(fieldText(context.settings.sourceRoot), path, relative)) {
        showOutsideRoot(context.report, path);
        return false;
    }

    const std::string_view targetRoot = fieldText(context.settings.targetRoot);
    const std::string source(path);
    const std::string target = std::string(targetRoot) + "\\" + relative;
    // Without a target root the join would name the root of the drive.
    const bool copied = !targetRoot.empty() &&
                        Platform::CopyFileW(fromSystemText(source).c_str(), fromSystemText(target).c_str(), Platform::FALSE);
    if (!copied) {
        const Platform::DWORD reason = targetRoot.empty() ? Platform::ERROR_SUCCESS : Platform::GetLastError();
        ZELK_LOG("vlexptexture", __LINE__, Zelk::LOG_ERROR, "cannot copy texture %s to %s", source.c_str(),
                 targetRoot.empty() ? "(no target root)" : target.c_str());
        context.report.textureNotCopied({source, targetRoot.empty() ? std::string() : target, reason});
    }

    Zelk::TextureData* texture = new Zelk::TextureData();
    texture->setKey(Zelk::FixedString(relative));
    material.setTexture(Zelk::FixedString(paramName ? paramName : ""), texture, 0);
    texture->release();
    return true;
}

} // namespace VLEXP
