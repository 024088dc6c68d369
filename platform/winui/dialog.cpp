/*
 * Emulates modal Windows dialogs and their controls in memory, driven by scripts instead of a
 * user. DialogBoxParamW builds Window objects from a plugin's dialog template and registers their
 * addresses as handles in a shared set. It sends WM_INITDIALOG, plays the next DialogScript queued
 * on the innermost ScopedUiScript, closes the dialog if the script did not, and then stores a
 * DialogRecord with snapshots of the controls. Messages go through SendMessageW, to the dialog
 * procedure and then the default handling for dialogs, or to controlMessage for controls. Script
 * text is parsed into the same DialogScript that the builder methods fill.
 */
#include "platform/winui/dialog.h"

#include "platform/winui/asciicase.h"
#include "platform/winui/resourcemodule.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

namespace Platform {

namespace {

// One struct serves as a dialog or a control; its address is the HWND handed out.
struct Window {
    Window* dialog = nullptr; // a control's dialog
    bool isDialog = false;
    int id = 0;
    ControlKind kind = ControlKind::Label;
    // When set, CB_ADDSTRING inserts in case-folded order instead of appending.
    bool sorted = false;
    std::u16string text;
    // One of the BST_ values; only an AutoCheckBox ever changes it.
    UINT check = BST_UNCHECKED;
    std::vector<std::u16string> items;
    // Parallel to `items`: every insert and erase keeps the two the same length.
    std::vector<LPARAM> itemData;
    // -1 means nothing is selected; selectItem keeps `text` equal to the selected item.
    int selection = -1;
    bool enabled = true;
    LONG_PTR userData = 0;

