#include "engine/foundation/zelkexception.h"

#include "engine/foundation/zelklog.h"

namespace Zelk {

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkexception";
constexpr int32_t LINE_EXCEPTION = 59;

} // namespace

Exception::Exception(int32_t number, std::string description, std::string source,
                     std::string typeName, std::string file, int32_t line)
    : m_line(line),
      m_number(number),
      m_typeName(std::move(typeName)),
      m_description(std::move(description)),
      m_source(std::move(source)),
      m_file(std::move(file))
{
    // The text is an argument, so a per cent sign in it prints as itself.
    ZELK_LOG(LOG_UNIT, LINE_EXCEPTION, LOG_SEVERE, "%s", getFullDescription().c_str());
}

Exception::Exception(const Exception& other)
    : std::exception(other),
      m_line(other.m_line),
      m_number(other.m_number),
      m_typeName(other.m_typeName),
      m_description(other.m_description),
      m_source(other.m_source),
      m_file(other.m_file)
{
}

const char* Exception::what() const noexcept
{
    return getFullDescription().c_str();
}

const std::string& Exception::getFullDescription() const
{
    if (m_fullDesc.empty()) {
        std::string d = "ZELK EXCEPTION(" + std::to_string(m_number) + ":" + m_typeName +
                        "): " + m_description + " in " + m_source;
        if (m_line > 0)
            d += " at " + m_file + " (line " + std::to_string(m_line) + ")";
        m_fullDesc = std::move(d);
    }
    return m_fullDesc;
}

} // namespace Zelk
