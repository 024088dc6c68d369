/*
 * Tests how the export settings record is read from and written to the settings file, and how the
 * options dialog shows and changes it. A file is taken only if it starts with version 102 as four
 * little-endian bytes; the record bytes that follow overlay the defaults, and every other file
 * leaves the defaults. A save writes the version and then the record, and a save that fails leaves
 * the old file as it was. The dialog tests run showOptionsDialog over a scripted UI and check both
 * the controls shown and the record left after OK, Cancel or Close. g_exportSettings is global
 * state that every test reads and writes, so the SettingsDialog fixture resets it before each
 * test.
 */
#include "exporter/vlexpsettings.h"

#include "exporter/vlexputil.h"
#include "platform/maxsdk/memscene.h"
#include "resources/resource.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

using Platform::DialogScript;
using Platform::ScopedUiScript;
using VLEXP::EXPORT_SETTING_T;
using VLEXP::g_exportSettings;

namespace {

// Copies the record's raw bytes, padding included, so that two records compare byte for byte in
// the same form the file stores them.
std::vector<uint8_t> recordBytes(const EXPORT_SETTING_T& s)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&s);
    return std::vector<uint8_t>(p, p + sizeof s);
}

// Clears all 256 bytes and then copies at most 255, so the field always ends in a zero byte; a
// longer text is cut at byte 255, whatever character that splits.
void setText(char (&field)[256], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// Runs the options dialog over `script` and answers its record.
Platform::DialogRecord runDialog(DialogScript script, Platform::INT_PTR* result = nullptr)
{
    // The script answers the dialog's steps in order; afterwards exactly one dialog must have run
    // and the script must be used up, and an empty record is returned when none ran, so later
    // checks fail rather than crash.
    ScopedUiScript ui(std::move(script));
    const Platform::INT_PTR r = VLEXP::showOptionsDialog(0);
    if (result)
        *result = r;
    const auto dialogs = ui.dialogs();
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(ui.pendingScripts(), 0u);
    return dialogs.empty() ? Platform::DialogRecord{} : dialogs.front();
}

class SettingsDialog : public ::testing::Test, public VLEXPTest::ExportSetup {
protected:
    // Each test starts from the default record with the module attached, because g_exportSettings
    // is global and earlier tests leave their values in it.
    void SetUp() override
    {
        VLEXP::attachModule(Platform::pluginInstance());
        g_exportSettings = VLEXP::defaultSettings();
    }
};

} // namespace

TEST(SettingsFile, LoadTable)
{
    VLEXPTest::ExportSetup setup;
    ZelkTest::TempDir dir;
    // 102 and 101 as four little-endian bytes.
    const std::string v102 = "printf '\\146\\000\\000\\000'";
    const std::string v101 = "printf '\\145\\000\\000\\000'";
    // seq -w prints 000 to 999 zero-padded; with the newlines removed that is 3000 digit bytes,
    // which head cuts to the length each case needs.
    const std::string digits = "seq -w 0 999 | tr -d '\\n'";
    struct Case {
        const char* name;
        std::string command; // makes the file; empty: no file
        size_t recordBytes;  // bytes of the file's record that reach the record
    };
    // In this table a file changes the record only when it starts with version 102 and has record
    // bytes after it; a file with 900 such bytes passes just the record's 800, and a 101, a
    // three-byte version or a bare version leave the defaults.
    const Case cases[] = {
        {"missing", "", 0},
        {"empty", "printf ''", 0},
        {"3 bytes", "printf '\\146\\000\\000'", 0},
        {"version 101", "{ " + v101 + "; " + digits + " | head -c 800; }", 0},
        {"version only", v102, 0},
        {"version 102, 100 bytes", "{ " + v102 + "; " + digits + " | head -c 100; }", 100},
        {"version 102, 800 bytes", "{ " + v102 + "; " + digits + " | head -c 800; }", 800},
        {"version 102, 900 bytes", "{ " + v102 + "; " + digits + " | head -c 900; }", 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".cfg");
        if (!c.command.empty()) {
            ASSERT_EQ(ZelkTest::runCommand(c.command + " > '" + path + "'"), 0);
        }
        // Filling the record with 0xEE first makes any field that loadSettings does not write show
        // up in the hex comparison.
        std::memset(&g_exportSettings, 0xEE, sizeof g_exportSettings);
        VLEXP::loadSettings(path.c_str());

        std::vector<uint8_t> expected = recordBytes(VLEXP::defaultSettings());
        if (c.recordBytes > 0) {
            const std::vector<uint8_t> file = ZelkTest::readFileBytes(path);
            // The file's bytes after the 4-byte version overlay the defaults from record offset 0,
            // as many of them as the case says reach the record.
            std::copy(file.begin() + 4, file.begin() + 4 + static_cast<long>(c.recordBytes), expected.begin());
        }
        // Every text field ends inside itself, whatever the file held.
        expected[32 + 255] = expected[288 + 255] = expected[544 + 255] = 0;
        // Comparing hex strings makes a failure show which byte differs.
        EXPECT_EQ(ZelkTest::toHex(recordBytes(g_exportSettings)), ZelkTest::toHex(expected));
    }
}