    // Dialogs only.
    int templateId = 0;
    HWND owner = nullptr;
    DLGPROC proc = nullptr;
    // The DWLP_MSGRESULT slot, returned for messages the procedure says it handled, except
    // WM_INITDIALOG.
    LONG_PTR msgResult = 0;
    LONG_PTR dlgUser = 0;
    // Set by EndDialog; DialogBoxParamW stops playing actions once it is set and returns `result`.
    bool ended = false;
    INT_PTR result = 0;
    // Owns the controls; their addresses stay registered as handles only while the dialog runs.
    std::vector<std::unique_ptr<Window>> controls;
};

// Never destroyed: dialogs may be shown from static destructors of other units.
struct UiState {
    std::mutex mutex;
    // Handles of the live windows; lookup refuses any pointer not in it, so handles kept after a
    // dialog returns fail with ERROR_INVALID_WINDOW_HANDLE.
    std::unordered_set<const void*> windows;
    // The innermost session, with the older ones chained through m_previous.
    ScopedUiScript* script = nullptr;
    HWND focus = nullptr;
    int commonControlsInits = 0;
};

UiState& state()
{
    static UiState* s = new UiState;
    return *s;
}

// The lock is released before returning, so dialog procedures reached through SendMessageW may
// call back into these functions without locking a mutex they already hold.
Window* lookup(HWND handle)
{
    if (handle != nullptr) {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().windows.count(handle) != 0)
            return static_cast<Window*>(handle);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

Window* lookupDialog(HWND handle)
{
    Window* w = lookup(handle);
    return w != nullptr && w->isDialog ? w : nullptr;
}

Window* findControl(Window* dialog, int id)
{
    for (auto& c : dialog->controls) {
        if (c->id == id)
            return c.get();
    }
    return nullptr;
}

// A bad dialog handle leaves lookup's ERROR_INVALID_WINDOW_HANDLE; a good dialog without the
// control sets ERROR_CONTROL_ID_NOT_FOUND.
Window* lookupItem(HWND dialog, int id)
{
    Window* d = lookupDialog(dialog);
    Window* c = d != nullptr ? findControl(d, id) : nullptr;
    if (d != nullptr && c == nullptr)
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return c;
}

std::u16string fromWide(LPCWSTR text)
{
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// Truncates to capacity - 1 units and always terminates: "hello" with capacity 4 writes "hel" and
// a terminating 0 and returns 3. A null buffer or a capacity of 0 or less writes nothing.
int copyText(const std::u16string& text, LPWSTR buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0)
        return 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return static_cast<int>(n);
}

bool startsFolded(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && equalIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

int asIndex(WPARAM value)
{
    // Values outside int become INT_MAX, which is never a valid item index, so the range checks
    // refuse them.
    const intptr_t v = static_cast<intptr_t>(value);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// The dialog procedure gets the notification at once: the id in the low word, the code in the high
// word, the control's handle in lParam.
void notify(Window* control, WORD code)
{
    if (control->dialog != nullptr) {
        SendMessageW(control->dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), code),
                     reinterpret_cast<LPARAM>(control));
    }
}

void setControlText(Window* w, std::u16string text)
{
    w->text = std::move(text);
    // Only edits notify, with EN_UPDATE before EN_CHANGE; other kinds change their text silently.
    if (w->kind == ControlKind::Edit) {
        notify(w, EN_UPDATE);
        notify(w, EN_CHANGE);
    }
}

bool isButton(const Window* w)
{
    return w->kind == ControlKind::PushButton || w->kind == ControlKind::DefPushButton ||
           w->kind == ControlKind::AutoCheckBox;
}

void clickControl(Window* w)
{
    // An indeterminate box counts as not checked, so a click makes it checked.
    if (w->kind == ControlKind::AutoCheckBox)
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    notify(w, BN_CLICKED);
}

void selectItem(Window* w, int index)
{
    // Callers check that `index` is in range or -1; -1 clears the text.
    w->selection = index;
    if (index >= 0)
        w->text = w->items[static_cast<size_t>(index)];
    else
        w->text.clear();
}

// Searches after `start`, wrapping round, as list boxes do.
int findItem(const Window* w, WPARAM start, LPARAM text, bool exact)
{
    // The search starts after `start`: with 3 items and start 1 it tries 2, 0, 1. A start of -1 or
    // out of range tries 0, 1, 2.
    if (text == 0 || w->items.empty())
        return -1;
    const std::u16string_view wanted(reinterpret_cast<LPCWSTR>(text));
    const int count = static_cast<int>(w->items.size());
    int from = asIndex(start);
    if (from < -1 || from >= count)
        from = -1;
    for (int k = 1; k <= count; ++k) {
        const int i = (from + k) % count;
        const std::u16string& item = w->items[static_cast<size_t>(i)];
        if (exact ? compareIgnoringAsciiCase(item, wanted) == 0 : startsFolded(item, wanted))
            return i;
    }
    return -1;
}

int insertItem(Window* w, int index, LPCWSTR text)
{
    w->items.insert(w->items.begin() + index, std::u16string(text));
    w->itemData.insert(w->itemData.begin() + index, 0);
    // Moves the selection so it stays on the same item when one is inserted at or before it.
    if (w->selection >= index)
        ++w->selection;
    return index;
}

LRESULT comboMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The index and range are taken from wParam once for the messages that use them; the others
    // ignore them.
    const int count = static_cast<int>(w->items.size());
    const int index = asIndex(wParam);
    const bool inRange = index >= 0 && index < count;
    switch (message) {
    case CB_ADDSTRING: {
        if (lParam == 0)
            return CB_ERR;
        LPCWSTR text = reinterpret_cast<LPCWSTR>(lParam);
        int at = count;
        if (w->sorted) {
            at = 0;
            // Uses <= so a new item goes after equal ones: adding "b" to "a", "C" puts it at 1.
            while (at < count && compareIgnoringAsciiCase(w->items[static_cast<size_t>(at)], text) <= 0)
                ++at;
        }
        return insertItem(w, at, text);
    }
    case CB_INSERTSTRING:
        if (lParam == 0 || index < -1 || index > count)
            return CB_ERR;
        // -1 appends, as CB_INSERTSTRING does on Windows.
        return insertItem(w, index == -1 ? count : index, reinterpret_cast<LPCWSTR>(lParam));
    case CB_DELETESTRING:
        if (!inRange)
            return CB_ERR;
        w->items.erase(w->items.begin() + index);
        w->itemData.erase(w->itemData.begin() + index);
        // Deleting the selected item leaves no selection, but `text` keeps the deleted item's
        // words.
        if (w->selection == index)
            w->selection = -1;
        else if (w->selection > index)
            --w->selection;
        // Answers the number of items left.
        return count - 1;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return w->selection;
    case CB_SETCURSEL:
        // An index out of range clears the selection and still answers CB_ERR.
        selectItem(w, inRange ? index : -1);
        return inRange ? index : CB_ERR;
    case CB_GETLBTEXT:
        if (!inRange || lParam == 0)
            return CB_ERR;
        {
            const std::u16string& item = w->items[static_cast<size_t>(index)];
            LPWSTR out = reinterpret_cast<LPWSTR>(lParam);
            // The terminating 0 is copied, but the answer counts only the characters.
            std::memcpy(out, item.c_str(), (item.size() + 1) * sizeof(char16_t));
            return static_cast<LRESULT>(item.size());
        }
    case CB_GETLBTEXTLEN:
        return inRange ? static_cast<LRESULT>(w->items[static_cast<size_t>(index)].size()) : CB_ERR;
    case CB_RESETCONTENT:
        w->items.clear();
        w->itemData.clear();
        selectItem(w, -1);
        return CB_OKAY;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
        const int found = findItem(w, wParam, lParam, message == CB_FINDSTRINGEXACT);
        return found >= 0 ? found : CB_ERR;
    }
    case CB_SELECTSTRING: {
        const int found = findItem(w, wParam, lParam, false);
        if (found < 0)
            return CB_ERR;
        selectItem(w, found);
        return found;
    }
    case CB_GETITEMDATA:
        return inRange ? w->itemData[static_cast<size_t>(index)] : CB_ERR;
    case CB_SETITEMDATA:
        if (!inRange)
            return CB_ERR;
        w->itemData[static_cast<size_t>(index)] = lParam;
        return CB_OKAY;
    case CB_LIMITTEXT:
        // Accepted, but no limit is kept or enforced.
        return TRUE;
    default:
        return 0;
    }
}

LRESULT textMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled)
{
    *handled = true;
    switch (message) {
    case WM_SETTEXT:
        setControlText(w, fromWide(reinterpret_cast<LPCWSTR>(lParam)));
        return TRUE;
    case WM_GETTEXT:
        return copyText(w->text, reinterpret_cast<LPWSTR>(lParam), asIndex(wParam));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    default:
        *handled = false;
        return 0;
    }
}

