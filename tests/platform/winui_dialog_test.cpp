/*
 * Tests the emulated Win32 dialog layer: DialogBoxParamW runs panelProc against the IDD_PANEL
 * template, and ScopedUiScript supplies scripted user actions (typing, selecting, checking, folder
 * answers, clicks) while recording each dialog and folder picker it sees. A PanelState is passed
 * as the dialog's init parameter and kept under GWLP_USERDATA; it logs every WM_COMMAND and, on
 * OK, the values read back from the controls, with defaults that show which fields were never
 * written. g_onInit lets a test run code inside WM_INITDIALOG against a live dialog handle, and
 * DialogTest clears it after each test. Further tests cover the script text format, window
 * queries, dialog-item integers, combo box messages, bad handles and the common-controls counter.
 */
#include "platform/winui/winui.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Platform;

namespace {

// What the little test dialog saw and read back.
struct PanelState {
    // Each pair is LOWORD and HIWORD of wParam, in arrival order, including notifications raised
    // during WM_INITDIALOG.
    std::vector<std::pair<int, WORD>> commands; // (control id, notification)
    // -2 because CB_GETCURSEL can give -1 (CB_ERR) when nothing is selected, and that value must
    // be told apart from "never read".
    int exportType = -2;
    int uvSets = -2;
    // 9, 77 and 7 are not values the reads return in these tests, so a field still holding one was
    // never written.
    UINT normals = 9;
    UINT colours = 9;
    UINT startFrame = 77;
    BOOL startTranslated = 7;
    UINT endFrame = 77;
    BOOL endTranslated = 7;
    std::u16string sourceRoot;
    // Stored so a test can check that DialogBoxParamW passed its LPARAM through unchanged.
    LPARAM initParam = 0;
    bool destroyed = false;
    // When false, panelProc ignores OK and Cancel, so nothing ends the dialog.
    bool handleCloseButtons = true;
};

// Called at the end of WM_INITDIALOG, after the defaults are set, so a hook can override them or
// query the dialog.
std::function<void(HWND)> g_onInit;

// Shaped like the options dialog: fills the combo boxes, keeps its state
// behind GWLP_USERDATA, browses for a folder on 1013, reads the controls on OK.
INT_PTR panelProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Read before the switch; until WM_INITDIALOG stores the pointer it is null, hence the null
    // checks below.
    auto* st = reinterpret_cast<PanelState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG:
        st = reinterpret_cast<PanelState*>(lParam);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        st->initParam = lParam;
        // Index 2 of these is the item the scripted test selects.
        for (const char16_t* item : {u"动画模型", u"静态模型", u"拼接用模型", u"单个的动画"})
            SendDlgItemMessageW(dialog, IDC_EXPORT_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        // Sorted list: "2" added first still lands second.
        SendDlgItemMessageW(dialog, IDC_UV_SET_COUNT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"2"));
        SendDlgItemMessageW(dialog, IDC_UV_SET_COUNT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"1"));
        // Both combo boxes start at index 0, which is "1" in the sorted UV list.
        SendDlgItemMessageW(dialog, IDC_EXPORT_TYPE, CB_SETCURSEL, 0, 0);
        SendDlgItemMessageW(dialog, IDC_UV_SET_COUNT, CB_SETCURSEL, 0, 0);
        CheckDlgButton(dialog, IDC_NORMALS, BST_CHECKED);
        // -5 stored as unsigned shows as 4294967291, which the tests read back.
        SetDlgItemInt(dialog, IDC_START_FRAME, static_cast<UINT>(-5), FALSE);
        SetDlgItemInt(dialog, IDC_END_FRAME, 100, FALSE);
        if (g_onInit)
            g_onInit(dialog);
        // TRUE lets the dialog give the focus itself once WM_INITDIALOG returns.
        return TRUE;
    case WM_COMMAND:
        if (st == nullptr)
            return FALSE;
        st->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        if (LOWORD(wParam) == IDOK && st->handleCloseButtons) {
            st->exportType = static_cast<int>(SendDlgItemMessageW(dialog, IDC_EXPORT_TYPE, CB_GETCURSEL, 0, 0));
            // +1 turns the index into a count, since the sorted list holds "1" then "2".
            st->uvSets = static_cast<int>(SendDlgItemMessageW(dialog, IDC_UV_SET_COUNT, CB_GETCURSEL, 0, 0)) + 1;
            st->normals = IsDlgButtonChecked(dialog, IDC_NORMALS);
            st->colours = IsDlgButtonChecked(dialog, IDC_VERTEX_COLOR);
            // FALSE asks for an unsigned read, so a leading minus sign fails the read and clears
            // the translated flag.
            st->startFrame = GetDlgItemInt(dialog, IDC_START_FRAME, &st->startTranslated, FALSE);
            st->endFrame = GetDlgItemInt(dialog, IDC_END_FRAME, &st->endTranslated, FALSE);
            char16_t buffer[256];
            GetDlgItemTextW(dialog, IDC_SOURCE_ROOT, buffer, 256);
            st->sourceRoot = buffer;
            // The 1 passed here becomes DialogBoxParamW's return value; Cancel returns 0.
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL && st->handleCloseButtons) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        if (LOWORD(wParam) == IDC_BROWSE_SOURCE) {
            char16_t path[MAX_PATH];
            // The title and the two BIF flags are what the recorded folder picker shows in
            // ScriptedRoundTripThroughEveryKindOfControl.
            BROWSEINFOW info{dialog, nullptr, nullptr, u"选择目录", BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS,
                             nullptr, 0, 0};
            PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
            if (chosen != nullptr) {
                if (SHGetPathFromIDListW(chosen, path))
                    SetDlgItemTextW(dialog, IDC_SOURCE_ROOT, path);
                // The item list is freed only when a folder was chosen; liveItemListCount checks
                // that none are left.
                CoTaskMemFree(chosen);
            }
        }
        return FALSE;
    case WM_DESTROY:
        // Marks the state so a test can confirm the dialog was torn down.
        if (st != nullptr)
            st->destroyed = true;
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR showPanel(PanelState& st)
{
    // Returns the EndDialog value, or -1 when the dialog cannot be created or is abandoned.
    return DialogBoxParamW(pluginInstance(), MAKEINTRESOURCE(IDD_PANEL), nullptr, panelProc,
                           reinterpret_cast<LPARAM>(&st));
}

