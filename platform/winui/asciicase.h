// Letter case as the system's file names and _stricmp see it: only 'A' to
// 'Z' have a lower-case form. Every other code unit is left as it is,
// whichever character it belongs to, so a byte of a double-byte character
// that falls in 'A'..'Z' is lowered too, as the system does it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace Platform {

// `c` lower-cased if it is 'A' to 'Z'; a char or a UTF-16 unit.
template <class C>
    requires std::is_integral_v<C>
constexpr C lowerAscii(C c)
{
    return c >= C('A') && c <= C('Z') ? static_cast<C>(c - C('A') + C('a')) : c;
}

inline std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

inline std::u16string lowerAscii(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = lowerAscii(c);
    return out;
}

namespace detail {

template <class C>
int compareIgnoringAsciiCase(std::basic_string_view<C> a, std::basic_string_view<C> b)
{
    using Unit = std::make_unsigned_t<C>;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const Unit x = static_cast<Unit>(lowerAscii(a[i]));
        const Unit y = static_cast<Unit>(lowerAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace detail

// Orders `a` and `b` unit by unit after lowering, as unsigned values (a
// text that begins the other comes first): below 0, 0 or above 0.
inline int compareIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return detail::compareIgnoringAsciiCase(a, b);
}

inline int compareIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    return detail::compareIgnoringAsciiCase(a, b);
}

inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && compareIgnoringAsciiCase(a, b) == 0;
}

inline bool equalIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && compareIgnoringAsciiCase(a, b) == 0;
}

} // namespace Platform
