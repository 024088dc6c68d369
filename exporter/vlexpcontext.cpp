/*
 * Collects what went wrong during one export and shows it in message boxes. ExportReport
 * accumulates failed texture copies, unexported meshes and bones, and sequences that run past the
 * sampled frames. summarize() then shows one capped list per kind and tells whether any error was
 * recorded. ExportContext bundles the settings, host and tick range with the report. It also
 * meters key samples against a budget copied, at construction, from a process-wide default that an
 * environment variable can override.
 */
#include "exporter/vlexpcontext.h"

#include "exporter/vlexputil.h"
#include "platform/winui/messagebox.h"
#include "platform/winui/textescape.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace VLEXP {

namespace {

// A summary of `entries`: the lead line with their number, then the line of
// each of the first SUMMARY_MAX_LINES, and how many more there are.
template <class Entry, class Line>
std::u16string summaryText(std::u16string_view leadFormat, const std::vector<Entry>& entries, Line line)
{
    // If SUMMARY_MAX_LINES were 20, 23 entries would give the lead line with 23, then 20 entry
    // lines, then a line saying 3 more.
    std::u16string text = formatText(leadFormat, {numberText(static_cast<int64_t>(entries.size()))});
    for (size_t i = 0; i < entries.size() && i < SUMMARY_MAX_LINES; ++i) {
        text += u'\n';
        text += line(entries[i]);
    }
    if (entries.size() > SUMMARY_MAX_LINES) {
        text += u'\n';
        text += formatText(MSG_MORE_NOT_LISTED, {numberText(static_cast<int64_t>(entries.size() - SUMMARY_MAX_LINES))});
    }
    return text;
}

std::u16string failedCopyLine(const ExportReport::FailedCopy& copy)
{
    // Checks run in precedence order: a name collision, then a missing target root, then a missing
    // source (with default textures worded apart), and otherwise a failed write.
    if (!copy.heldBy.empty())
        return formatText(MSG_COPY_NAME_TAKEN,
                          {fromSystemText(copy.source), fromSystemText(copy.heldBy), fromSystemText(copy.name)});
    if (copy.target.empty())
        return formatText(MSG_COPY_NO_TARGET_ROOT, {fromSystemText(copy.source)});
    if (copy.reason == Platform::ERROR_FILE_NOT_FOUND)
        return formatText(copy.defaultTexture ? MSG_DEFAULT_TEXTURE_MISSING : MSG_COPY_SOURCE_MISSING,
                          {fromSystemText(copy.source)});
    return formatText(MSG_COPY_TARGET_NOT_WRITTEN, {fromSystemText(copy.target)});
}

} // namespace

std::u16string frameRangeText(int64_t firstFrame, int64_t lastFrame)
{
    return numberText(firstFrame) + u" - " + numberText(lastFrame);
}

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
    // The percentage truncates: 3 of 8 gives 37. A total of 0 returns first, avoiding a division
    // by zero.
    m_host->ProgressUpdate(static_cast<int>(done * 100 / total), 1, NODE_PROGRESS_TITLE);
}

void ExportReport::textureNotCopied(FailedCopy copy)
{
    // A source is listed once. A later failure for the same source is dropped, even with another
    // reason, so the first report wins.
    const bool listed = std::any_of(m_failedCopies.begin(), m_failedCopies.end(),
                                    [&](const FailedCopy& failed) { return failed.source == copy.source; });
    if (!listed)
        m_failedCopies.push_back(std::move(copy));
}

void ExportReport::meshNotExported(UnexportedMesh mesh)
{
    m_unexportedMeshes.push_back(std::move(mesh));
}

void appendReason(std::u16string& reasons, std::u16string_view reason)
{
    // The full-width semicolon goes only between reasons, never before the first one.
    if (!reasons.empty())
        reasons += u"；";
    reasons += reason;
}

void ExportReport::boneNotExported(int32_t bone, std::u16string_view node, BoneFault fault)
{
    const auto same = [&](const UnexportedBone& entry) {
        // Real bones match by index alone. Nodes that are not bones (negative index) match by node
        // name among the other non-bones. A repeat report merges its fault bits into the existing
        // entry.
        return bone >= 0 ? entry.bone == bone : entry.bone < 0 && entry.node == node;
    };
    const auto it = std::find_if(m_unexportedBones.begin(), m_unexportedBones.end(), same);
    if (it != m_unexportedBones.end()) {
        it->faults |= fault;
        return;
    }
    // Kept in bone order, nodes that are no bone last.
    const auto at = std::find_if(m_unexportedBones.begin(), m_unexportedBones.end(), [&](const UnexportedBone& e) {
        // The first entry that is a non-bone or has a higher index marks the insertion point. For
        // [2, 5, -1], bone 4 goes before 5. A non-bone never matches, so it is appended, and every
        // negative index is stored as -1.
        return bone >= 0 && (e.bone < 0 || e.bone > bone);
    });
    m_unexportedBones.insert(at, UnexportedBone{bone < 0 ? -1 : bone, std::u16string(node), fault});
}

