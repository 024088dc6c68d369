#include "platform/winui/filenamechars.h"

#include <gtest/gtest.h>

#include <string>

// Exactly these nine of all UTF-16 units: control characters, '.', blanks
// and the units of other scripts are left to the callers' own rules.
TEST(FileNameChars, OnlyTheNineCharactersWindowsKeepsOutAreForbidden)
{
    std::u16string forbidden;
    for (char32_t c = 0; c <= 0xFFFF; ++c)
        if (Platform::isForbiddenInFileName(static_cast<char16_t>(c)))
            forbidden += static_cast<char16_t>(c);
    EXPECT_EQ(forbidden, u"\"*/:<>?\\|");
}
