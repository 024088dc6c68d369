/*
 * Checks how a node's note keys are read into sequences and triggers. A sequence comes from begin
 * and end keys carrying an id, a loop count and selected bones; a trigger comes from a key with a
 * type. Warnings appear as message boxes, and the global exportOnly flag, set by a clip, carries
 * over from node to node. addKeys builds the keys on in-memory nodes, and the describe overloads
 * turn the parsed lists into short strings so each case compares one line. Further tests cover the
 * byte limit on long keys, including in a double-byte code page, and the atoi-like number reader.
 */
#include "exporter/vlexpnotetrack.h"
#include "exporter/vlexputil.h"

#include "platform/maxsdk/memscene.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace MaxSDK;
using VLEXP::SEQUENCE_EXP_T;

namespace {

// One note key: the track index, its tick and its text.
struct Key {
    int track;
    TimeValue tick;
    const char16_t* text; // null: a slot that holds no key
};

// Sequences as "id begin-end loop L [bone|bone]", triggers as "time:type".
std::string describe(const std::vector<SEQUENCE_EXP_T>& sequences)
{
    std::string out;
    for (const SEQUENCE_EXP_T& s : sequences) {
        if (!out.empty())
            out += "; ";
        out += std::to_string(s.id) + " " + std::to_string(s.beginTick) + "-" + std::to_string(s.endTick) +
               " loop " + std::to_string(s.loop);
        if (s.hasSelectedBones) {
            out += " [";
            for (size_t i = 0; i < s.selectedBones.size(); ++i)
                out += (i ? "|" : "") + s.selectedBones[i];
            out += "]";
        }
    }
    return out;
}

std::string describe(const std::vector<Zelk::TriggerDesc>& triggers)
{
    std::string out;
    for (const Zelk::TriggerDesc& t : triggers)
        out += (out.empty() ? "" : "; ") + std::to_string(t.time) + ":" + std::to_string(t.type);
    return out;
}

// Adds the keys in order. A null text makes sure the track exists and then adds a slot with no
// key, which happens only on a DefNoteTrack.
void addKeys(MemNode* node, const std::vector<Key>& keys)
{
    for (const Key& k : keys) {
        if (k.text) {
            node->addNoteKey(k.track, k.tick, k.text);
            continue;
        }
        while (node->NumNoteTracks() <= k.track)
            node->addNoteTrack();
        if (auto* track = dynamic_cast<DefNoteTrack*>(node->GetNoteTrack(k.track)))
            track->AddMissingKey();
    }
}

} // namespace

