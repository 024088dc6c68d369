// XML access for the engine: a parsed document loaded through the file
// manager, and null-tolerant handles on its elements. The parser stays an
// implementation detail of zelkxmldata.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace Zelk {

class DataStream;

// Reads an integer the way "%d" does: leading blanks, an optional sign, then
// digits; trailing text is ignored. False (value 0) when no digit follows.
// Values beyond 32 bits saturate instead of overflowing.
bool parseLeadingInt(const char* text, int32_t& value);

// The text with every CR LF and every lone CR turned into one LF; nothing
// else changes. A null buffer gives an empty text.
std::string normaliseLineEnds(const char* bytes, size_t length);

// One element of a document, or nothing. Valid while the XmlData that holds
// the element lives and is not reloaded.
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(TiXmlElement* element) : m_element(element) {}

    bool isNull() const { return m_element == nullptr; }
    explicit operator bool() const { return m_element != nullptr; }
    TiXmlElement* getElement() const { return m_element; }

    // The element's name; "" for a null handle.
    const char* getName() const;
    // First child element with exactly this name.
    XmlNode getChild(const char* name) const;
    // First child element of any name for a null `previous`, else the
    // sibling element after `previous`.
    XmlNode nextChild(const XmlNode& previous) const;

    bool hasAttribute(const char* name) const;
    // The attribute's text inside the document, or null.
    const char* getAttribute(const char* name) const;
    // 0 when absent or not a number (see parseLeadingInt).
    int32_t getAttributeInt(const char* name) const;
    // True only for the text "true" in any letter case.
    bool getAttributeBool(const char* name) const;

private:
    TiXmlElement* m_element = nullptr;
};

class XmlData {
public:
    XmlData() = default;
    ~XmlData();
    XmlData(const XmlData&) = delete;
    XmlData& operator=(const XmlData&) = delete;

    // Through the file manager; false without a message when it cannot open.
    bool loadFile(const char* path);
    bool loadStream(DataStream* stream);
    // Replaces the document held so far. A document that fails to parse
    // stays held until the next load. Documents with more than 16384
    // element starts, or nesting more than 256 deep, are refused unparsed:
    // the parser's time grows with the square of the depth.
    bool loadBuffer(const void* bytes, size_t length);

    // The document's first element, whatever its name.
    XmlNode getRootElement() const;

private:
    TiXmlDocument* m_document = nullptr;
};

} // namespace Zelk