bool saw(const PanelState& st, int id, WORD code)
{
    for (const auto& c : st.commands) {
        if (c.first == id && c.second == code)
            return true;
    }
    return false;
}

class DialogTest : public ::testing::Test {
protected:
    // Clears the hook so it cannot run in a later test's dialog.
    void TearDown() override { g_onInit = nullptr; }
};

} // namespace

TEST_F(DialogTest, ScriptedRoundTripThroughEveryKindOfControl)
{
    // The folder answer is scripted before the click on IDC_BROWSE_SOURCE that opens the picker in
    // panelProc.
    ScopedUiScript ui(DialogScript()
                          .type(IDC_END_FRAME, "12")
                          .type(IDC_START_FRAME, "-5")
                          .select(IDC_EXPORT_TYPE, 2)
                          .select(IDC_UV_SET_COUNT, 1)
                          .check(IDC_VERTEX_COLOR, true)
                          .check(IDC_NORMALS, false)
                          .chooseFolder("D:\\美术\\art")
                          .click(IDC_BROWSE_SOURCE)
                          .ok());
    PanelState st;
    EXPECT_EQ(showPanel(st), 1);

    EXPECT_EQ(st.initParam, reinterpret_cast<LPARAM>(&st));
    EXPECT_EQ(st.exportType, 2);
    // select index 1 plus the +1 in panelProc gives 2.
    EXPECT_EQ(st.uvSets, 2);
    EXPECT_EQ(st.normals, BST_UNCHECKED);
    EXPECT_EQ(st.colours, BST_CHECKED);
    EXPECT_EQ(st.endFrame, 12u);
    EXPECT_TRUE(st.endTranslated);
    EXPECT_EQ(st.startFrame, 0u); // a minus sign is not an unsigned number
    EXPECT_FALSE(st.startTranslated);
    EXPECT_EQ(st.sourceRoot, u"D:\\美术\\art");
    EXPECT_TRUE(st.destroyed);

    EXPECT_TRUE(saw(st, IDC_END_FRAME, EN_CHANGE));
    EXPECT_TRUE(saw(st, IDC_EXPORT_TYPE, CBN_SELCHANGE));
    EXPECT_TRUE(saw(st, IDC_VERTEX_COLOR, BN_CLICKED));
    EXPECT_TRUE(saw(st, IDC_NORMALS, BN_CLICKED));
    EXPECT_TRUE(saw(st, IDC_BROWSE_SOURCE, BN_CLICKED));
    // OK ends the run, so it is the last command recorded.
    EXPECT_EQ(st.commands.back(), std::make_pair(int(IDOK), BN_CLICKED));

    const auto dialogs = ui.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const DialogRecord& r = dialogs[0];
    EXPECT_TRUE(r.scripted);
    EXPECT_FALSE(r.abandoned);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.templateId, IDD_PANEL);
    EXPECT_EQ(r.result, 1);
    // What the user saw at first, and what the controls held at the end.
    EXPECT_EQ(r.text(IDC_START_FRAME, false), "4294967291");
    EXPECT_EQ(r.text(IDC_EXPORT_TYPE, false), "动画模型");
    EXPECT_EQ(r.text(IDC_EXPORT_TYPE), "拼接用模型");
    // Sorted, although "2" was added first.
    EXPECT_EQ(r.control(IDC_UV_SET_COUNT)->items, (std::vector<std::u16string>{u"1", u"2"}));
    EXPECT_EQ(r.control(IDC_UV_SET_COUNT)->selection, 1);
    EXPECT_EQ(r.control(IDC_NORMALS, false)->check, BST_CHECKED);
    EXPECT_EQ(r.control(IDC_NORMALS)->check, BST_UNCHECKED);
    EXPECT_EQ(r.text(IDC_SOURCE_ROOT), "D:\\美术\\art");
    // The button caption comes from the template, as the record shows it.
    EXPECT_EQ(r.text(IDC_BROWSE_SOURCE), "...");

    const auto pickers = ui.folderPickers();
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(ui.folderTitle(0), "选择目录");
    // 9 is the OR of the two BIF flags that panelProc passes.
    EXPECT_EQ(pickers[0].flags, 9u);
    EXPECT_TRUE(pickers[0].chosen);
    // No item list returned by the picker is still unfreed.
    EXPECT_EQ(liveItemListCount(), 0u);
}