TEST(SettingsFile, HostileRecordIsMadeSafe)
{
    VLEXPTest::ExportSetup setup;
    ZelkTest::TempDir dir;
    const std::string path = dir.file("all-ff.cfg");
    // Version 102 followed by 800 bytes of 0xFF: no text field has a terminator and every integer
    // reads as -1.
    ASSERT_EQ(ZelkTest::runCommand("{ printf '\\146\\000\\000\\000'; head -c 800 /dev/zero | tr '\\000' '\\377'; } > '" +
                                   path + "'"),
              0);
    VLEXP::loadSettings(path.c_str());
    // Each 256-byte text field is cut to 255 bytes, because loading writes the terminator the file
    // lacked.
    EXPECT_EQ(std::strlen(g_exportSettings.sourceRoot), 255u);
    EXPECT_EQ(std::strlen(g_exportSettings.targetRoot), 255u);
    EXPECT_EQ(std::strlen(g_exportSettings.outputPath), 255u);
    EXPECT_EQ(g_exportSettings.uvSetCount, -1);
    // usableUvSetCount bounds the stored count for use without changing it: -1 gives 0, 0x41414141
    // gives 8 and 2 stays 2.
    EXPECT_EQ(VLEXP::usableUvSetCount(g_exportSettings), 0);
    g_exportSettings.uvSetCount = 0x41414141;
    EXPECT_EQ(VLEXP::usableUvSetCount(g_exportSettings), 8);
    g_exportSettings.uvSetCount = 2;
    EXPECT_EQ(VLEXP::usableUvSetCount(g_exportSettings), 2);
}

