/*
 * Says the file layer's log lines on stderr, once each. The lines come from this program's engine
 * log through onLog, and from the plug-in through note. A set under a mutex keeps a line said by
 * both from being said twice.
 */
#include "tools/exporthost/savenotes.h"

#include "tools/exporthost/messages.h"
#include "tools/exporthost/paths.h"

namespace VellExport {

SaveNotes::SaveNotes() : LogListener(Zelk::LOG_WARNING | Zelk::LOG_ERROR)
{
    Zelk::Log::addListener(this);
}

SaveNotes::~SaveNotes()
{
    Zelk::Log::removeListener(this);
}

void SaveNotes::onLog(const char* unit, int32_t line, uint32_t, const char* text)
{
    // `unit == UNIT` compares text, not pointers, since UNIT is a string_view; the engine's bytes
    // are in the system code page, so they become UTF-8 first.
    if (unit && text && unit == UNIT && line == Zelk::FILEPKG_LINE_WRITTEN_IN_PLACE)
        note(fromSystemText(text));
}

void SaveNotes::note(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The set and the write share the lock, so two threads noting one line say it once, and their
    // lines do not interleave.
    if (m_said.insert(text).second)
        say(text);
}

} // namespace VellExport
