// Files the Windows way over POSIX.
//
// Windows paths use '\' as a separator; here it becomes '/'. Wide paths are
// UTF-16 and become UTF-8 file names; 8-bit paths keep their bytes.
#pragma once

#include "platform/winui/wintypes.h"

#include <string>
#include <string_view>

namespace Platform {

// For stdio and POSIX calls: every '\' becomes '/', nothing else changes.
std::string toLocalPath(std::string_view path);
std::string toLocalPath(std::u16string_view path);

// Copies the file `from` to `to`, replacing an existing file unless
// `failIfExists` (then ERROR_FILE_EXISTS). The copy keeps the source's
// permission bits and modification time. It creates no folder (a missing one
// gives ERROR_PATH_NOT_FOUND), refuses folders (ERROR_ACCESS_DENIED) and
// refuses a file onto itself (ERROR_SHARING_VIOLATION) rather than emptying
// it. A copy that fails part-way leaves no target behind.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);

} // namespace Platform
