// Fixtures of the exporter tests.
#pragma once

#include "platform/winui/codepage.h"

#include <string>

namespace VLEXPTest {

// Switches the system code page for one test and restores it afterwards.
class ScopedCodePage {
public:
    explicit ScopedCodePage(const std::string& name) : m_previous(Platform::systemCodePage())
    {
        m_ok = Platform::setSystemCodePage(name);
    }
    ~ScopedCodePage() { Platform::setSystemCodePage(m_previous); }
    ScopedCodePage(const ScopedCodePage&) = delete;
    ScopedCodePage& operator=(const ScopedCodePage&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

} // namespace VLEXPTest
