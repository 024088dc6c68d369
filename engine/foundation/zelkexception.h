// The engine's exception. Making one logs its full description as severe.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Zelk {

class Exception : public std::exception {
public:
    // Building one logs its full description at severe level at once, so each construction,
    // including through a derived class, writes one log line.
    Exception(int32_t number, std::string description, std::string source, std::string typeName,
              std::string file, int32_t line);
    // Copies every field except the cached description, which the copy rebuilds on first request.
    // Copying does not log.
    Exception(const Exception& other);
    Exception& operator=(const Exception&) = delete;
    ~Exception() override = default;

    // Points into the cached description, so it stays valid while this object lives.
    const char* what() const noexcept override;
    virtual const std::string& getFullDescription() const;
    virtual int32_t getNumber() const { return m_number; }
    virtual const std::string& getSource() const { return m_source; }
    virtual const std::string& getFile() const { return m_file; }
    virtual int32_t getLine() const { return m_line; }
    virtual const std::string& getDescription() const { return m_description; }
    const std::string& getTypeName() const { return m_typeName; }

private:
    int32_t m_line;
    int32_t m_number;
    std::string m_typeName;
    std::string m_description;
    std::string m_source;
    std::string m_file;
    // Built on the first getFullDescription call and then reused; mutable so const callers can
    // fill it.
    mutable std::string m_fullDesc;
};

class InvalidParametersException : public Exception {
public:
    InvalidParametersException(std::string description, std::string source, std::string file,
                               int32_t line)
        : Exception(2, std::move(description), std::move(source), "InvalidParametersException",
                    std::move(file), line)
    {
    }
};

} // namespace Zelk
