// Paths and text as vell-export meets them: UTF-8 from the scene file and
// the command line, in which '\' and '/' both separate (the host's way);
// bytes of the system code page, by which the exporter's engine names its
// files and writes its log lines; and paths of this system.
//
// Nothing here touches the disk: paths are made, not looked up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace VellExport {

// The folder the program was started in and the scene's folder, both
// absolute. The export runs in the scene's folder; what the command line
// names and what is shown is relative to the start.
struct Folders {
    std::filesystem::path start;
    std::filesystem::path scene;
};

// `utf8` in the system code page; false when the code page lacks one of
// its characters (which would send a name to another file).
bool toSystemBytes(const std::string& utf8, std::string& bytes);

// A path written the host's way ('\' or '/'), relative to the scene's folder.
// It is UTF-8, where every 0x5C byte is a backslash (not text of the system
// code page, which the stand-in's 8-bit paths are).
std::filesystem::path localPath(const std::string& hostPath);

// A path as the exporter's engine names its file: the text in the system
// code page, whose bytes are the name on disk ('\' separates only where it
// is a character of its own). Text the code page cannot hold stays as
// given (localPath): it is refused before anything is written.
std::filesystem::path systemPath(const std::string& hostPath);

// Text of the system code page (an engine's log line) as UTF-8; text the
// code page cannot read at all stays as it is.
std::string fromSystemText(std::string_view bytes);

// Such a path is another machine's: here it would make a relative folder
// named "C:".
bool hasDriveLetter(const std::string& path);

// A byte below 0x20, or DEL.
bool hasControlCharacter(const std::string& text);

// A path given on the command line (relative to the start, or absolute),
// for use from the scene's folder: relative to it where it can be, without
// a trailing separator.
std::string fromCommandLine(const std::string& path, const std::filesystem::path& startDir,
                            const std::filesystem::path& sceneDir);

} // namespace VellExport
