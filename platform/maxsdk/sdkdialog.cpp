/*
 * Float fields of dialogs, built on the platform dialog calls. GetDlgItemFloat trims spaces and
 * tabs from the text, accepts only plain decimal numbers within float range, and reports success
 * through the optional flag. SetDlgItemFloat writes the shortest text that reads back as the same
 * float.
 */
#include "platform/maxsdk/sdkinterface.h"
#include "platform/winui/dialog.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace MaxSDK {

namespace {

// Decimal notation only: no hexadecimal floats, infinities or NaNs.
bool isDecimalNumber(const std::string& s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Counts integer and fraction digits together, so "5." and ".5" pass but "." alone fails.
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exponent = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == s.size();
}

} // namespace

// Only reports whether the handle is a window; the position is not changed.
BOOL CenterWindow(HWND dialog, HWND)
{
    return Platform::IsWindow(dialog);
}

float GetDlgItemFloat(HWND dialog, int id, BOOL* valid)
{
    // The flag is cleared first, so every early return reports failure with 0.
    if (valid)
        *valid = 0;
    char16_t buffer[256] = {};
    Platform::GetDlgItemTextW(dialog, id, buffer, 256);
    std::string text = Platform::utf16ToUtf8(buffer);
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (!isDecimalNumber(text))
        return 0.0f;
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // Values larger in magnitude than the largest float are refused, so the cast below stays
    // finite.
    if (errno == ERANGE || !std::isfinite(value) || std::fabs(value) > 3.4028234663852886e38)
        return 0.0f;
    if (valid)
        *valid = 1;
    return static_cast<float>(value);
}

void SetDlgItemFloat(HWND dialog, int id, float value)
{
    char text[64];
    // For example, 0.1f prints "0.1" at 6 digits and reads back equal; 9 digits always round-trip
    // a float.
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        if (static_cast<float>(std::strtod(text, nullptr)) == value)
            break;
    }
    Platform::SetDlgItemTextW(dialog, id, Platform::utf8ToUtf16String(text).c_str());
}

} // namespace MaxSDK