TEST(SettingsFile, SaveThenLoadIsByteExact)
{
    VLEXPTest::ExportSetup setup;
    ZelkTest::TempDir dir;
    g_exportSettings = VLEXP::defaultSettings();
    g_exportSettings.exportType = 2;
    g_exportSettings.vertexColour = 1;
    g_exportSettings.tangents = 1;
    g_exportSettings.padding = 0x5A;
    g_exportSettings.uvSetCount = 2;
    g_exportSettings.startFrame = -5;
    g_exportSettings.endFrame = 100;
    g_exportSettings.posThreshold = 0.5f;
    g_exportSettings.rotThreshold = 2.0f;
    g_exportSettings.scaleThreshold = -1.0f;
    setText(g_exportSettings.sourceRoot, "D:\\art");
    setText(g_exportSettings.targetRoot, "E:\\game\\res");
    setText(g_exportSettings.outputPath, "d:\\out\\hero.zmod");
    // Kept so that the reloaded record can be compared with it, padding byte included.
    const EXPORT_SETTING_T saved = g_exportSettings;

    const std::string path = dir.file("VellPlugin.cfg");
    ASSERT_TRUE(VLEXP::saveSettings(path.c_str()));
    const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(path);
    // 804 bytes: the 4-byte version followed by the record.
    ASSERT_EQ(bytes.size(), 804u);
    // Written by hand from the layout.
    EXPECT_EQ(ZelkTest::toHex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)),
              ZelkTest::toHex(ZelkTest::hexBytes("66000000 02000000 0101015A 02000000 FBFFFFFF 64000000"
                                                 "0000003F 00000040 000080BF 443A5C61")));
    // The text fields sit at record offsets 32, 288 and 544, 256 bytes apart, and 4 bytes further
    // on in the file; the 40 bytes checked above end with the first four bytes of sourceRoot.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 4 + 288), "E:\\game\\res");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 4 + 544), "d:\\out\\hero.zmod");

    g_exportSettings = VLEXP::defaultSettings();
    VLEXP::loadSettings(path.c_str());
    // Loading what was saved gives back every byte, including the 0x5A padding and the negative
    // scale threshold.
    EXPECT_EQ(recordBytes(g_exportSettings), recordBytes(saved));

    // A file in a folder that does not exist is not written.
    EXPECT_FALSE(VLEXP::saveSettings(dir.file("none/VellPlugin.cfg").c_str()));
    // The save does not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));

    // A save that cannot be finished (a file-size limit, as a full disk)
    // keeps the settings file as it was.
    setText(g_exportSettings.outputPath, "d:\\out\\other.zmod");
    const int status = ZelkTest::runInChild([&] {
        // SIGXFSZ is ignored so that writing past the 100-byte limit makes the write fail instead
        // of ending the process; an 804-byte file cannot fit, so saveSettings has to answer false.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        return VLEXP::saveSettings(path.c_str()) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    // The old bytes are intact, and no other file, such as a partly written copy, is left in the
    // folder.
    EXPECT_EQ(ZelkTest::readFileBytes(path), bytes);
    EXPECT_EQ(ZelkTest::folderEntries(dir.str()), std::vector<std::string>{"VellPlugin.cfg"});
}

// A settings file that is no regular file is neither read nor written, as
// one that does not open: a FIFO holds neither the plug-in's start nor the
// export. Each FIFO has a writer and a reader of the test's own, so that a
// read or a write of it would not wait but give or take a record.
TEST(SettingsFile, ANonRegularFileIsNeitherReadNorWritten)
{
    VLEXPTest::ExportSetup setup;
    ZelkTest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "folder.cfg");
    const std::string fifo = dir.file("fifo.cfg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO for both reading and writing without blocking gives it a reader and a
    // writer owned by the test, so the plug-in's own open would not wait.
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    EXPORT_SETTING_T record = VLEXP::defaultSettings();
    record.exportType = 3;
    std::vector<uint8_t> bytes = {102, 0, 0, 0};
    const std::vector<uint8_t> raw = recordBytes(record);
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    // One whole file's worth of bytes, version 102 and a record with exportType 3, waits in the
    // FIFO; a load that read it would show exportType 3.
    ASSERT_EQ(write(held, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

    // A FIFO, a directory and a character device: none is a regular file, so each load must leave
    // the defaults and each save must answer false.
    for (const std::string& path : {fifo, dir.file("folder.cfg"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        std::memset(&g_exportSettings, 0xEE, sizeof g_exportSettings);
        VLEXP::loadSettings(path.c_str());
        EXPECT_EQ(ZelkTest::toHex(recordBytes(g_exportSettings)),
                  ZelkTest::toHex(recordBytes(VLEXP::defaultSettings())));
        // A changed field, so that a save which did write would be noticed.
        g_exportSettings.exportType = 1;
        EXPECT_FALSE(VLEXP::saveSettings(path.c_str()));
    }
    // The FIFO still holds what the test wrote, and nothing more.
    std::vector<uint8_t> left(bytes.size() + 1);
    // Asking for one byte more than was written shows that nothing was read out of the FIFO and
    // nothing was added to it.
    EXPECT_EQ(read(held, left.data(), left.size()), static_cast<ssize_t>(bytes.size()));
    close(held);
    // The directory stays empty, so the save made no file inside it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder.cfg"));
}

TEST(SettingsFile, PathWithOrWithoutTrailingSeparator)
{
    // With or without the trailing separator, the host directory gives the same path, with exactly
    // one separator before plugins.
    for (const char16_t* hostDir : {u"C:\\Host\\", u"C:\\Host"}) {
        MaxSDK::MemScene scene;
        scene.setHostDir(hostDir);
        scene.makeCurrent();
        EXPECT_EQ(VLEXP::settingsFilePath(), "C:\\Host\\plugins\\VellPlugin.cfg");
    }
}

TEST_F(SettingsDialog, ShowsTheRecordAndOkKeepsItUnchanged)
{
    g_exportSettings.exportType = 3;
    g_exportSettings.normals = 0;
    g_exportSettings.vertexColour = 1;
    g_exportSettings.uvSetCount = 2;
    g_exportSettings.startFrame = 10;
    g_exportSettings.endFrame = 250;
    g_exportSettings.posThreshold = 0.25f;
    g_exportSettings.rotThreshold = 1.5f;
    g_exportSettings.scaleThreshold = 0.1f;
    setText(g_exportSettings.sourceRoot, "D:\\美术");
    setText(g_exportSettings.targetRoot, "E:\\res");
    setText(g_exportSettings.outputPath, "d:\\last.zmod");
    const EXPORT_SETTING_T before = g_exportSettings;

    Platform::INT_PTR result = -2;
    const Platform::DialogRecord d = runDialog(DialogScript().ok(), &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(d.templateId, IDD_PANEL);
    // The type list shows its four entries, and exportType 3 selects the fourth.
    const Platform::ControlState* type = d.control(IDC_EXPORT_TYPE, false);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->items, (std::vector<std::u16string>{u"动画模型", u"静态模型", u"拼接用模型", u"单个的动画"}));
    EXPECT_EQ(type->selection, 3);
    // UV-set entries count from 1, so a stored count of 2 selects index 1.
    const Platform::ControlState* uv = d.control(IDC_UV_SET_COUNT, false);
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->items, (std::vector<std::u16string>{u"1", u"2"}));
    EXPECT_EQ(uv->selection, 1);
    EXPECT_EQ(d.control(IDC_NORMALS, false)->check, Platform::BST_UNCHECKED);
    EXPECT_EQ(d.control(IDC_VERTEX_COLOR, false)->check, Platform::BST_CHECKED);
    EXPECT_EQ(d.control(IDC_TANGENTS, false)->check, Platform::BST_UNCHECKED);
    EXPECT_EQ(d.text(IDC_START_FRAME, false), "10");
    EXPECT_EQ(d.text(IDC_END_FRAME, false), "250");
    EXPECT_EQ(d.text(IDC_POS_THRESHOLD, false), "0.25");
    EXPECT_EQ(d.text(IDC_ROT_THRESHOLD, false), "1.5");
    EXPECT_EQ(d.text(IDC_SCALE_THRESHOLD, false), "0.1");
    EXPECT_EQ(d.text(IDC_SOURCE_ROOT, false), "D:\\美术");
    EXPECT_EQ(d.text(IDC_TARGET_ROOT, false), "E:\\res");
    // OK with nothing changed writes back the same bytes, so reading the controls reverses what
    // showing them wrote.
    EXPECT_EQ(recordBytes(g_exportSettings), recordBytes(before));
}

TEST_F(SettingsDialog, OkStoresWhatWasTyped)
{
    // Typed text is read leniently: " 40 " becomes 40 despite its spaces, "2e1" is read as 20 and
    // "abc" becomes 0, while UV entry index 1 stores a count of 2.
    const Platform::DialogRecord d = runDialog(DialogScript()
                                                   .select(IDC_EXPORT_TYPE, 2)
                                                   .check(IDC_NORMALS, false)
                                                   .check(IDC_VERTEX_COLOR, true)
                                                   .click(IDC_TANGENTS)
                                                   .select(IDC_UV_SET_COUNT, 1)
                                                   .type(IDC_START_FRAME, "-5")
                                                   .type(IDC_END_FRAME, " 40 ")
                                                   .type(IDC_POS_THRESHOLD, "0.5")
                                                   .type(IDC_ROT_THRESHOLD, "2e1")
                                                   .type(IDC_SCALE_THRESHOLD, "abc")
                                                   .type(IDC_SOURCE_ROOT, "D:\\art")
                                                   .type(IDC_TARGET_ROOT, "E:\\游戏\\res")
                                                   .ok());
    EXPECT_TRUE(d.notes.empty());
    EXPECT_EQ(g_exportSettings.exportType, 2);
    EXPECT_EQ(g_exportSettings.normals, 0);
    EXPECT_EQ(g_exportSettings.vertexColour, 1);
    EXPECT_EQ(g_exportSettings.tangents, 1);
    EXPECT_EQ(g_exportSettings.uvSetCount, 2);
    // Signed: a typed minus sign is kept (the export refuses it later).
    EXPECT_EQ(g_exportSettings.startFrame, -5);
    EXPECT_EQ(g_exportSettings.endFrame, 40);
    EXPECT_EQ(g_exportSettings.posThreshold, 0.5f);
    EXPECT_EQ(g_exportSettings.rotThreshold, 20.0f);
    EXPECT_EQ(g_exportSettings.scaleThreshold, 0.0f);
    EXPECT_STREQ(g_exportSettings.sourceRoot, "D:\\art");
    EXPECT_STREQ(g_exportSettings.targetRoot, "E:\\游戏\\res");
}

TEST_F(SettingsDialog, NegativeHostStartShowsAndReturnsSigned)
{
    g_exportSettings.startFrame = -5;
    g_exportSettings.endFrame = -1;
    // Negative frames are shown and stored with their signs.
    const Platform::DialogRecord d = runDialog(DialogScript().ok());
    EXPECT_EQ(d.text(IDC_START_FRAME, false), "-5");
    EXPECT_EQ(d.text(IDC_END_FRAME, false), "-1");
    EXPECT_EQ(g_exportSettings.startFrame, -5);
    EXPECT_EQ(g_exportSettings.endFrame, -1);
}

TEST_F(SettingsDialog, NoSelectionStoresMinusOneAndZero)
{
    // A record from a file may name no entry: nothing is selected.
    g_exportSettings.exportType = 9;
    g_exportSettings.uvSetCount = 7;
    // exportType 9 and uvSetCount 7 name no entry, so neither list has a selection; OK then stores
    // selection -1 as exportType -1 and, for the UV sets, index -1 plus one, which is 0.
    const Platform::DialogRecord shown = runDialog(DialogScript().ok());
    EXPECT_EQ(shown.control(IDC_EXPORT_TYPE, false)->selection, -1);
    EXPECT_EQ(g_exportSettings.exportType, -1);
    EXPECT_EQ(g_exportSettings.uvSetCount, 0);

    g_exportSettings.exportType = 0;
    // Free text typed into the type list selects no entry, so exportType becomes -1 again.
    runDialog(DialogScript().type(IDC_EXPORT_TYPE, "free text").ok());
    EXPECT_EQ(g_exportSettings.exportType, -1);
}

TEST_F(SettingsDialog, CancelAndCloseLeaveTheRecord)
{
    g_exportSettings.endFrame = 30;
    const EXPORT_SETTING_T before = g_exportSettings;
    Platform::INT_PTR result = -2;
    // Cancel discards the typed frame and the folder picked for the target, and it returns 0.
    runDialog(DialogScript()
                  .type(IDC_END_FRAME, "99")
                  .chooseFolder("D:\\picked")
                  .click(IDC_BROWSE_TARGET)
                  .cancel(),
              &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recordBytes(g_exportSettings), recordBytes(before));

    // Closing the window also returns 0 and stores nothing.
    runDialog(DialogScript().type(IDC_START_FRAME, "7").close(), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recordBytes(g_exportSettings), recordBytes(before));
}

TEST_F(SettingsDialog, FolderButtonWritesOnlyItsEdit)
{
    g_exportSettings.endFrame = 30;
    setText(g_exportSettings.sourceRoot, "C:\\src");
    ScopedUiScript ui(DialogScript()
                          .type(IDC_END_FRAME, "77")
                          .type(IDC_SOURCE_ROOT, "C:\\typed")
                          .chooseFolder("D:\\")
                          .click(IDC_BROWSE_TARGET)
                          .cancelFolder()
                          .click(IDC_BROWSE_SOURCE)
                          .ok());
    EXPECT_EQ(VLEXP::showOptionsDialog(0), 1);
    const auto dialogs = ui.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text(IDC_END_FRAME), "77");
    EXPECT_EQ(dialogs[0].text(IDC_TARGET_ROOT), "D:");
    EXPECT_EQ(dialogs[0].text(IDC_SOURCE_ROOT), "C:\\typed");
    EXPECT_EQ(g_exportSettings.endFrame, 77);
    EXPECT_STREQ(g_exportSettings.targetRoot, "D:");
    EXPECT_STREQ(g_exportSettings.sourceRoot, "C:\\typed");

    const auto pickers = ui.folderPickers();
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(ui.folderTitle(0), "选择目录");
    EXPECT_EQ(pickers[0].flags, 9u);
    EXPECT_NE(pickers[0].owner, nullptr);
    EXPECT_TRUE(pickers[0].chosen);
    EXPECT_FALSE(pickers[1].chosen);
    // Every item list the pickers returned has been freed.
    EXPECT_EQ(Platform::liveItemListCount(), 0u);
}

TEST_F(SettingsDialog, FolderWithoutFileSystemPathChangesNothing)
{
    // A chosen folder with an empty file-system path leaves the edit as it was typed.
    const Platform::DialogRecord d = runDialog(
        DialogScript().type(IDC_SOURCE_ROOT, "C:\\kept").chooseFolder("").click(IDC_BROWSE_SOURCE).ok());
    EXPECT_EQ(d.text(IDC_SOURCE_ROOT), "C:\\kept");
    EXPECT_STREQ(g_exportSettings.sourceRoot, "C:\\kept");
}

TEST_F(SettingsDialog, LongRootsAreCutBetweenCharacters)
{
    // 200 characters of three UTF-8 bytes each make 600 bytes, far more than the 255 a field
    // holds.
    std::string longHan;
    for (int i = 0; i < 200; ++i)
        longHan += "贴";
    {
        const Platform::DialogRecord d =
            runDialog(DialogScript().type(IDC_SOURCE_ROOT, longHan).chooseFolder("D:\\" + longHan).click(IDC_BROWSE_TARGET).ok());
        EXPECT_TRUE(d.notes.empty());
        // UTF-8: 85 characters of 3 bytes.
        EXPECT_EQ(std::strlen(g_exportSettings.sourceRoot), 255u);
        // 85 characters of 3 bytes fill exactly 255, so here the cut falls on a character
        // boundary.
        EXPECT_EQ(std::string(g_exportSettings.sourceRoot), longHan.substr(0, 255));
        EXPECT_EQ(std::strlen(g_exportSettings.targetRoot), 3u + 84u * 3u);
    }
    {
        VLEXPTest::ScopedCodePage gbk("GBK");
        ASSERT_TRUE(gbk.ok());
        // Under GBK each character takes 2 bytes: a leading "a" plus 127 characters fills exactly
        // 255, while the target alone would need 256 bytes for 128 characters, so it keeps 127
        // characters in 254 bytes.
        runDialog(DialogScript().type(IDC_SOURCE_ROOT, "a" + longHan).type(IDC_TARGET_ROOT, longHan).ok());
        EXPECT_EQ(std::strlen(g_exportSettings.sourceRoot), 255u);
        EXPECT_EQ(std::strlen(g_exportSettings.targetRoot), 254u);
        std::u16string back;
        // Converting the stored bytes back gives 127 whole characters, so no half character was
        // kept.
        VLEXP::multiByteToWide(back, g_exportSettings.targetRoot, 0);
        EXPECT_EQ(back, std::u16string(127, u'贴'));
    }
}

TEST_F(SettingsDialog, GbkRootsRoundTripThroughTheControls)
{
    VLEXPTest::ScopedCodePage gbk("GBK");
    ASSERT_TRUE(gbk.ok());
    std::string bytes;
    // printf turns each doubled backslash of the shell string into one backslash, and iconv gives
    // the path's bytes in GBK.
    ASSERT_EQ(ZelkTest::runCommand("printf 'D:\\\\美术\\\\贴图' | iconv -f UTF-8 -t GBK", &bytes), 0);
    setText(g_exportSettings.sourceRoot, bytes);
    const Platform::DialogRecord d = runDialog(DialogScript().ok());
    // The edit shows the path decoded from the code page, and OK encodes it back to the very same
    // bytes.
    EXPECT_EQ(d.text(IDC_SOURCE_ROOT, false), "D:\\美术\\贴图");
    EXPECT_EQ(std::string(g_exportSettings.sourceRoot), bytes);
}

namespace {

// A settings file: the version, then the record's raw bytes.
void writeSettingsFile(const std::string& path, const EXPORT_SETTING_T& s)
{
    std::vector<uint8_t> bytes = {102, 0, 0, 0};
    const std::vector<uint8_t> record = recordBytes(s);
    bytes.insert(bytes.end(), record.begin(), record.end());
    ZelkTest::writeFileBytes(path, bytes);
}

} // namespace

// Whatever a settings file holds, loading keeps its raw bytes (they are
// written back unchanged) and the dialog shows and takes them without
// overflow: a value that names no entry selects none, frames show as the
// signed numbers they are, a float that is not a number shows as text the
// OK turns into 0.
TEST_F(SettingsDialog, ExtremeStoredValuesLoadShowAndOkSafely)
{
    ZelkTest::TempDir dir;
    // Each extreme value goes into one field at a time: 3 integers in 4 fields and 3 floats in 3
    // fields make 21 cases.
    const int32_t ints[] = {INT32_MIN, INT32_MAX, -1};
    const float floats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    struct Case {
        std::string what;
        EXPORT_SETTING_T record;
    };
    std::vector<Case> cases;
    for (int32_t v : ints) {
        for (int32_t EXPORT_SETTING_T::*field : {&EXPORT_SETTING_T::exportType, &EXPORT_SETTING_T::uvSetCount,
                                                 &EXPORT_SETTING_T::startFrame, &EXPORT_SETTING_T::endFrame}) {
            EXPORT_SETTING_T s = VLEXP::defaultSettings();
            s.*field = v;
            cases.push_back({"int " + std::to_string(v), s});
        }
    }
    for (float v : floats) {
        for (float EXPORT_SETTING_T::*field : {&EXPORT_SETTING_T::posThreshold, &EXPORT_SETTING_T::rotThreshold,
                                               &EXPORT_SETTING_T::scaleThreshold}) {
            EXPORT_SETTING_T s = VLEXP::defaultSettings();
            s.*field = v;
            cases.push_back({"float " + std::to_string(v), s});
        }
    }
    // The reported file: a uvSetCount of INT32_MIN.
    const std::string repro = ZelkTest::dataPath("settings/uvsetcount-int-min.cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("extreme.cfg");
        writeSettingsFile(path, c.record);
        VLEXP::loadSettings(path.c_str());
        // Loading keeps the extreme bytes as they are, and saving them again reproduces the file
        // exactly.
        EXPECT_EQ(ZelkTest::toHex(recordBytes(g_exportSettings)), ZelkTest::toHex(recordBytes(c.record)));
        const std::string again = dir.file("again.cfg");
        ASSERT_TRUE(VLEXP::saveSettings(again.c_str()));
        EXPECT_EQ(ZelkTest::readFileBytes(again), ZelkTest::readFileBytes(path));

        // After OK the type lies in -1..3, the UV count in 0..MAX_UV_SETS, the frames keep their
        // signed values and every threshold is a finite number.
        runDialog(DialogScript().ok());
        const EXPORT_SETTING_T& s = g_exportSettings;
        EXPECT_GE(s.exportType, -1);
        EXPECT_LE(s.exportType, 3);
        EXPECT_GE(s.uvSetCount, 0);
        EXPECT_LE(s.uvSetCount, VLEXP::MAX_UV_SETS);
        EXPECT_EQ(s.startFrame, c.record.startFrame);
        EXPECT_EQ(s.endFrame, c.record.endFrame);
        for (float f : {s.posThreshold, s.rotThreshold, s.scaleThreshold})
            EXPECT_TRUE(std::isfinite(f));
    }
    VLEXP::loadSettings(repro.c_str());
    // The INT32_MIN count loads unchanged, selects no UV entry, and OK stores 0.
    EXPECT_EQ(g_exportSettings.uvSetCount, INT32_MIN);
    const Platform::DialogRecord d = runDialog(DialogScript().ok());
    EXPECT_EQ(d.control(IDC_UV_SET_COUNT, false)->selection, -1);
    EXPECT_EQ(g_exportSettings.uvSetCount, 0);
}
