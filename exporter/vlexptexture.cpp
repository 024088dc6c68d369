#include "exporter/vlexptexture.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkpath.h"
#include "engine/foundation/zelkplatform.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelktexture.h"
#include "exporter/vlexputil.h"
#include "platform/winui/asciicase.h"
#include "platform/winui/fileops.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <sys/stat.h>

namespace VLEXP {

namespace {

// The message boxes of the exporter are formatted into 256 UTF-16 units.
constexpr size_t MESSAGE_UNITS = 256;

// ".." itself, or a name Windows reads as ".." once it has dropped the
// trailing dots and blanks of a component ("...", ".. ").
bool isParentComponent(std::string_view name)
{
    if (name.size() < 2 || name[0] != '.' || name[1] != '.')
        return false;
    return name.find_first_not_of(". ") == std::string_view::npos;
}

bool startsWithSeparator(std::string_view path)
{
    return !path.empty() && Zelk::findSeparator(path) == 0;
}

bool leavesItsFolder(std::string_view relative)
{
    if (startsWithSeparator(relative))
        return true;
    // ':' is never the second byte of a double-byte character.
    if (relative.find(':') != std::string_view::npos)
        return true;
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = Zelk::findSeparator(relative, start);
        if (isParentComponent(relative.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

std::string_view withoutTrailingSeparators(std::string_view root)
{
    while (Zelk::endsWithSeparator(root))
        root.remove_suffix(1);
    return root;
}

bool isSeparatorByte(char c)
{
    return c == '\\' || c == '/';
}

// The first place where `root` occurs in `path` at whole folders: where a
// character begins, at the path's start or after a separator (anywhere for
// a root that begins with one), and up to the path's end or a separator.
// The bytes that end one double-byte character and begin the next are no
// occurrence.
size_t findAtFolders(std::string_view path, std::string_view root)
{
    // A root cut inside a character ends nowhere a character ends.
    size_t whole = 0;
    while (whole < root.size())
        whole += std::max<size_t>(1, Zelk::systemCharLength(root, whole));
    if (whole != root.size())
        return std::string_view::npos;
    const bool rootStartsAFolder = startsWithSeparator(root);
    bool folderStarts = true;
    for (size_t at = 0; at + root.size() <= path.size();) {
        const size_t end = at + root.size();
        if ((folderStarts || rootStartsAFolder) && path.compare(at, root.size(), root) == 0 &&
            (end == path.size() || isSeparatorByte(path[end])))
            return at;
        const size_t length = std::max<size_t>(1, Zelk::systemCharLength(path, at));
        folderStarts = length == 1 && isSeparatorByte(path[at]);
        at += length;
    }
    return std::string_view::npos;
}

// `text` less the "." folders it begins with ("." alone, ".\", "./").
std::string_view withoutLeadingDotFolders(std::string_view text)
{
    while (!text.empty() && text[0] == '.' && (text.size() == 1 || isSeparatorByte(text[1])))
        text.remove_prefix(std::min<size_t>(2, text.size()));
    return text;
}

// A path that starts in the folder it is read from: not at a root, not on
// a drive.
bool isRelativePath(std::string_view path)
{
    return !startsWithSeparator(path) && path.substr(0, Zelk::findSeparator(path)).find(':') == std::string_view::npos;
}

// Makes the folders of `relative` (all its components but the last) under
// `targetRoot`, those that are missing; the root itself must be there.
void makeFoldersUnder(std::string_view targetRoot, std::string_view relative)
{
    for (size_t at = Zelk::findSeparator(relative); at < relative.size(); at = Zelk::findSeparator(relative, at + 1))
        Platform::CreateDirectoryW(fromSystemText(joinHostPath(targetRoot, relative.substr(0, at))).c_str(), nullptr);
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The host's copy made as every save of the export is: the new bytes go into
// a hidden file beside the target and take its place once whole
// (openFileForWriting), so a copy that fails or is stopped leaves an earlier
// copy as it was, and what a stopped one leaves goes as any save's does.
// Otherwise as CopyFileW (FileCopy): no folder made, the checks of both ends,
// the source's permission bits and times given to the copy, through its
// descriptor before it is put in place, so that nothing is done by the
// target's path afterwards. Answers the copy's Windows error,
// ERROR_SUCCESS for a copy.
Platform::DWORD copyTexture(const std::string& source, const std::string& target)
{
    Platform::FileCopy copy(fromSystemText(source), fromSystemText(target));
    if (copy.error() != Platform::ERROR_SUCCESS)
        return copy.error();
    Zelk::FileStamp stamp;
    stamp.mode = copy.mode();
    const auto times = copy.times();
    std::copy(times.begin(), times.end(), stamp.times);
    // The file keeps its UTF-8 name; the engine's log names it in the system
    // code page, as it names every other save.
    const std::string& to = copy.target();
    std::unique_ptr<Zelk::DataStream> out(
        Zelk::openFileForWriting(to, {toSystemText(Platform::utf8ToUtf16String(to).c_str()), &stamp}));
    if (!out)
        return isFolder(folderOf(to)) ? Platform::ERROR_ACCESS_DENIED : Platform::ERROR_PATH_NOT_FOUND;
    const Platform::DWORD copied =
        copy.copyTo([&out](const char* data, size_t size) { return out->write(data, size) == size; });
    if (copied != Platform::ERROR_SUCCESS) {
        out->discard();
        return copied;
    }
    if (!out->closeChecked())
        return Platform::ERROR_WRITE_FAULT;
    return Platform::ERROR_SUCCESS;
}

bool isDefaultTexture(std::string_view relative)
{
    return Platform::equalIgnoringAsciiCase(Zelk::toForwardSlashes(relative),
                                            Zelk::toForwardSlashes(DEFAULT_TEXTURE_PATH));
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

std::string targetPathOf(const ExportContext& context, std::string_view relative)
{
    const std::string_view targetRoot = fieldText(context.settings.targetRoot);
    // Without a target root the join would name the root of the drive.
    return targetRoot.empty() ? std::string() : joinHostPath(targetRoot, relative);
}

// The copy of a texture the export has not copied before, told to the
// report when it fails.
void copyUnderTargetRoot(ExportContext& context, const std::string& source, const std::string& relative)
{
    const std::string_view targetRoot = fieldText(context.settings.targetRoot);
    const std::string target = targetPathOf(context, relative);
    Platform::DWORD reason = Platform::ERROR_SUCCESS;
    if (!targetRoot.empty()) {
        reason = copyTexture(source, target);
        // Folders are made only for a source that is there.
        if (reason == Platform::ERROR_PATH_NOT_FOUND) {
            makeFoldersUnder(targetRoot, relative);
            reason = copyTexture(source, target);
        }
    }
    if (!targetRoot.empty() && reason == Platform::ERROR_SUCCESS)
        return;
    ZELK_LOG("vlexptexture", __LINE__, Zelk::LOG_ERROR, "cannot copy texture %s to %s", source.c_str(),
             targetRoot.empty() ? "(no target root)" : target.c_str());
    context.report.textureNotCopied({source, target, reason, isDefaultTexture(relative)});
}

// A texture whose name is another file's: its copy would replace that
// file's, and the materials of both would show one of them.
void refuseTakenName(ExportContext& context, const std::string& source, const std::string& relative,
                     const std::string& holder)
{
    const std::string target = targetPathOf(context, relative);
    ZELK_LOG("vlexptexture", __LINE__, Zelk::LOG_ERROR, "cannot copy texture %s to %s: %s has its name %s",
             source.c_str(), target.empty() ? "(no target root)" : target.c_str(), holder.c_str(), relative.c_str());
    ExportReport::FailedCopy failed{source, target, Platform::ERROR_SUCCESS, isDefaultTexture(relative)};
    failed.heldBy = holder;
    failed.name = relative;
    context.report.textureNotCopied(std::move(failed));
}

} // namespace

std::string defaultTexturePath(std::string_view sourceRoot)
{
    return joinHostPath(withoutTrailingSeparators(sourceRoot), DEFAULT_TEXTURE_PATH);
}

bool relativeTexturePath(std::string_view sourceRoot, std::string_view path, std::string& relative)
{
    const std::string_view root = withoutTrailingSeparators(sourceRoot);
    // "." is the folder the export runs in, where a relative path starts: a
    // root that begins with it begins every relative path that begins with
    // the rest of the root.
    const std::string_view rootInside = withoutLeadingDotFolders(root);
    const std::string_view pathInside = withoutLeadingDotFolders(path);
    std::string_view rest;
    if (root.empty()) {
        rest = path;
    } else if (rootInside.size() < root.size() && isRelativePath(pathInside) &&
               (rootInside.empty() || findAtFolders(pathInside, rootInside) == 0)) {
        rest = pathInside.substr(rootInside.size());
    } else {
        const size_t at = findAtFolders(path, root);
        if (at == std::string_view::npos)
            return false;
        rest = path.substr(at + root.size());
    }
    if (startsWithSeparator(rest))
        rest.remove_prefix(1);
    if (leavesItsFolder(rest))
        return false;
    relative.assign(rest);
    return true;
}

bool exportTexture(ExportContext& context, std::string_view path, Zelk::Material& material, const char* paramName)
{
    std::string relative;
    if (const std::string* known = context.textureCopies.nameOf(path)) {
        relative = *known;
    } else {
        if (!relativeTexturePath(fieldText(context.settings.sourceRoot), path, relative)) {
            showOutsideRoot(context.report, path);
            return false;
        }
        std::string holder;
        switch (context.textureCopies.claim(path, relative, holder)) {
        case TextureCopies::Claim::First:
            copyUnderTargetRoot(context, std::string(path), relative);
            break;
        case TextureCopies::Claim::Same:
            break;
        case TextureCopies::Claim::Taken:
            refuseTakenName(context, std::string(path), relative, holder);
            break;
        }
    }

    Zelk::TextureData* texture = new Zelk::TextureData();
    texture->setKey(Zelk::FixedString(relative));
    material.setTexture(Zelk::FixedString(paramName ? paramName : ""), texture, 0);
    texture->release();
    return true;
}

} // namespace VLEXP