TEST_F(DialogTest, WithoutAScriptTheUserPressesOkAtOnce)
{
    PanelState unrecorded;
    // With no script active the dialog still runs and ends as if OK were pressed at once.
    EXPECT_EQ(showPanel(unrecorded), 1);
    // Shown as 4294967291 and read back unchanged: the bits of -5.
    EXPECT_EQ(unrecorded.startFrame, static_cast<UINT>(-5));
    EXPECT_TRUE(unrecorded.startTranslated);

    // An empty script only records; the default OK still applies.
    ScopedUiScript ui;
    PanelState st;
    EXPECT_EQ(showPanel(st), 1);
    // Only the edits' own notifications from WM_INITDIALOG, then OK.
    EXPECT_EQ(st.commands, (std::vector<std::pair<int, WORD>>{{IDC_START_FRAME, EN_UPDATE},
                                                              {IDC_START_FRAME, EN_CHANGE},
                                                              {IDC_END_FRAME, EN_UPDATE},
                                                              {IDC_END_FRAME, EN_CHANGE},
                                                              {IDOK, BN_CLICKED}}));
    // 0 is the selection made in WM_INITDIALOG, since nothing changed it.
    EXPECT_EQ(st.exportType, 0);
    EXPECT_EQ(st.endFrame, 100u);
    ASSERT_EQ(ui.dialogs().size(), 1u);
    EXPECT_FALSE(ui.dialogs()[0].scripted);
}

TEST_F(DialogTest, ScriptsAreTakenInOrderAndNestedScriptsWin)
{
    // The outer script holds a cancel; the inner one, made later, is used first.
    ScopedUiScript outer(DialogScript().cancel());
    {
        ScopedUiScript inner(DialogScript().close());
        PanelState st;
        EXPECT_EQ(showPanel(st), 0); // system-menu close becomes Cancel
        EXPECT_EQ(st.commands.back(), std::make_pair(int(IDCANCEL), BN_CLICKED));
        EXPECT_EQ(inner.dialogs().size(), 1u);
    }
    // The outer script was not used while the inner one was active.
    EXPECT_EQ(outer.pendingScripts(), 1u);
    PanelState st;
    EXPECT_EQ(showPanel(st), 0);
    // The Cancel path ends the dialog without reading any control.
    EXPECT_EQ(st.exportType, -2); // never read
    EXPECT_EQ(outer.pendingScripts(), 0u);
}

