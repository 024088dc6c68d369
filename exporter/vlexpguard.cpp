#include "exporter/vlexpguard.h"

#include "exporter/vlexpcontext.h"
#include "exporter/vlexputil.h"

#include <string>

namespace VLEXP {

void showEntryException(const char* entry) noexcept
{
    try {
        std::string what = "unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        // Exception texts are 8-bit UTF-8, as the log shows them.
        const std::u16string text = Platform::utf8ToUtf16String(std::string(entry) + ": " + what);
        showMessage(formatText(MSG_INTERNAL_ERROR, {text}).c_str(), CAPTION_ERROR);
    } catch (...) {
        // Out of memory, or a message box that failed: the entry still
        // answers its failure.
    }
}

} // namespace VLEXP
