// The texture files of one export by their names under the target root: so
// that each source is copied once however many submeshes name it, and no
// two sources are copied onto one name, the second replacing the first.
//
// A name is the texture's path relative to the roots. Two names are one
// under the target root when they differ only in what the host's file
// system does not tell apart: ASCII letter case, '\' against '/', and empty
// or "." folders. Two sources are one file when both are there and are the
// same file (device and inode, links followed, found as the copy finds
// them: whatever their letter case); a source that is not there is one
// with another whose path is one with its own in the same way.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace VLEXP {

class TextureCopies {
public:
    enum class Claim {
        First, // the name was free and is now the source's: copy it
        Same,  // the name is the same file's already: nothing to copy
        Taken, // the name is another file's: copying would replace its copy
    };

    // The name an earlier claim of this export gave `source` (the path
    // exactly as given); null the first time.
    const std::string* nameOf(std::string_view source) const;

    // Claims `name` for `source`, which nameOf does not know, and keeps the
    // name for nameOf whatever the answer. Taken sets `holder` to the source
    // that holds the name.
    Claim claim(std::string_view source, std::string_view name, std::string& holder);

private:
    std::unordered_map<std::string, std::string> m_names;    // source -> its name as given
    std::unordered_map<std::u16string, std::string> m_holders; // name as the file system sees it -> source
};

// `path` as the host's file system tells paths apart: UTF-16, ASCII letters
// lowered, '/' between folders, no empty or "." folder.
std::u16string fileSystemKey(std::string_view path);

} // namespace VLEXP