LRESULT controlMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool handled = false;
    const LRESULT r = textMessage(w, message, wParam, lParam, &handled);
    if (handled)
        return r;
    if (w->kind == ControlKind::ComboBox)
        return comboMessage(w, message, wParam, lParam);
    if (isButton(w)) {
        switch (message) {
        case BM_GETCHECK:
            // Push buttons always report unchecked.
            return w->kind == ControlKind::AutoCheckBox ? w->check : BST_UNCHECKED;
        case BM_SETCHECK:
            if (w->kind == ControlKind::AutoCheckBox)
                w->check = wParam <= BST_INDETERMINATE ? static_cast<UINT>(wParam) : BST_CHECKED;
            return 0;
        case BM_CLICK:
            // A disabled button ignores BM_CLICK and sends no notification.
            if (w->enabled)
                clickControl(w);
            return 0;
        default:
            break;
        }
    }
    return 0;
}

LRESULT dialogMessage(Window* d, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The procedure goes first; a nonzero answer means it handled the message, and the answer is
    // then DWLP_MSGRESULT, except for WM_INITDIALOG, whose answer decides focus.
    const INT_PTR r = d->proc(d, message, wParam, lParam);
    if (r != 0)
        return message == WM_INITDIALOG ? r : d->msgResult;
    bool handled = false;
    const LRESULT t = textMessage(d, message, wParam, lParam, &handled);
    if (handled)
        return t;
    // The low four bits of a system command are masked off as on Windows before comparing with
    // SC_CLOSE.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        SendMessageW(d, WM_CLOSE, 0, 0);
    } else if (message == WM_CLOSE) {
        Window* cancel = findControl(d, IDCANCEL);
        // A disabled Cancel button blocks closing; with no Cancel control at all, the command is
        // still sent, with a null lParam.
        if (cancel == nullptr || cancel->enabled)
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    }
    return 0;
}

// Copies values, so the record does not depend on the windows, which are destroyed when the dialog
// returns.
std::vector<ControlState> captureControls(const Window* d)
{
    std::vector<ControlState> out;
    out.reserve(d->controls.size());
    for (const auto& c : d->controls)
        out.push_back({c->id, c->kind, c->text, c->check, c->items, c->selection, c->enabled});
    return out;
}

std::string actionName(const DialogAction& a)
{
    // Indexed by the numeric value of a.kind, so this list's order is tied to the order of
    // DialogAction::Kind.
    static const char* const names[] = {"type", "select", "check", "click", "folder", "folder-cancel", "close"};
    return std::string(names[static_cast<int>(a.kind)]) + " " + std::to_string(a.id);
}

} // namespace

// Gives the dialog code access to the live script objects.
struct UiScriptAccess {
    // Read and changed only with the state mutex held. Every method here takes that mutex before
    // the session's own, which keeps one lock order.
    static ScopedUiScript*& current() { return state().script; }