TEST_F(DialogTest, FreeTextInAComboBoxLeavesNoSelectionUnlessItMatches)
{
    ScopedUiScript ui;
    // Scripts added with add are used one per dialog, in the order they were added.
    ui.add(DialogScript().type(IDC_EXPORT_TYPE, "whatever").ok());
    ui.add(DialogScript().type(IDC_EXPORT_TYPE, "单个的动画").ok());
    PanelState free;
    showPanel(free);
    // Text matching no item leaves CB_GETCURSEL at -1 (CB_ERR).
    EXPECT_EQ(free.exportType, -1);
    EXPECT_TRUE(saw(free, IDC_EXPORT_TYPE, CBN_EDITCHANGE));
    PanelState match;
    showPanel(match);
    // Text equal to an item selects that item, index 3.
    EXPECT_EQ(match.exportType, 3);
}

TEST_F(DialogTest, ActionsThatCannotBeDoneAreNotedAndAStuckDialogIsAbandoned)
{
    // Disables the browse button before any scripted action runs.
    g_onInit = [](HWND dialog) { EnableWindow(GetDlgItem(dialog, IDC_BROWSE_SOURCE), FALSE); };
    ScopedUiScript ui(DialogScript()
                          .click(IDC_BROWSE_SOURCE)
                          .type(4242, "x")
                          .select(IDC_EXPORT_TYPE, 9)
                          .type(IDC_NORMALS, "x")
                          .ok());
    PanelState st;
    // OK is then ignored, so the dialog never ends and is abandoned.
    st.handleCloseButtons = false;
    // An abandoned dialog returns -1.
    EXPECT_EQ(showPanel(st), -1);
    EXPECT_FALSE(saw(st, IDC_BROWSE_SOURCE, BN_CLICKED));
    const DialogRecord r = ui.dialogs().at(0);
    EXPECT_TRUE(r.abandoned);
    ASSERT_EQ(r.notes.size(), 5u);
    // Each note names the action and its control id, and says why the action was skipped.
    EXPECT_EQ(r.notes[0], "click 1013: the control is disabled");
    EXPECT_EQ(r.notes[1], "type 4242: no such control");
    EXPECT_EQ(r.notes[2], "select 1001: no such item");
    EXPECT_EQ(r.notes[3], "type 1002: not an edit or combo box");
    EXPECT_FALSE(r.control(IDC_BROWSE_SOURCE)->enabled);
}

