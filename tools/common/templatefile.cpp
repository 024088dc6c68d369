#include "tools/common/templatefile.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "platform/winui/fileops.h"
#include "platform/winui/messagebox.h"

#include <cstring>
#include <memory>
#include <string_view>

namespace ZelkTools {

namespace {

// The first line the engine logs while the templates load: the parser's;
// the ones after only pass it on.
class FirstLogLine : public Zelk::LogListener {
public:
    FirstLogLine() : LogListener(Zelk::LOG_WARNING | Zelk::LOG_ERROR | Zelk::LOG_SEVERE) { Zelk::Log::addListener(this); }
    ~FirstLogLine() override { Zelk::Log::removeListener(this); }
    FirstLogLine(const FirstLogLine&) = delete;
    FirstLogLine& operator=(const FirstLogLine&) = delete;
    void onLog(const char*, int32_t, uint32_t, const char* text) override
    {
        if (!m_seen && text)
            m_text = text;
        m_seen = true;
    }
    std::string m_text;
    bool m_seen = false;
};

// An XML document starts with '<', after a byte-order mark and blanks.
bool startsAsXml(Zelk::DataStream& stream)
{
    char head[256];
    const size_t got = stream.read(head, sizeof head);
    std::string_view text(head, got);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    // All blanks so far: a file that long is taken for XML, and its parser speaks.
    return first == std::string_view::npos ? got == sizeof head : text[first] == '<';
}

} // namespace

TemplateFileLoad loadTemplateFile(Zelk::MaterialManager& manager, const std::string& path)
{
    TemplateFileLoad result;
    Zelk::FileManager files;
    files.addPackage(Zelk::FileManager::PKG_DIRECTORY, "res", "", 1, true, nullptr, nullptr);
    // The manager answers the same for a file it cannot open and one that
    // does not parse.
    bool xml = false;
    if (std::unique_ptr<Zelk::DataStream> stream{files.openFile(path.c_str(), true)}) {
        xml = startsAsXml(*stream);
    } else {
        result.failure = TemplateFileLoad::CANNOT_OPEN;
        result.refusal = Platform::whyNotReadable(Platform::toLocalPath(std::string_view(path)).c_str());
        return result;
    }
    FirstLogLine log;
    const Platform::MessageBoxHandler shown =
        Platform::setMessageBoxHandler([](const Platform::MessageBoxCall&) { return Platform::IDOK; });
    const bool loaded = manager.loadTemplates(path.c_str());
    Platform::setMessageBoxHandler(shown);
    if (!loaded) {
        result.failure = xml ? TemplateFileLoad::DOES_NOT_LOAD : TemplateFileLoad::NOT_XML;
        result.parserMessage = log.m_text;
    }
    return result;
}

} // namespace ZelkTools