    // The next script of the innermost session; false when there is none.
    static bool takeScript(DialogScript& out)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ScopedUiScript* s = current();
        if (s == nullptr)
            return false;
        std::lock_guard<std::mutex> own(s->m_mutex);
        if (s->m_scripts.empty())
            return false;
        out = std::move(s->m_scripts.front());
        s->m_scripts.erase(s->m_scripts.begin());
        return true;
    }

    static bool queueFolder(bool chosen, std::u16string path)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ScopedUiScript* s = current();
        if (s == nullptr)
            return false;
        std::lock_guard<std::mutex> own(s->m_mutex);
        s->m_folderAnswers.push_back({chosen, std::move(path)});
        return true;
    }

    static void recordDialog(DialogRecord record)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ScopedUiScript* s = current();
        if (s == nullptr)
            return;
        std::lock_guard<std::mutex> own(s->m_mutex);
        s->m_dialogs.push_back(std::move(record));
    }

    static ScopedUiScript::FolderAnswer takeFolder(FolderPickerCall call)
    {
        // With no queued answer the picker is treated as cancelled; the call is recorded, with the
        // answer given, only while a session exists.
        ScopedUiScript::FolderAnswer answer{false, {}};
        std::lock_guard<std::mutex> lock(state().mutex);
        ScopedUiScript* s = current();
        if (s == nullptr)
            return answer;
        std::lock_guard<std::mutex> own(s->m_mutex);
        if (!s->m_folderAnswers.empty()) {
            answer = std::move(s->m_folderAnswers.front());
            s->m_folderAnswers.erase(s->m_folderAnswers.begin());
        }
        call.chosen = answer.chosen;
        call.path = answer.path;
        s->m_folderCalls.push_back(std::move(call));
        return answer;
    }
};

ScopedUiScript::FolderAnswer takeFolderAnswer(const FolderPickerCall& call)
{
    // Called by folder-picker code so each picker takes its answer from the current session and is
    // recorded there.
    return UiScriptAccess::takeFolder(call);
}

namespace {

void playAction(Window* d, const DialogAction& a, DialogRecord& record)
{
    const auto note = [&](const char* why) { record.notes.push_back(actionName(a) + ": " + why); };
    switch (a.kind) {
    case DialogAction::Kind::ChooseFolder:
    case DialogAction::Kind::CancelFolder:
        // Needs no control: the answer waits for a folder picker that a later click opens within
        // the same session.
        if (!UiScriptAccess::queueFolder(a.kind == DialogAction::Kind::ChooseFolder, a.text))
            note("no script to hold the answer");
        return;
    case DialogAction::Kind::Close:
        // Goes through the system menu, so the procedure sees the same WM_SYSCOMMAND, WM_CLOSE and
        // IDCANCEL sequence a user's close would give.
        SendMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    default:
        break;
    }
    Window* c = findControl(d, a.id);
    if (c == nullptr) {
        note("no such control");
        return;
    }
    // A disabled control takes no scripted input; the refusal is only noted in the record.
    if (!c->enabled) {
        note("the control is disabled");
        return;
    }
    switch (a.kind) {
    case DialogAction::Kind::Type:
        if (c->kind == ControlKind::Edit) {
            setControlText(c, a.text);
        } else if (c->kind == ControlKind::ComboBox) {
            // Typing into a combo selects the item that matches ignoring ASCII case, or no item,
            // then sends the edit notifications rather than CBN_SELCHANGE.
            c->text = a.text;
            c->selection = -1;
            for (size_t i = 0; i < c->items.size(); ++i) {
                if (compareIgnoringAsciiCase(c->items[i], a.text) == 0) {
                    c->selection = static_cast<int>(i);
                    break;
                }
            }
            notify(c, CBN_EDITUPDATE);
            notify(c, CBN_EDITCHANGE);
        } else {
            note("not an edit or combo box");
        }
        break;
    case DialogAction::Kind::Select:
        if (c->kind != ControlKind::ComboBox) {
            note("not a combo box");
        } else if (a.number < 0 || static_cast<size_t>(a.number) >= c->items.size()) {
            note("no such item");
        } else {
            selectItem(c, a.number);
            notify(c, CBN_SELCHANGE);
        }
        break;
    case DialogAction::Kind::SetCheck:
        if (c->kind != ControlKind::AutoCheckBox)
            note("not a check box");
        else if ((c->check == BST_CHECKED) != (a.number != 0))
            clickControl(c);
        break;
    case DialogAction::Kind::Click:
        if (isButton(c))
            clickControl(c);
        else
            note("not a button");
        break;
    default:
        break;
    }
}

} // namespace

void InitCommonControls()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    // Only counted; commonControlsInitCount lets tests see that initialisation was asked for.
    ++state().commonControlsInits;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    // As on Windows, dwSize must equal the struct's size exactly.
    if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    InitCommonControls();
    return TRUE;
}