TEST_F(DialogTest, BadCallsFailWithoutTouchingMemory)
{
    PanelState st;
    // The test binary's own module does not hold the template.
    EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCE(IDD_PANEL), nullptr, panelProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(pluginInstance(), MAKEINTRESOURCE(107), nullptr, panelProc, 0), -1);
    // A string name in place of MAKEINTRESOURCE finds no template.
    EXPECT_EQ(DialogBoxParamW(pluginInstance(), u"IDD_PANEL", nullptr, panelProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(pluginInstance(), MAKEINTRESOURCE(IDD_PANEL), nullptr, nullptr, 0), -1);

    HWND stale = nullptr;
    // Keeps the handle, which is no longer a window once the dialog has ended.
    g_onInit = [&stale](HWND dialog) { stale = dialog; };
    showPanel(st);
    ASSERT_NE(stale, nullptr);
    int local = 0;
    // A destroyed dialog, a pointer to a local int and null must all be refused without being used
    // as windows.
    for (HWND bad : {stale, static_cast<HWND>(&local), static_cast<HWND>(nullptr)}) {
        EXPECT_FALSE(IsWindow(bad));
        EXPECT_FALSE(SetDlgItemTextW(bad, IDC_SOURCE_ROOT, u"x"));
        char16_t buffer[4] = {u'z', u'z', u'z', 0};
        EXPECT_EQ(GetDlgItemTextW(bad, IDC_SOURCE_ROOT, buffer, 4), 0u);
        // The buffer is still terminated at index 0 even though the call fails.
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(GetDlgItem(bad, IDOK), nullptr);
        EXPECT_EQ(SendMessageW(bad, WM_GETTEXTLENGTH, 0, 0), 0);
        EXPECT_FALSE(EndDialog(bad, 1));
        EXPECT_EQ(GetWindowLongPtrW(bad, GWLP_USERDATA), 0);
    }
    // After the dialog has closed, no window has the focus.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(DialogTest, WindowQueriesAndDataSlots)
{
    g_onInit = [](HWND dialog) {
        HWND ok = GetDlgItem(dialog, IDOK);
        EXPECT_EQ(GetParent(ok), dialog);
        // The dialog was created with no owner, so it has no parent.
        EXPECT_EQ(GetParent(dialog), nullptr);
        EXPECT_EQ(GetDlgCtrlID(ok), IDOK);
        EXPECT_EQ(GetWindowLongPtrW(ok, GWLP_ID), IDOK);
        EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
        // SetWindowLongPtrW returns the previous value: 0 the first time, then the 5 set before.
        EXPECT_EQ(SetWindowLongPtrW(dialog, DWLP_USER, 5), 0);
        EXPECT_EQ(SetWindowLongPtrW(dialog, DWLP_USER, 6), 5);
        EXPECT_EQ(SetWindowLongPtrW(ok, GWLP_USERDATA, 8), 0);
        EXPECT_EQ(GetWindowLongPtrW(ok, GWLP_USERDATA), 8);
        // DWLP_DLGPROC gives back the procedure passed to DialogBoxParamW.
        EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(panelProc));

        char16_t caption[16];
        // The caption "Dialog" is 6 characters; the terminator is not counted.
        EXPECT_EQ(GetWindowTextW(dialog, caption, 16), 6);
        EXPECT_EQ(std::u16string(caption), u"Dialog");
        EXPECT_EQ(GetWindowTextW(dialog, caption, 3), 2); // cut, still terminated
        EXPECT_EQ(std::u16string(caption), u"Di");
        // The Cancel button's caption is also 6 characters long.
        EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dialog, IDCANCEL)), 6);

        // EnableWindow returns whether the window was disabled before: FALSE the first time, TRUE
        // once it has been disabled.
        EXPECT_FALSE(EnableWindow(ok, FALSE));
        EXPECT_TRUE(EnableWindow(ok, TRUE));
        EXPECT_TRUE(IsWindowEnabled(ok));
        EXPECT_EQ(SetFocus(ok), nullptr); // the focus is given when WM_INITDIALOG returns
        EXPECT_EQ(GetFocus(), ok);
    };
    PanelState st;
    EXPECT_EQ(showPanel(st), 1);
}

TEST_F(DialogTest, DialogItemIntegers)
{
    struct Case {
        const char16_t* text;
        BOOL isSigned;
        UINT value;
        BOOL translated;
    };
    static const Case cases[] = {
        {u"12", FALSE, 12, TRUE},
        {u"  7\t", FALSE, 7, TRUE},
        {u"-5", FALSE, 0, FALSE},
        {u"-5", TRUE, static_cast<UINT>(-5), TRUE},
        {u"4294967295", FALSE, 4294967295u, TRUE},
        {u"4294967296", FALSE, 0, FALSE},
        {u"2147483647", TRUE, 2147483647u, TRUE},
        {u"2147483648", TRUE, 0, FALSE},
        {u"-2147483648", TRUE, 0x80000000u, TRUE},
        {u"12a", FALSE, 0, FALSE},
        {u"1 2", FALSE, 0, FALSE},
        {u"+3", TRUE, 0, FALSE},
        {u"-", TRUE, 0, FALSE},
        {u"", FALSE, 0, FALSE},
    };
    g_onInit = [](HWND dialog) {
        for (const Case& c : cases) {
            SetDlgItemTextW(dialog, IDC_START_FRAME, c.text);
            // 7 shows whether the call really wrote the flag.
            BOOL translated = 7;
            EXPECT_EQ(GetDlgItemInt(dialog, IDC_START_FRAME, &translated, c.isSigned), c.value)
                << Platform::utf16ToUtf8(c.text);
            EXPECT_EQ(translated, c.translated) << Platform::utf16ToUtf8(c.text);
        }
        // A missing control gives 0, and a null flag pointer is accepted.
        EXPECT_EQ(GetDlgItemInt(dialog, 4242, nullptr, FALSE), 0u);
        SetDlgItemInt(dialog, IDC_START_FRAME, static_cast<UINT>(-5), TRUE);
        char16_t text[16];
        GetDlgItemTextW(dialog, IDC_START_FRAME, text, 16);
        EXPECT_EQ(std::u16string(text), u"-5");
    };
    PanelState st;
    showPanel(st);
}