namespace {

std::u16string unexportedBoneLine(const ExportReport::UnexportedBone& bone)
{
    static constexpr struct {
        ExportReport::BoneFault fault;
        const char16_t* reason;
    } reasons[] = {
        {ExportReport::BONE_REST_NOT_FINITE, MSG_BONE_REST_NOT_FINITE},
        {ExportReport::BONE_KEYS_NOT_FINITE, MSG_BONE_KEYS_NOT_FINITE},
        {ExportReport::BONE_PARENT_SINGULAR, MSG_BONE_PARENT_SINGULAR},
        {ExportReport::BONE_BIND_SINGULAR, MSG_BONE_BIND_SINGULAR},
        {ExportReport::BONE_SKIN_BIND_SINGULAR, MSG_SKIN_BIND_SINGULAR},
    };
    std::u16string why;
    // Reasons follow this table's order, whatever order the faults were reported in.
    for (const auto& r : reasons)
        if (bone.faults & r.fault)
            appendReason(why, r.reason);
    return formatText(MSG_BONE_NOT_EXPORTED, {bone.node, why});
}

std::u16string sequencePastFramesLine(const ExportReport::SequencePastFrames& s)
{
    const std::u16string frames = frameRangeText(s.firstFrame, s.lastFrame);
    // An empty shared range means the sequence lies wholly outside the sampled frames, which has
    // its own wording.
    if (s.sharedFirst > s.sharedLast)
        return formatText(MSG_SEQUENCE_OUTSIDE_FRAMES, {s.node, numberText(s.id), frames});
    return formatText(MSG_SEQUENCE_PAST_FRAMES,
                      {s.node, numberText(s.id), frames, frameRangeText(s.sharedFirst, s.sharedLast)});
}

} // namespace

void ExportReport::sequencePastFrames(SequencePastFrames sequence)
{
    m_sequencesPastFrames.push_back(std::move(sequence));
}

bool ExportReport::summarize()
{
    if (!m_failedCopies.empty())
        message(summaryText(MSG_TEXTURE_COPIES_FAILED, m_failedCopies, failedCopyLine), CAPTION_ERROR);
    if (!m_unexportedMeshes.empty())
        message(summaryText(MSG_MESHES_NOT_EXPORTED, m_unexportedMeshes,
                            [](const UnexportedMesh& mesh) {
                                return formatText(MSG_MESH_NOT_EXPORTED, {mesh.node, mesh.reason});
                            }),
                CAPTION_ERROR);
    if (!m_unexportedBones.empty())
        message(summaryText(MSG_BONES_NOT_EXPORTED, m_unexportedBones, unexportedBoneLine), CAPTION_ERROR);
    if (!m_sequencesPastFrames.empty())
        message(summaryText(MSG_SEQUENCES_PAST_FRAMES, m_sequencesPastFrames, sequencePastFramesLine), CAPTION_WARNING,
                Platform::MB_ICONWARNING);
    // Sequences past the frames only warn, so they do not make the export count as failed.
    return m_failedCopies.empty() && m_unexportedMeshes.empty() && m_unexportedBones.empty();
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
    // Checking samples against the budget first keeps budget minus samples from wrapping, and
    // comparing against that difference avoids overflowing the sum. With budget 100 and 90 taken,
    // a request for 20 is refused and nothing is added, so a later request for 10 still fits.
    if (samples <= sampleBudget && m_samplesTaken <= sampleBudget - samples) {
        m_samplesTaken += samples;
        return true;
    }
    // The error appears once per context, however many requests are refused afterwards.
    if (!m_overBudget) {
        // Clamping to 1 keeps the frame numbers from dividing by zero.
        const int64_t tpf = std::max(MaxSDK::GetTicksPerFrame(), 1);
        report.message(MSG_FRAME_RANGE_TOO_LARGE, {frameRangeText(startTick / tpf, endTick / tpf)}, CAPTION_ERROR);
    }
    m_overBudget = true;
    return false;
}

namespace {

// Contexts copy this value when constructed, so a change affects only contexts built afterwards.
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
    if (!text)
        return false;
    // Requiring a leading digit stops strtoull from accepting leading spaces or a sign; "-5" would
    // otherwise wrap to a huge count.
    if (*text >= '0' && *text <= '9') {
        errno = 0;
        char* end = nullptr;
        const unsigned long long samples = std::strtoull(text, &end, 10);
        // ERANGE on overflow and trailing text such as "12k" are both rejected.
        if (errno == 0 && *end == '\0') {
            setDefaultSampleBudget(samples);
            return true;
        }
    }
    // On rejection the current default stays, and the message shows the budget that remains in
    // force.
    const std::u16string budget = Platform::utf8ToUtf16String(std::to_string(defaultSampleBudget()));
    // Shown as given, but no control character can cut or move the message.
    const std::u16string given =
        Platform::utf8ToUtf16String(Platform::escapeControls(Platform::utf16ToUtf8(fromSystemText(text))));
    showMessage(formatText(MSG_BAD_SAMPLE_BUDGET, {given, budget}).c_str(), CAPTION_WARNING, Platform::MB_ICONWARNING);
    return false;
}

} // namespace VLEXP
