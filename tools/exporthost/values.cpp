/*
 * Reads option values from text strictly: the whole text must be the value, and on any failure the
 * function answers false and leaves the output as it was.
 */
#include "tools/exporthost/values.h"

#include "platform/maxsdk/sceneloader.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace VellExport {

bool parseWhole(const std::string& text, long long min, long long max, long long& value)
{
    // strtoll reads an empty text as 0 with its end at the terminator, which would pass the checks
    // below.
    if (text.empty())
        return false;
    // Cleared so that an ERANGE seen below comes from this call alone.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // A non-zero errno means out of long long range, and *end left on a character means trailing
    // text, so "12x" is refused.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

bool parseReal(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // Written as a negated comparison so that NaN, which compares false, is refused along with
    // infinities and values beyond a float's range.
    if (errno != 0 || *end != '\0' || !(std::abs(d) <= 3.4e38))
        return false;
    value = static_cast<float>(d);
    return true;
}

bool parseSwitch(const std::string& text, bool& value)
{
    if (text == "on" || text == "yes" || text == "1") {
        value = true;
        return true;
    }
    if (text == "off" || text == "no" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

bool parseExportType(const std::string& text, int& type)
{
    // The export type names are tried first, and a name's index is its type: "static" gives 1.
    for (int k = 0; k < static_cast<int>(std::size(MaxSDK::SCENE_EXPORT_TYPE_NAMES)); ++k)
        if (text == MaxSDK::SCENE_EXPORT_TYPE_NAMES[k]) {
            type = k;
            return true;
        }
    long long n = 0;
    // Any other text must be a whole number in 32-bit range, which is passed on unchecked against
    // the known types.
    if (!parseWhole(text, INT32_MIN, INT32_MAX, n))
        return false;
    type = static_cast<int>(n);
    return true;
}

} // namespace VellExport