int commonControlsInitCount()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().commonControlsInits;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam)
{
    const DialogTemplate* t = nullptr;
    // Only integer template ids of the plugin instance are looked up; a string name or another
    // instance fails with ERROR_RESOURCE_NAME_NOT_FOUND and -1.
    if (isPluginInstance(instance) && IS_INTRESOURCE(templateName))
        t = findDialogTemplate(static_cast<int>(reinterpret_cast<uintptr_t>(templateName)));
    if (t == nullptr || dialogProc == nullptr) {
        SetLastError(t == nullptr ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return -1;
    }

    // The dialog lives on this stack frame, so its handles are valid only until this call returns.
    Window dialog;
    dialog.isDialog = true;
    dialog.templateId = t->id;
    dialog.text = t->caption;
    dialog.owner = owner;
    dialog.proc = dialogProc;
    for (const ControlTemplate& ct : t->controls) {
        auto c = std::make_unique<Window>();
        c->dialog = &dialog;
        c->id = ct.id;
        c->kind = ct.kind;
        c->sorted = ct.sorted;
        c->text = ct.text;
        dialog.controls.push_back(std::move(c));
    }
    {
        // Handles are registered before WM_INITDIALOG so the procedure can already reach its
        // controls.
        std::lock_guard<std::mutex> lock(state().mutex);
        state().windows.insert(&dialog);
        for (auto& c : dialog.controls)
            state().windows.insert(c.get());
    }

    DialogScript script;
    DialogRecord record{t->id, owner, initParam, 0, UiScriptAccess::takeScript(script), false, {}, {}, {}};
    // A dialog with no queued script plays the actions that ok() adds, and the record shows it
    // unscripted.
    if (!record.scripted)
        script.ok();

    // The first control that is not a label or group box is offered as the focus in
    // WM_INITDIALOG's wParam; it gets the focus only when the procedure answers nonzero, as on
    // Windows.
    Window* firstFocus = nullptr;
    for (auto& c : dialog.controls) {
        if (c->kind != ControlKind::Label && c->kind != ControlKind::GroupBox) {
            firstFocus = c.get();
            break;
        }
    }
    if (SendMessageW(&dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstFocus), initParam) != 0 &&
        firstFocus != nullptr)
        SetFocus(firstFocus);
    // Taken after WM_INITDIALOG, so the snapshot holds the values the procedure set.
    record.shown = captureControls(&dialog);

    for (const DialogAction& a : script.actions()) {
        // Actions after the one that ended the dialog are not played.
        if (dialog.ended)
            break;
        playAction(&dialog, a, record);
    }
    if (!dialog.ended) {
        record.notes.push_back("the script ended with the dialog open: closed from the system menu");
        SendMessageW(&dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    // When the close was refused too, the dialog is abandoned with -1 so this call still returns.
    if (!dialog.ended) {
        record.abandoned = true;
        dialog.ended = true;
        dialog.result = -1;
    }
    record.result = dialog.result;
    record.final = captureControls(&dialog);

    // Sent directly while the handles are still registered, so the procedure can read its controls
    // one last time.
    dialogProc(&dialog, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().windows.erase(&dialog);
        for (auto& c : dialog.controls) {
            state().windows.erase(c.get());
            // Focus must not keep a handle that is about to become invalid.
            if (state().focus == c.get())
                state().focus = nullptr;
        }
        if (state().focus == &dialog)
            state().focus = nullptr;
    }
    // The record reaches the session after the handles are gone, so a reader never sees it half
    // filled.
    UiScriptAccess::recordDialog(std::move(record));
    return dialog.result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    Window* d = lookupDialog(dialog);
    if (d == nullptr)
        return FALSE;
    // Only flags the dialog; the procedure's own code keeps running, and DialogBoxParamW stops at
    // its next check.
    d->ended = true;
    d->result = result;
    return TRUE;
}

HWND GetActiveWindow()
{
    return nullptr;
}

HWND SetFocus(HWND window)
{
    // A null window clears the focus; an unknown handle returns null and leaves the focus as it
    // was.
    if (window != nullptr && lookup(window) == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(state().mutex);
    HWND previous = state().focus;
    state().focus = window;
    return previous;
}

HWND GetFocus()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().focus;
}

BOOL IsWindow(HWND window)
{
    return lookup(window) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND window)
{
    Window* w = lookup(window);
    if (w == nullptr)
        return nullptr;
    // A dialog's parent is its owner, and a control's parent is its dialog.
    return w->isDialog ? w->owner : w->dialog;
}

HWND GetDlgItem(HWND dialog, int id)
{
    return lookupItem(dialog, id);
}

int GetDlgCtrlID(HWND control)
{
    Window* w = lookup(control);
    return w != nullptr && !w->isDialog ? w->id : 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = lookup(window);
    if (w == nullptr)
        return 0;
    // An unknown handle returns 0; lookup has already set ERROR_INVALID_WINDOW_HANDLE.
    return w->isDialog ? dialogMessage(w, message, wParam, lParam) : controlMessage(w, message, wParam, lParam);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* c = lookupItem(dialog, id);
    // Goes straight to the control, so the dialog procedure does not see this message.
    return c != nullptr ? controlMessage(c, message, wParam, lParam) : 0;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    if (lookup(window) == nullptr)
        return FALSE;
    // Sent as WM_SETTEXT so a dialog procedure can act on the new caption before the default
    // handling stores it.
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return TRUE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int capacity)
{
    Window* w = lookup(window);
    if (w == nullptr) {
        // On a bad handle the buffer still receives an empty, terminated text.
        copyText(std::u16string(), buffer, capacity);
        return 0;
    }
    return copyText(w->text, buffer, capacity);
}

int GetWindowTextLengthW(HWND window)
{
    Window* w = lookup(window);
    return w != nullptr ? static_cast<int>(w->text.size()) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    Window* c = lookupItem(dialog, id);
    if (c == nullptr)
        return FALSE;
    // An edit control sends EN_UPDATE and EN_CHANGE as for any other text change.
    controlMessage(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return TRUE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity)
{
    Window* c = lookupItem(dialog, id);
    if (c == nullptr) {
        copyText(std::u16string(), buffer, capacity);
        return 0;
    }
    return static_cast<UINT>(copyText(c->text, buffer, capacity));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // Signed values are read as int32, so 0xFFFFFFFF shows as "-1".
    const std::string digits =
        isSigned ? std::to_string(static_cast<int32_t>(value)) : std::to_string(static_cast<uint32_t>(value));
    const std::u16string text(digits.begin(), digits.end());
    return SetDlgItemTextW(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    if (translated != nullptr)
        *translated = FALSE;
    Window* c = lookupItem(dialog, id);
    if (c == nullptr)
        return 0;
    const std::u16string& t = c->text;
    size_t i = 0;
    // Accepts only spaces and tabs around an optional '-' and decimal digits; anything else
    // returns 0 with `translated` FALSE.
    const auto blank = [&](size_t k) { return t[k] == u' ' || t[k] == u'\t'; };
    while (i < t.size() && blank(i))
        ++i;
    bool negative = false;
    if (i < t.size() && t[i] == u'-') {
        if (!isSigned)
            return 0;
        negative = true;
        ++i;
    }
    const size_t digitsStart = i;
    uint64_t value = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
        value = value * 10 + static_cast<uint64_t>(t[i] - u'0');
        // Checked after each digit, so the value stays far below uint64's limit.
        if (value > 0xFFFFFFFFull)
            return 0;
        ++i;
    }
    if (i == digitsStart)
        return 0;
    while (i < t.size() && blank(i))
        ++i;
    if (i != t.size())
        return 0;
    // Signed numbers range from -2147483648 to 2147483647: "-2147483648" passes, "2147483648" does
    // not.
    const uint64_t limit = isSigned ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
    if (value > limit)
        return 0;
    if (translated != nullptr)
        *translated = TRUE;
    const uint32_t bits = static_cast<uint32_t>(value);
    // Negation in unsigned arithmetic gives the two's-complement bits: " -42 " returns 4294967254,
    // which is -42 as an int.
    return negative ? 0u - bits : bits;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    Window* c = lookupItem(dialog, id);
    if (c == nullptr)
        return FALSE;
    // Goes through BM_SETCHECK, so a control that is not a check box is left as it is while the
    // call still returns TRUE.
    controlMessage(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    Window* c = lookupItem(dialog, id);
    return c != nullptr ? static_cast<UINT>(controlMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    Window* w = lookup(window);
    if (w == nullptr)
        return FALSE;
    const bool wasDisabled = !w->enabled;
    w->enabled = enable != FALSE;
    // Answers whether the window was disabled before, as Windows does.
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    Window* w = lookup(window);
    return w != nullptr && w->enabled ? TRUE : FALSE;
}

namespace {

LONG_PTR* windowSlot(Window* w, int index)
{
    if (index == GWLP_USERDATA)
        return &w->userData;
    if (w->isDialog && index == DWLP_MSGRESULT)
        return &w->msgResult;
    if (w->isDialog && index == DWLP_USER)
        return &w->dlgUser;
    return nullptr;
}

} // namespace

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    Window* w = lookup(window);
    if (w == nullptr)
        return 0;
    if (w->isDialog && index == DWLP_DLGPROC) {
        const LONG_PTR previous = reinterpret_cast<LONG_PTR>(w->proc);
        // A zero value keeps the current procedure, so dialogMessage, which calls `proc` without
        // checking it, always has one.
        if (value != 0)
            w->proc = reinterpret_cast<DLGPROC>(value);
        return previous;
    }
    LONG_PTR* slot = windowSlot(w, index);
    if (slot == nullptr) {
        // Any index without a slot fails with ERROR_INVALID_PARAMETER and returns 0.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LONG_PTR previous = *slot;
    *slot = value;
    return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    Window* w = lookup(window);
    if (w == nullptr)
        return 0;
    if (index == GWLP_ID)
        return w->isDialog ? 0 : w->id;
    if (w->isDialog && index == DWLP_DLGPROC)
        return reinterpret_cast<LONG_PTR>(w->proc);
    LONG_PTR* slot = windowSlot(w, index);
    return slot != nullptr ? *slot : 0;
}

// Script building.

DialogScript& DialogScript::type(int id, std::string_view text)
{
    // Text arrives as UTF-8 and is stored as UTF-16; each builder returns the script so that calls
    // can be chained.
    m_actions.push_back({DialogAction::Kind::Type, id, 0, utf8ToUtf16String(text)});
    return *this;
}

DialogScript& DialogScript::select(int id, int index)
{
    m_actions.push_back({DialogAction::Kind::Select, id, index, {}});
    return *this;
}

DialogScript& DialogScript::check(int id, bool checked)
{
    m_actions.push_back({DialogAction::Kind::SetCheck, id, checked ? 1 : 0, {}});
    return *this;
}

DialogScript& DialogScript::click(int id)
{
    m_actions.push_back({DialogAction::Kind::Click, id, 0, {}});
    return *this;
}

DialogScript& DialogScript::chooseFolder(std::string_view path)
{
    m_actions.push_back({DialogAction::Kind::ChooseFolder, 0, 0, utf8ToUtf16String(path)});
    return *this;
}

DialogScript& DialogScript::cancelFolder()
{
    m_actions.push_back({DialogAction::Kind::CancelFolder, 0, 0, {}});
    return *this;
}

DialogScript& DialogScript::close()
{
    m_actions.push_back({DialogAction::Kind::Close, 0, 0, {}});
    return *this;
}

namespace {

// Cursor over one script text.
class ScriptReader {
public:
    // Walks one script's text; `m_pos` only moves forward, and every read past the end gives '\0'.
    explicit ScriptReader(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    void skipBlanks()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r'))
            ++m_pos;
    }
    // An action ends at ';', at a newline or at the end of the text.
    bool atActionEnd() const { return atEnd() || peek() == ';' || peek() == '\n'; }
    void skipLine()
    {
        while (!atEnd() && peek() != '\n')
            ++m_pos;
    }
    void skipSeparator()
    {
        if (!atEnd())
            ++m_pos;
    }
    std::string_view word()
    {
        skipBlanks();
        const size_t start = m_pos;
        while (!atActionEnd() && peek() != ' ' && peek() != '\t' && peek() != '\r')
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }
    // The rest of the action, trimmed, or one quoted text.
    bool rest(std::string& out, std::string& error)
    {
        skipBlanks();
        out.clear();
        if (peek() == '"') {
            ++m_pos;
            while (!atEnd() && peek() != '"') {
                char c = m_text[m_pos++];
                if (c == '\\' && !atEnd() && (peek() == '"' || peek() == '\\'))
                    c = m_text[m_pos++];
                out += c;
            }
            if (atEnd()) {
                error = "unterminated quoted text";
                return false;
            }
            ++m_pos;
            return true;
        }
        const size_t start = m_pos;
        while (!atActionEnd())
            ++m_pos;
        out.assign(m_text.substr(start, m_pos - start));
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\r'))
            out.pop_back();
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

bool parseNumber(std::string_view token, int& out)
{
    // Besides the two button names, accepts only decimal digits with an optional '-'; "+5", "5x"
    // and an empty token fail.
    if (token == "IDOK") {
        out = IDOK;
        return true;
    }
    if (token == "IDCANCEL") {
        out = IDCANCEL;
        return true;
    }
    const char* end = token.data() + token.size();
    auto [p, ec] = std::from_chars(token.data(), end, out);
    return !token.empty() && ec == std::errc() && p == end;
}

} // namespace

// Reads actions separated by ';' or newlines, for example `type 1001 "x"; check 1002 on; click
// IDOK`. A failure names the action by its position and keyword, such as "action 2 (click): bad
// control id "y"", and leaves `script` as it was.
bool parseDialogScript(std::string_view text, DialogScript& script, std::string* error)
{
    ScriptReader in(text);
    DialogScript out;
    std::string why;
    int count = 0;
    while (true) {
        in.skipBlanks();
        if (in.atEnd())
            break;
        if (in.atActionEnd()) {
            in.skipSeparator();
            continue;
        }
        // A comment must begin an action: `click 1 # x` fails with unexpected text "#".
        if (in.peek() == '#') {
            in.skipLine();
            continue;
        }
        // Counted before parsing so error messages can number the action that failed.
        ++count;
        const std::string keyword(in.word());
        const auto fail = [&](const std::string& message) {
            if (error != nullptr)
                *error = "action " + std::to_string(count) + " (" + keyword + "): " + message;
            return false;
        };
        int id = 0;
        const bool needsId = keyword == "type" || keyword == "select" || keyword == "check" || keyword == "click";
        if (needsId) {
            const std::string token(in.word());
            if (!parseNumber(token, id))
                return fail(token.empty() ? "missing control id" : "bad control id \"" + token + "\"");
        }
        std::string arg;
        if (keyword == "type" || keyword == "folder") {
            if (!in.rest(arg, why))
                return fail(why);
            if (keyword == "type")
                out.type(id, arg);
            else
                out.chooseFolder(arg);
        } else if (keyword == "select") {
            const std::string token(in.word());
            int index = 0;
            if (!parseNumber(token, index))
                return fail("bad item index \"" + token + "\"");
            out.select(id, index);
        } else if (keyword == "check") {
            const std::string token(in.word());
            if (token != "on" && token != "off")
                return fail("expected on or off");
            out.check(id, token == "on");
        } else if (keyword == "click") {
            out.click(id);
        } else if (keyword == "folder-cancel") {
            out.cancelFolder();
        } else if (keyword == "close") {
            out.close();
        } else if (keyword == "ok") {
            out.ok();
        } else if (keyword == "cancel") {
            out.cancel();
        } else {
            return fail("unknown action");
        }
        in.skipBlanks();
        // Only blanks may follow an action's arguments: `check 5 on off` fails on "off".
        if (!in.atActionEnd())
            return fail("unexpected text \"" + std::string(in.word()) + "\"");
    }
    script = std::move(out);
    return true;
}

// Records and sessions.

const ControlState* DialogRecord::control(int id, bool atEnd) const
{
    // `atEnd` chooses the snapshot taken at closing over the one taken after WM_INITDIALOG; an
    // unknown id gives null.
    for (const ControlState& c : atEnd ? final : shown) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

std::string DialogRecord::text(int id, bool atEnd) const
{
    const ControlState* c = control(id, atEnd);
    return c != nullptr ? utf16ToUtf8(c->text) : std::string();
}

ScopedUiScript::ScopedUiScript()
{
    // Becomes the innermost session; dialogs take scripts from the newest live session only.
    std::lock_guard<std::mutex> lock(state().mutex);
    m_previous = state().script;
    state().script = this;
}

ScopedUiScript::ScopedUiScript(DialogScript first) : ScopedUiScript()
{
    add(std::move(first));
}

ScopedUiScript::~ScopedUiScript()
{
    // Walks the chain from the innermost session, so destroying a session that is not innermost
    // still relinks the others.
    std::lock_guard<std::mutex> lock(state().mutex);
    // Out-of-order destruction unlinks this one and keeps the rest.
    for (ScopedUiScript** p = &state().script; *p != nullptr; p = &(*p)->m_previous) {
        if (*p == this) {
            *p = m_previous;
            break;
        }
    }
}

void ScopedUiScript::add(DialogScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back(std::move(script));
}

void ScopedUiScript::chooseFolder(std::string_view path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folderAnswers.push_back({true, utf8ToUtf16String(path)});
}

void ScopedUiScript::cancelFolder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folderAnswers.push_back({false, {}});
}

std::vector<DialogRecord> ScopedUiScript::dialogs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Answers copies, so callers can read them while dialogs still run.
    return m_dialogs;
}

std::vector<FolderPickerCall> ScopedUiScript::folderPickers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folderCalls;
}

std::string ScopedUiScript::folderTitle(size_t i) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index past the recorded pickers gives an empty text.
    return i < m_folderCalls.size() ? utf16ToUtf8(m_folderCalls[i].title) : std::string();
}

size_t ScopedUiScript::pendingScripts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scripts.size();
}

} // namespace Platform
