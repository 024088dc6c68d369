#include "exporter/vlexptexturecopies.h"

#include "exporter/vlexputil.h"
#include "platform/winui/asciicase.h"
#include "platform/winui/fileops.h"

#include <sys/stat.h>

namespace VLEXP {

namespace {

// One file: by device and inode where both are there (as the copy opens
// them: a scene's "ART\WOOD.DDS" is art/wood.dds), else by path.
bool sameFile(const std::string& a, const std::string& b)
{
    const auto local = [](const std::string& path) {
        return Platform::findIgnoringCase(Platform::toLocalPath(fromSystemText(path)));
    };
    struct stat x {}, y {};
    if (::stat(local(a).c_str(), &x) == 0 && ::stat(local(b).c_str(), &y) == 0)
        return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    return fileSystemKey(a) == fileSystemKey(b);
}

} // namespace

std::u16string fileSystemKey(std::string_view path)
{
    // In UTF-16 no half of a double-byte character passes for a separator
    // or a letter.
    const std::u16string wide = fromSystemText(std::string(path));
    std::u16string key;
    for (size_t start = 0; start <= wide.size();) {
        size_t end = wide.find_first_of(u"\\/", start);
        if (end == std::u16string::npos)
            end = wide.size();
        const std::u16string_view folder = std::u16string_view(wide).substr(start, end - start);
        if (!folder.empty() && folder != u".") {
            if (!key.empty())
                key += u'/';
            key += Platform::lowerAscii(folder);
        }
        start = end + 1;
    }
    return key;
}

const std::string* TextureCopies::nameOf(std::string_view source) const
{
    const auto it = m_names.find(std::string(source));
    return it == m_names.end() ? nullptr : &it->second;
}

TextureCopies::Claim TextureCopies::claim(std::string_view source, std::string_view name, std::string& holder)
{
    const std::string path(source);
    m_names.emplace(path, std::string(name));
    const auto [it, fresh] = m_holders.emplace(fileSystemKey(name), path);
    if (fresh)
        return Claim::First;
    if (it->second == path || sameFile(it->second, path))
        return Claim::Same;
    holder = it->second;
    return Claim::Taken;
}

} // namespace VLEXP
