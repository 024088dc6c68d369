#include "exporter/vlexpcontext.h"

#include "exporter/vlexputil.h"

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
    : settings(settings_), host(host_), startTick(startTick_), endTick(endTick_), report(host_)
{
}

} // namespace VLEXP
