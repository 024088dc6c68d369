/*
 * Draws the exporter's progress on stderr after forwarding nothing but each progress call to the
 * scene, and hands the plug-in's file-layer log lines to the save notes. One mutex, m_line, guards
 * the drawn line; the Held helpers expect it held. ProgressEnd only marks the bar ended: its line
 * stays open until finishProgress.
 */
#include "tools/exporthost/consoleinterface.h"

#include "platform/winui/messagebox.h"
#include "platform/winui/textescape.h"
#include "tools/exporthost/savesignals.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace VellExport {

using namespace MaxSDK;

ConsoleInterface::ConsoleInterface(MemScene& scene, bool quiet, SaveNotes& notes)
    : m_scene(scene), m_quiet(quiet), m_tty(isatty(2) == 1), m_notes(notes)
{
}

BOOL ConsoleInterface::ProgressStart(const MCHAR* title, BOOL dispBar, LPTHREAD_START_ROUTINE fn, void* arg)
{
    m_title = title ? Platform::escapeControls(Platform::utf16ToUtf8(title)) : std::string();
    // -1 means nothing is drawn yet, so the next showHeld prints even when stderr is not a
    // terminal.
    m_shown = -1;
    m_ended = false;
    show(0);
    return m_scene.ProgressStart(title, dispBar, fn, arg);
}

void ConsoleInterface::ProgressUpdate(int percent, BOOL showPercent, const MCHAR* title)
{
    if (title) {
        const std::string t = Platform::escapeControls(Platform::utf16ToUtf8(title));
        if (t != m_title) {
            m_title = t;
            // A new title is drawn at once, whatever tenth the bar is in.
            m_shown = -1;
        }
    }
    show(percent);
    m_scene.ProgressUpdate(percent, showPercent, title);
}

void ConsoleInterface::ProgressEnd()
{
    {
        std::lock_guard<std::mutex> lock(m_line);
        m_ended = true;
    }
    m_scene.ProgressEnd();
}

void ConsoleInterface::LogLine(const MCHAR* source, const MCHAR* text)
{
    if (!source || !text || Platform::utf16ToUtf8(source) != SaveNotes::UNIT)
        return;
    std::lock_guard<std::mutex> lock(m_line);
    // An open progress line ends before the note is taken.
    endLineHeld();
    m_notes.note(Platform::utf16ToUtf8(text));
}

void ConsoleInterface::endLine()
{
    std::lock_guard<std::mutex> lock(m_line);
    endLineHeld();
}

void ConsoleInterface::finishProgress(bool exported)
{
    std::lock_guard<std::mutex> lock(m_line);
    // Only a bar the exporter ended and last drawn below 100 is raised: last shown 90 with a
    // success answer shows 100; with a failure it stays at 90.
    if (exported && m_ended && m_shown >= 0 && m_shown < 100)
        showHeld(100);
    endLineHeld();
}

void ConsoleInterface::endLineHeld()
{
    if (m_open)
        std::fputc('\n', stderr);
    m_open = false;
    SaveSignalGuard::setLineOpen(false);
}

void ConsoleInterface::show(int percent)
{
    std::lock_guard<std::mutex> lock(m_line);
    showHeld(percent);
}

void ConsoleInterface::showHeld(int percent)
{
    if (m_quiet)
        return;
    percent = std::clamp(percent, 0, 100);
    if (m_tty) {
        // \r returns to the line's start and \033[K clears it, so the bar is redrawn in place.
        std::fprintf(stderr, "\r\033[K%s %3d%%", m_title.c_str(), percent);
        m_open = true;
        SaveSignalGuard::setLineOpen(true);
    } else if (m_shown < 0 || percent / 10 != m_shown / 10) {
        // Not a terminal: a line per tenth, so a log stays short.
        std::fprintf(stderr, "%s %3d%%\n", m_title.c_str(), percent);
    }
    // The last percent is kept even when nothing was printed: with 37 shown, 39 prints no line and
    // 40 does.
    m_shown = percent;
    std::fflush(stderr);
}

} // namespace VellExport
