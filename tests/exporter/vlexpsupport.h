// Fixtures of the exporter tests.
#pragma once

#include "exporter/vlexpcontext.h"
#include "exporter/vlexpsettings.h"
#include "platform/winui/codepage.h"
#include "tests/support/testsupport.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace VLEXPTest {

using ZelkTest::ScopedCodePage;

// Sets the process-wide default sample budget for one test and puts the
// earlier one back afterwards.
class ScopedSampleBudget {
public:
    explicit ScopedSampleBudget(uint64_t samples) { VLEXP::setDefaultSampleBudget(samples); }
    ~ScopedSampleBudget() { VLEXP::setDefaultSampleBudget(m_previous); }
    ScopedSampleBudget(const ScopedSampleBudget&) = delete;
    ScopedSampleBudget& operator=(const ScopedSampleBudget&) = delete;

private:
    uint64_t m_previous = VLEXP::defaultSampleBudget();
};

// The settings an exporter test runs with, and the contexts its converters
// are given over them. The process-wide record is saved when this is made and
// put back when it goes, so a test of the code that owns that record (the
// export entry, the settings file, the dialog, the plug-in's start) leaves it
// as it found it.
class ExportSetup {
public:
    ExportSetup() : settings(VLEXP::defaultSettings()), m_saved(VLEXP::g_exportSettings) {}
    ~ExportSetup() { VLEXP::g_exportSettings = m_saved; }
    ExportSetup(const ExportSetup&) = delete;
    ExportSetup& operator=(const ExportSetup&) = delete;

    // A context over `settings` for the ticks `startTick` to `endTick` and
    // `host` (progress goes to it; none without one). It lives as long as
    // this does and sees every later change of `settings`.
    VLEXP::ExportContext& context(int32_t startTick, int32_t endTick, MaxSDK::Interface* host = nullptr)
    {
        return m_contexts.emplace_back(settings, host, startTick, endTick);
    }
    // The texture copies that failed in all the contexts made so far.
    size_t failedCopies() const
    {
        size_t n = 0;
        for (const VLEXP::ExportContext& c : m_contexts)
            n += c.report.failedCopies().size();
        return n;
    }

    // The plug-in's defaults unless the test sets it otherwise.
    VLEXP::EXPORT_SETTING_T settings;

private:
    VLEXP::EXPORT_SETTING_T m_saved;
    std::list<VLEXP::ExportContext> m_contexts;
};

} // namespace VLEXPTest