TEST(NoteTracks, Grammar)
{
    VLEXP::ExportReport report(nullptr);
    // firstTrackMissing adds an absent track before the keys; messages holds the expected warning
    // texts in order.
    struct Case {
        const char* name;
        bool firstTrackMissing;
        std::vector<Key> keys;
        std::string sequences;
        std::string triggers;
        std::vector<std::string> messages;
    };
    // Reading of a track stops at any key containing "start", even inside "-restart", at any other
    // text, and at a begin while one is open. In that last case, sequence 1, opened at tick 0, is
    // closed by track 1's end at 9, giving 0-9. A trigger with no type or of type -1 is dropped,
    // while a bare "-type" gives 0. Numbers beyond int32 clamp to its limits. '#' in a bone name
    // becomes a space, and '@' separates names.
    const Case cases[] = {
        {"one sequence", false, {{0, 0, u"ZelkBegin -name 3 -loop 1"}, {0, 4800, u"ZelkEnd"}}, "3 0-4800 loop 1", "", {}},
        {"a trigger inside", false,
         {{0, 160, u"ZelkBegin -name 12"}, {0, 320, u"ZelkTrigger -type 5"}, {0, 640, u"ZelkEnd"}},
         "12 160-640 loop 0", "320:5", {}},
        {"begin and end on two tracks", false, {{0, 0, u"ZelkBegin -name 4"}, {1, 960, u"ZelkEnd"}}, "4 0-960 loop 0",
         "", {}},
        {"an id that is no number", false, {{0, 0, u"ZelkBegin -name walk"}, {0, 100, u"ZelkEnd"}}, "", "",
         {"物体Bip01中的walk动作转成ID错误"}},
        {"\"-name\" at the very end", false, {{0, 0, u"ZelkBegin -name"}}, "", "", {"物体Bip01中的动作转成ID错误"}},
        {"a second blank leaves the token empty", false, {{0, 0, u"ZelkBegin -name  8"}}, "", "",
         {"物体Bip01中的动作转成ID错误"}},
        {"id 0 is a number", false, {{0, 0, u"ZelkBegin -name 0"}, {0, 10, u"ZelkEnd"}}, "0 0-10 loop 0", "", {}},
        {"no \"-name\" is id 0", false, {{0, 0, u"ZelkBegin -loop 2"}, {0, 10, u"ZelkEnd"}}, "0 0-10 loop 2", "", {}},
        {"selected bones", false,
         {{0, 0, u"ZelkBegin -name 7 -selectbonesname Bip01#Spine@Bip01#Head -loop 1"}, {0, 10, u"ZelkEnd"}},
         "7 0-10 loop 1 [Bip01 Spine|Bip01 Head]", "", {}},
        {"selected bones of nothing", false,
         {{0, 0, u"ZelkBegin -name 1 -selectbonesname @@"}, {0, 10, u"ZelkEnd"},
          {0, 20, u"ZelkBegin -name 2 -selectbonesname"}, {0, 30, u"ZelkEnd"}},
         "1 0-10 loop 0; 2 20-30 loop 0", "", {}},
        {"bones do not leak into the next sequence", false,
         {{0, 0, u"ZelkBegin -name 1 -selectbonesname A@B"}, {0, 10, u"ZelkEnd"}, {0, 20, u"ZelkBegin -name 2"},
          {0, 30, u"ZelkEnd"}},
         "1 0-10 loop 0 [A|B]; 2 20-30 loop 0", "", {}},
        {"\"start\" hides the rest of its track only", false,
         {{0, 0, u"start here"}, {0, 5, u"ZelkBegin -name 1"}, {1, 10, u"ZelkBegin -name 2"}, {1, 20, u"ZelkEnd"}},
         "2 10-20 loop 0", "", {}},
        {"\"start\" inside a word counts too", false,
         {{0, 0, u"ZelkBegin -name 1 -restart"}, {0, 10, u"ZelkEnd"}}, "", "", {}},
        {"triggers without a type or of type -1", false,
         {{0, 0, u"ZelkTrigger"}, {0, 1, u"ZelkTrigger -type -1"}, {0, 2, u"ZelkTrigger -type 9"},
          {0, 3, u"ZelkTrigger -type"}},
         "", "2:9; 3:0", {}},
        {"other text ends the track", false,
         {{0, 0, u"footstep"}, {0, 5, u"ZelkTrigger -type 1"}, {1, 7, u"ZelkTrigger -type 2"}}, "", "7:2", {}},
        {"a begin while open ends the track", false,
         {{0, 0, u"ZelkBegin -name 1"}, {0, 5, u"ZelkBegin -name 2"}, {0, 7, u"ZelkEnd"}, {1, 9, u"ZelkEnd"}},
         "1 0-9 loop 0", "", {}},
        {"an end while closed ends the track", false,
         {{0, 0, u"ZelkEnd"}, {0, 5, u"ZelkBegin -name 1"}, {1, 9, u"ZelkTrigger -type 3"}}, "", "9:3", {}},
        {"a sequence still open is dropped", false, {{0, 0, u"ZelkBegin -name 1"}}, "", "", {}},
        {"missing tracks and keys are skipped", true,
         {{1, 0, nullptr}, {1, 5, u"ZelkBegin -name 6"}, {1, 6, nullptr}, {1, 9, u"ZelkEnd"}}, "6 5-9 loop 0", "", {}},
        {"numbers saturate", false,
         {{0, 0, u"ZelkBegin -name 99999999999 -loop -99999999999"}, {0, 1, u"ZelkEnd"}},
         "2147483647 0-1 loop -2147483648", "", {}},
        {"exportOnly: the clip replaces the list and the node stops", false,
         {{0, 0, u"ZelkBegin -name 1 -exponly"}, {0, 10, u"ZelkEnd"}, {0, 20, u"ZelkBegin -name 2"},
          {0, 30, u"ZelkEnd"}, {1, 40, u"ZelkTrigger -type 4"}},
         "1 0-10 loop 0", "", {}},
    };
    // Every case starts from a clear flag and a fresh node named Bip01, the name the warnings
    // quote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VLEXP::exportOnly = false;
        MemScene scene;
        MemNode* node = scene.addNode(u"Bip01");
        if (c.firstTrackMissing)
            node->addMissingNoteTrack();
        addKeys(node, c.keys);
        std::vector<SEQUENCE_EXP_T> sequences;
        std::vector<Zelk::TriggerDesc> triggers;
        // Records the boxes instead of showing them, so the warnings can be counted and read.
        Platform::ScopedMessageBoxRecorder boxes;
        // Parsing returns 0 even when it warned or dropped a sequence.
        EXPECT_EQ(VLEXP::parseNoteTracks(node, sequences, triggers, report), 0);
        EXPECT_EQ(describe(sequences), c.sequences);
        EXPECT_EQ(describe(triggers), c.triggers);
        ASSERT_EQ(boxes.count(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(boxes.text(i), c.messages[i]);
            // Each warning is an OK box captioned "Warning!" with no owner window.
            EXPECT_EQ(boxes.caption(i), "Warning!");
            EXPECT_EQ(boxes.calls()[i].owner, nullptr);
            EXPECT_EQ(boxes.calls()[i].flags, Platform::MB_OK);
        }
    }
    // The last case leaves exportOnly set; this clears it for the tests after it.
    VLEXP::exportOnly = false;
}

