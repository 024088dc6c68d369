// Fixtures of the exporter tests.
#pragma once

#include "exporter/vlexpsettings.h"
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

// Sets the export type of the settings record for one test.
class ScopedExportType {
public:
    explicit ScopedExportType(int32_t type) : m_previous(VLEXP::g_exportSettings.exportType)
    {
        VLEXP::g_exportSettings.exportType = type;
    }
    ~ScopedExportType() { VLEXP::g_exportSettings.exportType = m_previous; }
    ScopedExportType(const ScopedExportType&) = delete;
    ScopedExportType& operator=(const ScopedExportType&) = delete;

private:
    int32_t m_previous;
};

} // namespace VLEXPTest