TEST_F(DialogTest, ComboBoxMessages)
{
    g_onInit = [](HWND dialog) {
        HWND combo = GetDlgItem(dialog, IDC_UV_SET_COUNT); // sorted, holds "1" "2", "1" selected
        const auto send = [combo](UINT m, WPARAM w, const char16_t* l) {
            return SendMessageW(combo, m, w, reinterpret_cast<LPARAM>(l));
        };
        // String order puts "10" between "1" and "2".
        EXPECT_EQ(send(CB_ADDSTRING, 0, u"10"), 1); // between "1" and "2"
        EXPECT_EQ(send(CB_ADDSTRING, 0, u"0"), 0);
        // The selected "1" moved to index 1, and the selection followed it.
        EXPECT_EQ(send(CB_GETCURSEL, 0, nullptr), 1); // the selected "1" moved down
        EXPECT_EQ(send(CB_GETCOUNT, 0, nullptr), 4);
        EXPECT_EQ(send(CB_ADDSTRING, 0, nullptr), CB_ERR);
        // An index of -1 appends at the end, even in a sorted list, giving index 4 of the 5 items.
        EXPECT_EQ(send(CB_INSERTSTRING, static_cast<WPARAM>(-1), u"Z"), 4);
        // 9 is past the end of the 5 items.
        EXPECT_EQ(send(CB_INSERTSTRING, 9, u"Z"), CB_ERR);

        // The exact search ignores case, so "z" finds "Z".
        EXPECT_EQ(send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"z"), 4);
        // The search starts after index 2 and reaches the end, then wraps to "1" at index 1, which
        // it finds before "10".
        EXPECT_EQ(send(CB_FINDSTRING, 2, u"1"), 1); // wraps round
        EXPECT_EQ(send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"nope"), CB_ERR);
        EXPECT_EQ(send(CB_GETLBTEXTLEN, 2, nullptr), 2);
        char16_t item[8];
        EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(item)), 2);
        EXPECT_EQ(std::u16string(item), u"10");
        EXPECT_EQ(send(CB_GETLBTEXT, 7, nullptr), CB_ERR);

        EXPECT_EQ(send(CB_SETITEMDATA, 2, reinterpret_cast<const char16_t*>(42)), CB_OKAY);
        EXPECT_EQ(send(CB_GETITEMDATA, 2, nullptr), 42);

        // Deletion returns the number of items left; the selected "1" shifts from 1 to 0.
        EXPECT_EQ(send(CB_DELETESTRING, 0, nullptr), 4);
        EXPECT_EQ(send(CB_GETCURSEL, 0, nullptr), 0);
        EXPECT_EQ(send(CB_DELETESTRING, 0, nullptr), 3);
        EXPECT_EQ(send(CB_GETCURSEL, 0, nullptr), CB_ERR); // the selected item went

        // The list is now "10", "2", "Z", so "2" is at 1, and the edit text follows the selection.
        EXPECT_EQ(send(CB_SELECTSTRING, static_cast<WPARAM>(-1), u"2"), 1);
        EXPECT_EQ(GetWindowTextLengthW(combo), 1);
        // An index out of range fails and also clears the selection and the text.
        EXPECT_EQ(send(CB_SETCURSEL, 17, nullptr), CB_ERR);
        EXPECT_EQ(send(CB_GETCURSEL, 0, nullptr), CB_ERR);
        EXPECT_EQ(GetWindowTextLengthW(combo), 0);
        EXPECT_EQ(send(CB_RESETCONTENT, 0, nullptr), CB_OKAY);
        EXPECT_EQ(send(CB_GETCOUNT, 0, nullptr), 0);
    };
    PanelState st;
    showPanel(st);
}

