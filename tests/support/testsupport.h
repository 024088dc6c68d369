// Fixtures shared by the tests of every layer.
#pragma once

#include "engine/foundation/zelklog.h"

namespace Zelk {
class FileManager;
}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ZelkTest {

struct LogRecord {
    std::string unit;
    int32_t line;
    uint32_t level;
    std::string text;
};

// Records every message of the given levels while it lives.
class LogCapture : public Zelk::LogListener {
public:
    explicit LogCapture(uint32_t mask = Zelk::LOG_WARNING | Zelk::LOG_ERROR | Zelk::LOG_SEVERE);
    ~LogCapture() override;
    void onLog(const char* unit, int32_t line, uint32_t level, const char* text) override;

    std::vector<LogRecord> records() const;
    size_t count() const;
    // True when some message's text equals `text`.
    bool contains(const std::string& text) const;
    // True when some message was logged at (unit, line, level) with `text`.
    bool has(const std::string& unit, int32_t line, uint32_t level, const std::string& text) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFileText(const std::string& path, const std::string& text);
// Runs a shell command; returns its exit status. Its stdout goes to `output` when given.
int runCommand(const std::string& command, std::string* output = nullptr);
// `s` as one word of a shell command.
std::string shellQuote(const std::string& s);
// What a program run by runProgram gave.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};
// Runs `program` (a path, quoted here) with `args` (already quoted as needed)
// in the folder `dir`, after the environment assignments in `env`; its
// stderr goes through `dir`/stderr.txt.
ProgramRun runProgram(const std::string& dir, const std::string& program, const std::string& args,
                      const std::string& env = "");
// Bytes from a hex text such as "89 67 45 23"; blanks are ignored.
std::vector<uint8_t> hexBytes(const std::string& hex);
std::string toHex(const std::vector<uint8_t>& bytes);
// The texts one after another. Appended: gcc 12 from -O2 on takes the
// insert behind "text" + std::string for an overlapping copy (-Wrestrict).
std::string joined(std::initializer_list<std::string_view> texts);
// Path of a checked-in test input under tests/data.
std::string dataPath(const std::string& name);

// The bytes the iconv tool makes of UTF-8 text in `charset`.
std::string iconvBytes(const std::string& utf8, const std::string& charset);

// The system code page of the Windows stand-in set to `name` while it lives
// (ok() false, and nothing changed, for a name iconv does not know).
class ScopedCodePage {
public:
    explicit ScopedCodePage(const std::string& name);
    ~ScopedCodePage();
    ScopedCodePage(const ScopedCodePage&) = delete;
    ScopedCodePage& operator=(const ScopedCodePage&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok;
};

// Runs `body` in a forked child that ends with what it returns as its exit
// status; answers that status, or 128 + the number of the signal that ended
// the child. The child leaves by _exit: nothing of the test process's own
// is torn down twice.
int runInChild(const std::function<int()>& body);
// The names in a folder, its subfolders' included but not their contents,
// sorted.
std::vector<std::string> folderEntries(const std::string& dir);

// Mounts a directory package on `files`. The defaults are the engine's own
// "res": an empty root, so every path opens as given, priority 1, writable.
void mountDirectory(Zelk::FileManager& files, const std::string& root = "", const char* name = "res",
                    int32_t priority = 1, bool readOnly = false);

} // namespace ZelkTest
