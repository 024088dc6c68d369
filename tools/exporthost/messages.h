// The lines vell-export writes on stderr, each "vell-export: " and its text.
//
// A line is written and flushed whole, so a caller may rely on it standing
// before whatever comes next from this process (a progress line, the
// signal handler's line). No control byte of a scene's names or of the
// exporter's messages reaches the terminal through say: each is escaped
// (Platform::escapeControls). Neither ends a progress line drawn in place:
// a caller that may have one open ends it first (ConsoleInterface::endLine).
#pragma once

#include <string>

namespace VellExport {

// Escapes `text` and says it.
void say(const std::string& text);

// Says text already made harmless (by escapeControls or boxLines) as it is.
void sayShown(const std::string& shown);

// A message box's text as it is shown: its line breaks (LF, and CR LF as
// one) end lines, those after the first indented under it, so a reader
// sees which box they belong to; a break at its end gives no empty line.
// Every other control byte is escaped.
std::string boxLines(const std::string& text);

} // namespace VellExport
