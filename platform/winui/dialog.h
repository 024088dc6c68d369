// Stand-in for the Windows modal dialog and its common controls.
//
// DialogBoxParamW builds an in-memory dialog from a template of
// dialogtemplates.h and runs the dialog procedure the way Windows does:
// WM_INITDIALOG with the init parameter, then one message per user action,
// until the procedure calls EndDialog. No window system is here, so the
// dialog never waits for a person: it plays a script of user actions.
//
// Scripts are installed with a ScopedUiScript. Each dialog takes the next
// script of the innermost live ScopedUiScript; a dialog with no script
// answers as if the user pressed OK at once (a click on IDOK). A script that
// runs out while the dialog is still open is followed by a close from the
// system menu (WM_CLOSE, which a procedure that does not handle it turns into
// a click on Cancel); if the dialog is still open after that, the stand-in
// ends it with -1 and marks the record abandoned.
//
// Everything here runs on the thread that shows the dialog, like the real
// user interface; handles are checked before use, so a stale or foreign
// handle makes a call fail instead of crashing.
#pragma once

#include "platform/winui/dialogtemplates.h"
#include "platform/winui/wintypes.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM SC_CLOSE = 0xF060;

// Notification codes (high word of a WM_COMMAND's wParam).
constexpr WORD BN_CLICKED = 0;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr WORD CBN_EDITUPDATE = 6;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD EN_UPDATE = 0x0400;

// Button messages and check states.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BST_INDETERMINATE = 2;

// Combo-box messages. CB_GETLBTEXT writes the item and its terminator into
// lParam without a size: the caller makes room for CB_GETLBTEXTLEN + 1.
constexpr UINT CB_GETEDITSEL = 0x0140;
constexpr UINT CB_LIMITTEXT = 0x0141;
constexpr UINT CB_SETEDITSEL = 0x0142;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_OKAY = 0;
constexpr LRESULT CB_ERR = -1;

// Window data slots.
constexpr int GWLP_USERDATA = -21;
constexpr int GWLP_ID = -12;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;

// Common controls.
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
constexpr DWORD ICC_STANDARD_CLASSES = 0x00004000;

// Nothing to register here; both count their calls for the tests.
void InitCommonControls();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
int commonControlsInitCount();

// Runs the modal dialog `templateName` of `instance` (MAKEINTRESOURCE(id))
// and returns the value given to EndDialog; -1 when the module has no such
// dialog or `dialogProc` is null.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);

// Null: the stand-in has no active top-level window.
HWND GetActiveWindow();
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL IsWindow(HWND window);
// A control's dialog; a dialog's owner.
HWND GetParent(HWND window);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);

// Sends synchronously. A dialog's procedure sees the message first; what it
// leaves (returns FALSE for) gets the default handling: texts, and WM_CLOSE
// becoming a click on Cancel. For a handled message the result is the
// DWLP_MSGRESULT slot, for WM_INITDIALOG the procedure's own value.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// Setting an edit's text notifies its dialog with EN_CHANGE, as Windows does
// for single-line edits.
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int capacity);
int GetWindowTextLengthW(HWND window);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Copies at most capacity - 1 characters and a terminator; returns the
// characters copied. Capacity 0 copies nothing.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity);

// `isSigned` formats the value as a signed number, else as unsigned.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// Reads a decimal number: blanks around it are allowed, a '-' only when
// `isSigned`, nothing else. Text that is not such a number, or is out of the
// 32-bit range, gives 0 and *translated = FALSE (when given).
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);

BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

// Returns TRUE when the window was disabled before the call.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// GWLP_USERDATA on any window; DWLP_MSGRESULT and DWLP_USER on a dialog;
// GWLP_ID readable. Returns the previous value; other slots give 0.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);

// One user action of a script. Build them with DialogScript.
struct DialogAction {
    enum class Kind {
        Type,         // replace the text of an edit or of a combo box's edit field
        Select,       // pick list item `number` of a combo box
        SetCheck,     // bring a check box to `number` (a click when it differs)
        Click,        // click a button
        ChooseFolder, // the next folder picker answers `text`
        CancelFolder, // the next folder picker is cancelled
        Close,        // close from the system menu
    };
    Kind kind;
    int id;
    int number;
    std::u16string text;
};

