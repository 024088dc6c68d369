// What the engines log of how they save a file, said on stderr once for
// each line.
//
// Both this program's engine and the plug-in's save the settings file and
// name it alike, so a line is said once whoever logs it. Only the lines of
// the engines' file layer are said (their unit UNIT: a save written in
// place, not atomically, the line FILEPKG_LINE_WRITTEN_IN_PLACE of this
// program's engine); the engines' other lines stay in the host's log:
// what went wrong comes in the plug-in's message boxes. The notes hear the
// warnings and errors of this program's engine log from construction to
// destruction; the plug-in's lines come through note (ConsoleInterface).
#pragma once

#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelklog.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace VellExport {

class SaveNotes : public Zelk::LogListener {
public:
    static constexpr std::string_view UNIT = Zelk::FILEPKG_LOG_UNIT;

    SaveNotes();
    ~SaveNotes() override;
    SaveNotes(const SaveNotes&) = delete;
    SaveNotes& operator=(const SaveNotes&) = delete;

    // This program's engine, whose paths are in the system code page.
    void onLog(const char* unit, int32_t line, uint32_t, const char* text) override;

    // A line of the file layer (UTF-8), said unless it was before. From any
    // thread.
    void note(const std::string& text);

private:
    std::mutex m_mutex;
    std::set<std::string> m_said;
};

} // namespace VellExport
