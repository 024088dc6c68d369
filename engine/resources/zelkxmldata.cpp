#include "engine/resources/zelkxmldata.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelklog.h"

// Every unit that sees the parser's classes must agree on this.
#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <strings.h>

namespace Zelk {

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkxmldata";
constexpr int32_t LINE_LOAD_STREAM = 236;
constexpr int32_t LINE_PARSE = 225;

// The parser recurses once per element level, walks up to the document from
// every element it reads (time grows with the square of the depth) and frees
// a tree recursively. So: a document with more element starts than a
// template file could need is refused outright, which bounds the time; one
// that plainly nests deeper than any template file does is refused before
// the parse; the parse runs on a thread whose stack fits one level per
// element start; and the tree is taken down leaf by leaf.
constexpr size_t MAX_ELEMENT_STARTS = 16384;
constexpr size_t MAX_NESTING = 256;
constexpr size_t PARSE_STACK_BASE = 1u << 20;
constexpr size_t PARSE_STACK_PER_LEVEL = 2048;

// The parser can step up to three bytes past a truncated UTF-8 sequence at
// the end of the text; zeros after it keep those reads inside the buffer.
constexpr size_t PARSE_PADDING = 4;

const char* const kTooManyElements = "Error document has too many elements.";
const char* const kTooDeep = "Error document nests too deeply.";
const char* const kNoParser = "Error cannot start the parse.";

bool isNameStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 127 || std::isalpha(u) || c == '_';
}

// Every '<' that the parser could take for the start of an element.
size_t countElementStarts(const std::string& text)
{
    size_t n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '<' && isNameStart(text[i + 1]))
            ++n;
    }
    return n;
}

size_t skipPast(const std::string& text, size_t from, const char* end)
{
    const size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
}

// Nesting of start and end tags, with comments, CDATA, declarations and
// quoted attribute values passed over. The element-start limit, not this
// estimate, is what bounds a document built to mislead it.
size_t estimateNesting(const std::string& text)
{
    size_t depth = 0, deepest = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (text[i] != '<') {
            ++i;
        } else if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast(text, i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(text, i + 9, "]]>");
        } else if (i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '?' || text[i + 1] == '!')) {
            if (text[i + 1] == '/' && depth > 0)
                --depth;
            i = skipPast(text, i + 1, ">");
        } else if (i + 1 < n && isNameStart(text[i + 1])) {
            size_t j = i + 1;
            char quote = 0;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (!(j < n && text[j - 1] == '/'))
                deepest = std::max(deepest, ++depth);
            i = j + 1;
        } else {
            ++i;
        }
    }
    return deepest;
}

struct ParseJob {
    TiXmlDocument* document;
    const char* text;
};

void* runParse(void* arg)
{
    auto* job = static_cast<ParseJob*>(arg);
    job->document->Parse(job->text, nullptr, TIXML_ENCODING_UNKNOWN);
    return nullptr;
}

// False when no thread with a stack that large can be made.
bool parseOnOwnStack(TiXmlDocument* document, const std::string& text, size_t levels)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    ParseJob job{document, text.c_str()};
    pthread_t thread;
    bool ok = pthread_attr_setstacksize(&attr, PARSE_STACK_BASE + levels * PARSE_STACK_PER_LEVEL) == 0 &&
              pthread_create(&thread, &attr, runParse, &job) == 0;
    pthread_attr_destroy(&attr);
    if (ok)
        ok = pthread_join(thread, nullptr) == 0;
    return ok;
}

void destroyDocument(TiXmlDocument* document)
{
    if (!document)
        return;
    TiXmlNode* node = document;
    while (node) {
        if (TiXmlNode* child = node->LastChild()) {
            node = child;
            continue;
        }
        TiXmlNode* parent = node->Parent();
        if (!parent)
            break;
        parent->RemoveChild(node);
        node = parent;
    }
    delete document;
}

