#include "exporter/vlexpcontext.h"

#include "exporter/vlexphierconverter.h"
#include "exporter/vlexputil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace VLEXP {

ExportReport::ExportReport(MaxSDK::Interface* host) : m_host(host) {}

void ExportReport::message(std::u16string_view text, const char16_t* caption, unsigned icon)
{
    showMessage(std::u16string(text).c_str(), caption, icon);
}

void ExportReport::message(std::u16string_view format, std::initializer_list<std::u16string_view> args,
                           const char16_t* caption, unsigned icon)
{
    message(formatText(format, args), caption, icon);
}

void ExportReport::progress(size_t done, size_t total)
{
    if (!m_host || total == 0)
        return;
    m_host->ProgressUpdate(static_cast<int>(done * 100 / total), 1, NODE_PROGRESS_TITLE);
}

void ExportReport::textureNotCopied(FailedCopy copy)
{
    m_failedCopies.push_back(std::move(copy));
}

bool ExportReport::summarize()
{
    if (m_failedCopies.empty())
        return true;
    message(MSG_TEXTURE_COPIES_FAILED, {numberText(static_cast<int64_t>(m_failedCopies.size()))},
            CAPTION_ERROR);
    return false;
}

ExportContext::ExportContext(const EXPORT_SETTING_T& settings_, MaxSDK::Interface* host_, int32_t startTick_,
                             int32_t endTick_)
    : settings(settings_),
      host(host_),
      startTick(startTick_),
      endTick(endTick_),
      report(host_),
      sampleBudget(defaultSampleBudget())
{
}

bool ExportContext::takeSamples(uint64_t samples)
{
    if (samples <= sampleBudget && m_samplesTaken <= sampleBudget - samples) {
        m_samplesTaken += samples;
        return true;
    }
    if (!m_overBudget) {
        const int64_t tpf = std::max(MaxSDK::GetTicksPerFrame(), 1);
        report.message(MSG_FRAME_RANGE_TOO_LARGE, {numberText(startTick / tpf) + u" - " + numberText(endTick / tpf)},
                       CAPTION_ERROR);
    }
    m_overBudget = true;
    return false;
}

namespace {

std::atomic<uint64_t> g_defaultSampleBudget{DEFAULT_SAMPLE_BUDGET};

} // namespace

uint64_t defaultSampleBudget()
{
    return g_defaultSampleBudget.load();
}

void setDefaultSampleBudget(uint64_t samples)
{
    g_defaultSampleBudget.store(samples);
}

bool setDefaultSampleBudgetFromEnvironment()
{
    const char* text = std::getenv(SAMPLE_BUDGET_VARIABLE);
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long samples = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    setDefaultSampleBudget(samples);
    return true;
}

} // namespace VLEXP