// The user's side of one dialog, in order. Texts are UTF-8.
class DialogScript {
public:
    // Typing into an edit sends EN_CHANGE; into a combo box CBN_EDITCHANGE,
    // and the list selection follows the text: the item equal to it (letter
    // case aside), or none.
    DialogScript& type(int id, std::string_view text);
    // Picking an item sends CBN_SELCHANGE.
    DialogScript& select(int id, int index);
    DialogScript& check(int id, bool checked);
    // Sends WM_COMMAND with BN_CLICKED; an automatic check box toggles first.
    DialogScript& click(int id);
    DialogScript& chooseFolder(std::string_view path);
    DialogScript& cancelFolder();
    DialogScript& close();
    DialogScript& ok() { return click(IDOK); }
    DialogScript& cancel() { return click(IDCANCEL); }

    const std::vector<DialogAction>& actions() const { return m_actions; }

private:
    std::vector<DialogAction> m_actions;
};

// Reads a script from text, one action per line or separated by ';':
//   type ID TEXT | select ID INDEX | check ID on|off | click ID
//   folder PATH | folder-cancel | close | ok | cancel
// ID is a number, IDOK or IDCANCEL. TEXT and PATH are the rest of the action
// with blanks trimmed, or a double-quoted text in which \" and \\ stand for
// '"' and '\'. Blank actions and lines starting with '#' are skipped. On an
// error, returns false and names the action in `error`.
bool parseDialogScript(std::string_view text, DialogScript& script, std::string* error);

// One control as the dialog showed it. Texts are UTF-16.
struct ControlState {
    int id;
    ControlKind kind;
    std::u16string text;
    UINT check;
    std::vector<std::u16string> items;
    int selection;
    bool enabled;
};

// One dialog that was shown.
struct DialogRecord {
    int templateId;
    HWND owner;
    LPARAM initParam;
    INT_PTR result;
    bool scripted;  // false: the default OK answer was used
    bool abandoned; // the script ended with the dialog still open
    std::vector<ControlState> shown; // after WM_INITDIALOG, before the first action
    std::vector<ControlState> final; // when the dialog ended
    std::vector<std::string> notes;  // script actions that could not be carried out

    // First control of that id; null when there is none.
    const ControlState* control(int id, bool atEnd = true) const;
    // UTF-8 text of a control ("" when absent).
    std::string text(int id, bool atEnd = true) const;
};

// One folder picker that was shown.
struct FolderPickerCall {
    HWND owner;
    std::u16string title;
    UINT flags;
    bool chosen;
    std::u16string path;
};

// Installs scripts for the dialogs and folder pickers shown while it lives
// and records them. Instances nest; the innermost one is used, and its
// destruction restores the previous one. Without any, dialogs answer OK and
// folder pickers are cancelled, unrecorded.
class ScopedUiScript {
public:
    ScopedUiScript();
    explicit ScopedUiScript(DialogScript first);
    ~ScopedUiScript();
    ScopedUiScript(const ScopedUiScript&) = delete;
    ScopedUiScript& operator=(const ScopedUiScript&) = delete;

    // The script of the next dialog shown.
    void add(DialogScript script);
    // The answer of the next folder picker (also queued by a dialog script's
    // folder actions when they are played). UTF-8; "" is a selection without
    // a file-system path.
    void chooseFolder(std::string_view path);
    void cancelFolder();

    std::vector<DialogRecord> dialogs() const;
    std::vector<FolderPickerCall> folderPickers() const;
    // UTF-8 title of folder picker i.
    std::string folderTitle(size_t i) const;
    // Scripts not yet taken by a dialog.
    size_t pendingScripts() const;

    struct FolderAnswer {
        bool chosen;
        std::u16string path;
    };

private:
    friend struct UiScriptAccess;
    mutable std::mutex m_mutex;
    std::vector<DialogScript> m_scripts;
    std::vector<FolderAnswer> m_folderAnswers;
    std::vector<DialogRecord> m_dialogs;
    std::vector<FolderPickerCall> m_folderCalls;
    ScopedUiScript* m_previous;
};

// Used by the folder picker: takes the next answer (none: cancel) and
// records the call in the innermost ScopedUiScript.
ScopedUiScript::FolderAnswer takeFolderAnswer(const FolderPickerCall& call);

} // namespace Platform