TEST_F(DialogTest, SettingAnEditsTextNotifiesLikeTyping)
{
    // Runs during WM_INITDIALOG; only this edit should raise notifications.
    g_onInit = [](HWND dialog) { SetDlgItemTextW(dialog, IDC_TARGET_ROOT, u"E:\\out"); };
    PanelState st;
    showPanel(st);
    EXPECT_TRUE(saw(st, IDC_TARGET_ROOT, EN_UPDATE));
    EXPECT_TRUE(saw(st, IDC_TARGET_ROOT, EN_CHANGE));
    EXPECT_FALSE(saw(st, IDC_SOURCE_ROOT, EN_CHANGE));
}

TEST(DialogScriptText, ParsesEveryAction)
{
    DialogScript script;
    std::string error;
    ASSERT_TRUE(parseDialogScript("# options\n"
                                  "type 1006 12 ; type 1011 \"D:\\\\a; \\\"b\\\"\"\n"
                                  "select 1001 3;check 1002 off\n"
                                  "check 1004 on\n"
                                  "folder   D:\\art dir  \n"
                                  "folder-cancel; click 1013\n"
                                  "close\n\n  ok; cancel; click IDOK",
                                  script, &error))
        << error;
    const auto& a = script.actions();
    // 2 + 2 + 1 + 1 + 2 + 1 + 3 = 12 actions across the lines.
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[0].kind, DialogAction::Kind::Type);
    EXPECT_EQ(a[0].id, 1006);
    EXPECT_EQ(a[0].text, u"12");
    EXPECT_EQ(a[1].text, u"D:\\a; \"b\"");
    EXPECT_EQ(a[2].kind, DialogAction::Kind::Select);
    EXPECT_EQ(a[2].number, 3);
    EXPECT_EQ(a[3].kind, DialogAction::Kind::SetCheck);
    // off gives 0 and on gives 1.
    EXPECT_EQ(a[3].number, 0);
    EXPECT_EQ(a[4].number, 1);
    EXPECT_EQ(a[5].kind, DialogAction::Kind::ChooseFolder);
    EXPECT_EQ(a[5].text, u"D:\\art dir");
    EXPECT_EQ(a[6].kind, DialogAction::Kind::CancelFolder);
    EXPECT_EQ(a[7].kind, DialogAction::Kind::Click);
    EXPECT_EQ(a[8].kind, DialogAction::Kind::Close);
    // ok, cancel and "click IDOK" all carry the matching button id.
    EXPECT_EQ(a[9].id, IDOK);
    EXPECT_EQ(a[10].id, IDCANCEL);
    EXPECT_EQ(a[11].id, IDOK);
}

TEST(DialogScriptText, ErrorsNameTheAction)
{
    static const std::pair<const char*, const char*> cases[] = {
        {"ok; selec 1001 2", "action 2 (selec): unknown action"},
        {"type", "action 1 (type): missing control id"},
        {"click ten", "action 1 (click): bad control id \"ten\""},
        {"select 1001 x", "action 1 (select): bad item index \"x\""},
        {"check 1002 yes", "action 1 (check): expected on or off"},
        {"type 1006 \"12", "action 1 (type): unterminated quoted text"},
        {"ok now", "action 1 (ok): unexpected text \"now\""},
    };
    for (const auto& [text, message] : cases) {
        DialogScript script;
        // Seeded with one action, so the check below shows that a failed parse adds nothing.
        script.ok();
        std::string error;
        EXPECT_FALSE(parseDialogScript(text, script, &error)) << text;
        EXPECT_EQ(error, message) << text;
        EXPECT_EQ(script.actions().size(), 1u) << "a failed parse leaves the script alone";
    }
}

TEST(CommonControls, InitialisationIsCounted)
{
    const int before = commonControlsInitCount();
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    INITCOMMONCONTROLSEX bad{3, ICC_WIN95_CLASSES};
    // A dwSize that does not match the structure, or a null pointer, is refused.
    EXPECT_FALSE(InitCommonControlsEx(&bad));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));
    InitCommonControls();
    // Only the successful calls are counted: InitCommonControlsEx once, then InitCommonControls.
    EXPECT_EQ(commonControlsInitCount(), before + 2);
}
