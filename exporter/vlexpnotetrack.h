// Note-track sequences and triggers: the keys artists put on the note tracks
// of any node to cut the scene's animation into numbered clips and to place
// timed events.
//
// A key's text (in the system code page, at most its first 1023 bytes, cut
// between whole characters) is searched case-sensitively:
//   "start"        ends the scan of the current track
//   "ZelkBegin"    opens a sequence at the key's time when none is open; its
//                  options: "-name <id>", " -loop <n>", "-exponly" and
//                  "-selectbonesname <bone>@<bone>..." ('#' for a blank)
//   "ZelkEnd"      closes the open sequence at the key's time
//   "ZelkTrigger"  a trigger at the key's time, kept when the text has
//                  " -type <n>" and n is not -1
// Any other text, a begin while a sequence is open and an end while none is
// end the scan of that track. A sequence may begin on one track of a node and
// end on a later one; one still open after the node's last track is dropped.
//
// Hostile text: every token is read inside the key's text (a token the text
// ends before is empty), numbers saturate at the 32-bit range instead of
// overflowing, and messages are built without fixed buffers.
#pragma once

#include "engine/resources/zelkanimation.h"
#include "exporter/vlexpcontext.h"
#include "platform/maxsdk/sdk.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VLEXP {

// One sequence as parsed. Ticks are the host's.
struct SEQUENCE_EXP_T {
    int32_t id = 0;         // the number after "-name"; 0 without it
    int32_t beginTick = 0;  // time of the begin key
    int32_t endTick = 0;    // time of the end key
    int32_t loop = 0;       // the number after " -loop"; 0 without it
    bool hasSelectedBones = false;
    std::vector<std::string> selectedBones; // bone (node) names, system code page
    MaxSDK::INode* node = nullptr;          // the node whose note tracks hold it
};

// Set by a begin key with "-exponly" and never cleared by the parser; every
// HierConverter clears it when it is made. While it is set, each sequence that
// closes replaces the whole list and the parse of that node stops there.
// Process-wide: one export runs at a time, on the host's thread.
extern bool exportOnly;

// The message of a begin key whose "-name" token is not a number; the "%s"
// take the node's name and the token (caption "Warning!").
inline constexpr char16_t MSG_SEQUENCE_ID_NOT_A_NUMBER[] = u"物体%s中的%s动作转成ID错误";

// Appends the sequences and triggers of the node's note tracks (trigger times
// in ticks); while exportOnly is set a closing sequence empties `sequences`
// first. Tracks and keys that answer null are skipped. A begin key whose
// "-name" token is not a number shows MSG_SEQUENCE_ID_NOT_A_NUMBER through
// `report` and opens nothing. Always 0.
int32_t parseNoteTracks(MaxSDK::INode* node, std::vector<SEQUENCE_EXP_T>& sequences,
                        std::vector<Zelk::TriggerDesc>& triggers, ExportReport& report);

// The bones option of a begin key; `text` starts at "-selectbonesname". The
// value starts 17 bytes on and runs to the next blank; it is split at '@',
// '#' becomes a blank, empty pieces are dropped. No piece leaves the sequence
// without selected bones.
void parseSelectBonesName(std::string_view text, SEQUENCE_EXP_T& sequence);

// A number as atoi reads one: blanks skipped, an optional sign, the digits up
// to the first other character; no digits give 0. Out-of-range values give
// INT32_MIN or INT32_MAX.
int32_t readNoteNumber(std::string_view text);

} // namespace VLEXP