// The parse of a buffer that need not end in a zero byte, with its line ends
// made single LFs first. Empty text reaches the parser too, which reports it.
bool loadDocumentFromMemory(TiXmlDocument* document, const char* bytes, size_t length, const char** error)
{
    std::string text = normaliseLineEnds(bytes, length);
    const size_t starts = countElementStarts(text);
    if (starts > MAX_ELEMENT_STARTS) {
        *error = kTooManyElements;
        return false;
    }
    if (estimateNesting(text) > MAX_NESTING) {
        *error = kTooDeep;
        return false;
    }
    text.append(PARSE_PADDING, '\0');
    if (!parseOnOwnStack(document, text, starts)) {
        *error = kNoParser;
        return false;
    }
    if (document->Error()) {
        *error = document->ErrorDesc();
        return false;
    }
    return true;
}

} // namespace

bool parseLeadingInt(const char* text, int32_t& value)
{
    value = 0;
    if (!text)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    int64_t magnitude = 0;
    const int64_t limit = negative ? -int64_t(INT32_MIN) : INT32_MAX;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min<int64_t>(magnitude * 10 + (*p - '0'), limit);
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

std::string normaliseLineEnds(const char* bytes, size_t length)
{
    std::string text;
    if (!bytes)
        return text;
    text.reserve(length);
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != '\r')
            continue;
        text.append(bytes + runStart, i - runStart);
        text.push_back('\n');
        if (i + 1 < length && bytes[i + 1] == '\n')
            ++i;
        runStart = i + 1;
    }
    text.append(bytes + runStart, length - runStart);
    return text;
}

// --- XmlNode ---

const char* XmlNode::getName() const
{
    return m_element ? m_element->Value() : "";
}

XmlNode XmlNode::getChild(const char* name) const
{
    if (!m_element || !name)
        return XmlNode();
    return XmlNode(m_element->FirstChildElement(name));
}

XmlNode XmlNode::nextChild(const XmlNode& previous) const
{
    if (!m_element)
        return XmlNode();
    if (previous.isNull())
        return XmlNode(m_element->FirstChildElement());
    return XmlNode(previous.m_element->NextSiblingElement());
}

bool XmlNode::hasAttribute(const char* name) const
{
    return getAttribute(name) != nullptr;
}

const char* XmlNode::getAttribute(const char* name) const
{
    if (!m_element || !name)
        return nullptr;
    return m_element->Attribute(name);
}

int32_t XmlNode::getAttributeInt(const char* name) const
{
    int32_t value = 0;
    parseLeadingInt(getAttribute(name), value);
    return value;
}

bool XmlNode::getAttributeBool(const char* name) const
{
    const char* text = getAttribute(name);
    return text && strcasecmp(text, "true") == 0;
}

// --- XmlData ---

XmlData::~XmlData()
{
    destroyDocument(m_document);
}

bool XmlData::loadFile(const char* path)
{
    FileManager* files = FileManager::getInstance();
    DataStream* stream = files && path ? files->openFile(path, true) : nullptr;
    if (!stream)
        return false;
    const bool ok = loadStream(stream);
    delete stream;
    return ok;
}

bool XmlData::loadStream(DataStream* stream)
{
    const uint8_t* bytes = stream ? stream->getPtr() : nullptr;
    const size_t length = bytes ? static_cast<size_t>(stream->size()) : 0;
    if (loadBuffer(bytes, length))
        return true;
    ZELK_LOG(LOG_UNIT, LINE_LOAD_STREAM, LOG_ERROR, "loadStream(): cannot load buffer: pstream = %" PRIuPTR,
             reinterpret_cast<uintptr_t>(stream));
    return false;
}

bool XmlData::loadBuffer(const void* bytes, size_t length)
{
    destroyDocument(m_document);
    m_document = new TiXmlDocument();
    const char* error = "";
    if (loadDocumentFromMemory(m_document, static_cast<const char*>(bytes), bytes ? length : 0, &error))
        return true;
    ZELK_LOG(LOG_UNIT, LINE_PARSE, LOG_SEVERE, "failed to load xml:%s", error);
    return false;
}

XmlNode XmlData::getRootElement() const
{
    return XmlNode(m_document ? m_document->FirstChildElement() : nullptr);
}

} // namespace Zelk