TEST(NoteTracks, ExportOnlyLastsAcrossNodes)
{
    VLEXP::ExportReport report(nullptr);
    VLEXP::exportOnly = false;
    MemScene scene;
    MemNode* first = scene.addNode(u"A");
    MemNode* second = scene.addNode(u"B");
    first->addNoteKey(0, 0, u"ZelkBegin -name 1").addNoteKey(0, 10, u"ZelkEnd");
    first->addNoteKey(0, 20, u"ZelkBegin -name 2 -exponly").addNoteKey(0, 30, u"ZelkEnd");
    second->addNoteKey(0, 40, u"ZelkBegin -name 3").addNoteKey(0, 50, u"ZelkEnd");
    second->addNoteKey(0, 60, u"ZelkBegin -name 4").addNoteKey(0, 70, u"ZelkEnd");
    std::vector<SEQUENCE_EXP_T> sequences;
    std::vector<Zelk::TriggerDesc> triggers;
    VLEXP::parseNoteTracks(first, sequences, triggers, report);
    // The export-only clip replaces sequence 1, which was already read, and sets the global flag.
    EXPECT_EQ(describe(sequences), "2 20-30 loop 0");
    EXPECT_TRUE(VLEXP::exportOnly);
    // A sequence closed on a later node, without the option, replaces the
    // list again, and stops that node.
    VLEXP::parseNoteTracks(second, sequences, triggers, report);
    // Sequence 3 replaces the clip while the flag stays set, and sequence 4 on the same node is
    // never read.
    EXPECT_EQ(describe(sequences), "3 40-50 loop 0");
    VLEXP::exportOnly = false;
}

TEST(NoteTracks, LongKeysAreCutBetweenWholeCharacters)
{
    VLEXP::ExportReport report(nullptr);
    VLEXP::exportOnly = false;
    MemScene scene;
    MemNode* node = scene.addNode(u"A");
    // Options past the first 1023 bytes are not seen.
    std::u16string longKey = u"ZelkBegin -name 7 " + std::u16string(2000, u'x') + u" -loop 3";
    node->addNoteKey(0, 0, longKey).addNoteKey(0, 5, u"ZelkEnd");
    std::vector<SEQUENCE_EXP_T> sequences;
    std::vector<Zelk::TriggerDesc> triggers;
    VLEXP::parseNoteTracks(node, sequences, triggers, report);
    EXPECT_EQ(describe(sequences), "7 0-5 loop 0");

    // In a double-byte code page the cut falls before a character that would
    // not fit whole.
    VLEXPTest::ScopedCodePage gbk("GBK");
    ASSERT_TRUE(gbk.ok());
    MemNode* chinese = scene.addNode(u"B");
    // Thirty-six single-byte characters; the bone option's value starts right after them.
    const std::u16string prefix = u"ZelkBegin -name 8  -selectbonesname ";
    chinese->addNoteKey(0, 0, prefix + std::u16string(600, u'骨')).addNoteKey(0, 5, u"ZelkEnd");
    sequences.clear();
    VLEXP::parseNoteTracks(chinese, sequences, triggers, report);
    ASSERT_EQ(sequences.size(), 1u);
    ASSERT_EQ(sequences[0].selectedBones.size(), 1u);
    const std::string& bone = sequences[0].selectedBones[0];
    // 1023 bytes less the 36 of the prefix leave 987: 493 whole characters.
    EXPECT_EQ(bone.size(), 986u);
    std::u16string back;
    // Converting back shows the cut left no half character: 986 bytes give exactly 493.
    VLEXP::multiByteToWide(back, bone.c_str(), Platform::CP_ACP);
    EXPECT_EQ(back, std::u16string(493, u'骨'));
}

TEST(NoteTracks, ReadsNumbersAsAtoiDoes)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading whitespace is skipped, and reading stops at the first non-digit. A sign must touch
    // the digits, "0x10" reads as 0, and values outside the int32 range clamp to INT32_MAX or
    // INT32_MIN.
    const Case cases[] = {
        {"", 0}, {"abc", 0}, {"42", 42}, {"  42x", 42}, {"\t\n-7 3", -7}, {"+3", 3}, {"- 3", 0}, {"0x10", 0},
        {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"-99999999999999999999", INT32_MIN}, {"99999999999999999999", INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VLEXP::readNoteNumber(c.text), c.value) << '"' << c.text << '"';
}
