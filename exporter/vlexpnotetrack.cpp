#include "exporter/vlexpnotetrack.h"

#include "exporter/vlexputil.h"

#include <climits>
#include <cstring>

namespace VLEXP {

bool exportOnly = false;

namespace {

using MaxSDK::MSTR;

// The part of a key's text that is examined: system code page, the first
// 1023 bytes at most, up to a terminator.
constexpr size_t NOTE_TEXT_FIELD = 1024;

std::string noteText(const MSTR& note)
{
    std::string text(NOTE_TEXT_FIELD, '\0');
    copyToTextField(text.data(), text.size(), note.str());
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// The text from `offset` on, or "" when the text ends before it.
std::string_view from(std::string_view text, size_t offset)
{
    return offset < text.size() ? text.substr(offset) : std::string_view();
}

// The text from `offset` up to the next blank.
std::string_view tokenAt(std::string_view text, size_t offset)
{
    const std::string_view rest = from(text, offset);
    return rest.substr(0, rest.find(' '));
}

// Wide text as it shows after a trip through the system code page, so a
// message shows a name the way the 8-bit text holds it.
std::u16string shownAs(std::string_view bytes)
{
    std::u16string wide;
    const std::string terminated(bytes);
    multiByteToWide(wide, terminated.c_str(), Platform::CP_ACP);
    return wide;
}

// The begin key's options into `sequence`; false when "-name" rejects the key.
bool readBeginOptions(std::string_view text, const std::string& nodeName, SEQUENCE_EXP_T& sequence,
                      ExportReport& report)
{
    sequence.id = 0;
    if (const size_t at = text.find("-name"); at != std::string_view::npos) {
        const std::string_view token = tokenAt(text, at + 6);
        sequence.id = readNoteNumber(token);
        if (sequence.id == 0 && (token.empty() || token.front() != '0')) {
            report.message(MSG_SEQUENCE_ID_NOT_A_NUMBER, {shownAs(nodeName), shownAs(token)}, CAPTION_WARNING);
            return false;
        }
    }
    sequence.loop = 0;
    if (const size_t at = text.find(" -loop"); at != std::string_view::npos)
        sequence.loop = readNoteNumber(from(text, at + 6));
    if (contains(text, "-exponly"))
        exportOnly = true;
    if (const size_t at = text.find("-selectbonesname"); at != std::string_view::npos) {
        parseSelectBonesName(text.substr(at), sequence);
    } else {
        sequence.hasSelectedBones = false;
        sequence.selectedBones.clear();
    }
    return true;
}

} // namespace

int32_t readNoteNumber(std::string_view text)
{
    size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1; // saturated; the rest cannot bring it back
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void parseSelectBonesName(std::string_view text, SEQUENCE_EXP_T& sequence)
{
    // "-selectbonesname" and the one separator after it.
    std::string_view value = from(text, 17);
    value = value.substr(0, value.find(' '));
    sequence.selectedBones.clear();
    while (true) {
        const size_t at = value.find('@');
        std::string piece(value.substr(0, at));
        for (char& c : piece)
            if (c == '#')
                c = ' ';
        if (!piece.empty())
            sequence.selectedBones.push_back(std::move(piece));
        if (at == std::string_view::npos)
            break;
        value.remove_prefix(at + 1);
    }
    sequence.hasSelectedBones = !sequence.selectedBones.empty();
}

int32_t parseNoteTracks(MaxSDK::INode* node, std::vector<SEQUENCE_EXP_T>& sequences,
                        std::vector<Zelk::TriggerDesc>& triggers, ExportReport& report)
{
    if (!node || !node->HasNoteTracks())
        return 0;
    std::string nodeName;
    wideToMultiByte(nodeName, node->GetName(), Platform::CP_ACP);

    // Both persist over the node's tracks: a sequence may end on a later one.
    bool open = false;
    SEQUENCE_EXP_T working;
    working.node = node;
    const int trackCount = node->NumNoteTracks();
    for (int d = 0; d < trackCount; ++d) {
        auto* track = dynamic_cast<MaxSDK::DefNoteTrack*>(node->GetNoteTrack(d));
        if (!track)
            continue;
        for (int k = 0; k < track->keys.Count(); ++k) {
            const MaxSDK::NoteKey* key = track->keys[k];
            if (!key)
                continue;
            const std::string text = noteText(key->note);
            if (contains(text, "start"))
                break;
            if (!open && contains(text, "ZelkBegin")) {
                working.beginTick = key->time;
                open = readBeginOptions(text, nodeName, working, report);
                continue;
            }
            if (open && contains(text, "ZelkEnd")) {
                working.endTick = key->time;
                if (exportOnly) {
                    // The export-only clip replaces every other one, and the
                    // rest of this node is not read.
                    sequences.clear();
                    sequences.push_back(working);
                    return 0;
                }
                sequences.push_back(working);
                working.selectedBones.clear();
                open = false;
                continue;
            }
            if (contains(text, "ZelkTrigger")) {
                if (const size_t at = text.find(" -type"); at != std::string::npos) {
                    Zelk::TriggerDesc trigger;
                    trigger.time = key->time;
                    trigger.type = readNoteNumber(from(text, at + 6));
                    if (trigger.type != -1)
                        triggers.push_back(trigger);
                }
                continue;
            }
            break;
        }
    }
    return 0;
}

} // namespace VLEXP
