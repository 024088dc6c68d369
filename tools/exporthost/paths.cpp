/*
 * Converts between UTF-8 host paths, bytes of the system code page and paths of this system,
 * without touching the disk. localPath only turns backslashes into slashes. systemPath goes
 * through the code page and falls back to localPath when a character would be lost. fromSystemText
 * goes back from code-page text to UTF-8.
 */
#include "tools/exporthost/paths.h"

#include "platform/winui/codepage.h"
#include "platform/winui/fileops.h"
#include "platform/winui/messagebox.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace VellExport {

namespace fs = std::filesystem;

bool toSystemBytes(const std::string& utf8, std::string& bytes)
{
    return Platform::toMultiByteExact(Platform::CP_ACP, Platform::utf8ToUtf16String(utf8), bytes);
}

fs::path localPath(const std::string& hostPath)
{
    std::string path = hostPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return fs::path(path);
}

fs::path systemPath(const std::string& hostPath)
{
    std::string bytes;
    if (!toSystemBytes(hostPath, bytes))
        return localPath(hostPath);
    return fs::path(Platform::toLocalPath(std::string_view(bytes)));
}

std::string fromSystemText(std::string_view bytes)
{
    // Empty text, and text longer than an int count can name, is returned unchanged.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX))
        return std::string(bytes);
    const int length = static_cast<int>(bytes.size());
    // The first call, with no buffer, only measures the UTF-16 length; the second fills a buffer
    // of exactly that size.
    const int n = Platform::MultiByteToWideChar(Platform::CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (n <= 0)
        return std::string(bytes);
    std::u16string wide(static_cast<size_t>(n), u'\0');
    Platform::MultiByteToWideChar(Platform::CP_ACP, 0, bytes.data(), length, wide.data(), n);
    return Platform::utf16ToUtf8(wide);
}

bool hasDriveLetter(const std::string& path)
{
    // "C:x" and "c:\dir" count; "1:" or a lone ":" does not.
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::string fromCommandLine(const std::string& path, const fs::path& startDir, const fs::path& sceneDir)
{
    const fs::path absolute = (startDir / fs::path(path)).lexically_normal();
    // lexically_proximate gives a relative path where one exists, else the absolute one: start
    // /home/u, scene /home/u/scenes and "out/a.bin" give "../out/a.bin".
    const fs::path relative = absolute.lexically_proximate(sceneDir);
    // A trailing separator names the folder itself.
    std::string text = relative.string();
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace VellExport
