/*
 * Implements the shared test fixtures declared in testsupport.h. LogCapture registers itself with
 * Zelk::Log for its whole life and keeps every record it is sent under one mutex. Shell work all
 * goes through runCommand: runProgram and iconvBytes build their command lines from shellQuote'd
 * words and read back what runCommand captured. runProgram also reads the stderr file the command
 * wrote. ScopedCodePage and TempDir each undo in their destructors what their constructors set up.
 */
#include "tests/support/testsupport.h"

#include "engine/foundation/zelkfilesystem.h"
#include "platform/winui/codepage.h"
#include "tests/support/childprocess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace ZelkTest {

LogCapture::LogCapture(uint32_t mask) : Zelk::LogListener(mask)
{
    Zelk::Log::addListener(this);
}

LogCapture::~LogCapture()
{
    Zelk::Log::removeListener(this);
}

void LogCapture::onLog(const char* unit, int32_t line, uint32_t level, const char* text)
{
    // Every access to m_records takes m_mutex, so records() hands back a copy taken under the lock
    // rather than a view that could change.
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null unit or text is stored as an empty string, so contains() and has() never compare
    // against a null pointer.
    m_records.push_back({unit ? unit : "", line, level, text ? text : ""});
}

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

size_t LogCapture::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

bool LogCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_records)
        if (r.text == text)
            return true;
    return false;
}

bool LogCapture::has(const std::string& unit, int32_t line, uint32_t level, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_records)
        if (r.unit == unit && r.line == line && r.level == level && r.text == text)
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

TempDir::TempDir()
{
    // mkdtemp rewrites the six trailing X characters in place, so it needs a writable
    // NUL-terminated buffer rather than the string's own storage.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelktest-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, even when a test has already
    // removed the folder.
    std::filesystem::remove_all(m_path, ec);
}

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector rather than an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

int runCommand(const std::string& command, std::string* output)
{
    // Only the command's stdout is read; its stderr goes to the test's own unless the command
    // redirects it.
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (output)
        *output = text;
    // A command ended by a signal answers -1, as a failed popen does; otherwise its exit code, so
    // "exit 100" answers 100.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ProgramRun runProgram(const std::string& dir, const std::string& program, const std::string& args,
                      const std::string& env)
{
    const std::string errFile = (std::filesystem::path(dir) / "stderr.txt").string();
    ProgramRun r;
    // `env` is spliced in unquoted just before the program, so assignments such as "LANG=C" apply
    // to this command only.
    r.status = runCommand("cd " + shellQuote(dir) + " && " + env + " " + shellQuote(program) + " " + args + " 2>" +
                              shellQuote(errFile),
                          &r.out);
    // The file is read only after the command has ended; if it was never created, err stays empty.
    const auto err = readFileBytes(errFile);
    r.err.assign(err.begin(), err.end());
    return r;
}

std::vector<uint8_t> hexBytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    // -1 means no high half is pending; a trailing odd digit is dropped, so "89 6" gives just
    // 0x89.
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

std::string joined(std::initializer_list<std::string_view> texts)
{
    std::string out;
    for (const std::string_view text : texts)
        out.append(text);
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            s += ' ';
        // High nibble first: 0x89 becomes "89", and bytes are joined by single blanks.
        s += d[bytes[i] >> 4];
        s += d[bytes[i] & 15];
    }
    return s;
}

std::string dataPath(const std::string& name)
{
    return std::string(ZELK_TEST_DATA_DIR) + "/" + name;
}

std::string iconvBytes(const std::string& utf8, const std::string& charset)
{
    std::string out;
    // printf '%s' keeps backslashes and percent signs literal and adds no newline, so only the
    // text's own bytes are converted.
    if (runCommand("printf '%s' " + shellQuote(utf8) + " | iconv -f UTF-8 -t " + shellQuote(charset), &out) != 0)
        throw std::runtime_error("iconv cannot make " + charset + " of " + utf8);
    return out;
}

ScopedCodePage::ScopedCodePage(const std::string& name)
    : m_saved(Platform::systemCodePage()), m_ok(Platform::setSystemCodePage(name))
{
}

ScopedCodePage::~ScopedCodePage()
{
    Platform::setSystemCodePage(m_saved);
}

int runInChild(const std::function<int()>& body)
{
    // Stdio buffers are flushed before fork, so the child cannot write the parent's pending output
    // a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        _exit(body());
    int status = 0;
    // A waitpid that fails or reaps another child answers -1.
    if (waitpid(child, &status, 0) != child)
        return -1;
    return exitStatus(status);
}

std::vector<std::string> folderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    // Sorted, because directory_iterator gives no defined order.
    std::sort(names.begin(), names.end());
    return names;
}

void mountDirectory(Zelk::FileManager& files, const std::string& root, const char* name, int32_t priority,
                    bool readOnly)
{
    files.addPackage(Zelk::FileManager::PKG_DIRECTORY, name, root.c_str(), priority, readOnly, nullptr, nullptr);
}

} // namespace ZelkTest
