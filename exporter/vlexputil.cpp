/*
 * Keeps module-wide state (the DLL handle, a flag for the one-time common-controls setup, one
 * shared string buffer) and converts text between the host's UTF-16 and 8-bit code-page text. The
 * conversions share toMultiByte/multiByteToWide's two-pass pattern: they ask for the size,
 * convert, then trim to what was written. An empty string stands for any failure. Path joining,
 * "%s" formatting and fixed-field copying build on them. ScopedTriMesh ties a mesh conversion's
 * lifetime to a scope.
 */
#include "exporter/vlexputil.h"

#include "engine/foundation/zelkpath.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace VLEXP {

namespace {

Platform::HINSTANCE g_module = nullptr;
bool g_commonControlsDone = false;
// This buffer is shared by every getResString call, so a returned pointer is only good until the
// next call.
MCHAR g_stringBuffer[512];

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string toMultiByte(std::u16string_view text, Platform::UINT codePage)
{
    // The API takes int lengths, so longer text is refused rather than truncated.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX))
        return std::string();
    const int length = static_cast<int>(text.size());
    // With an explicit length the input has no terminator, so n counts only the converted bytes.
    const int n = Platform::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr,
                                                nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    const int written = Platform::WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), n,
                                                      nullptr, nullptr);
    // A failed second pass leaves an empty string, not n zero bytes.
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

} // namespace

void attachModule(Platform::HINSTANCE instance)
{
    // The flag limits InitCommonControls to one call, while the handle is replaced on every call.
    if (!g_commonControlsDone) {
        g_commonControlsDone = true;
        Platform::InitCommonControls();
    }
    g_module = instance;
}

Platform::HINSTANCE getModuleHandle()
{
    return g_module;
}

const MCHAR* getResString(int id)
{
    if (!g_module || id < 0)
        return nullptr;
    // Copies at most 511 characters plus a terminator. It returns 0 when the entry is absent,
    // which gives null.
    const int n = Platform::LoadStringW(g_module, static_cast<Platform::UINT>(id), g_stringBuffer,
                                        static_cast<int>(std::size(g_stringBuffer)));
    return n > 0 ? g_stringBuffer : nullptr;
}

const MCHAR* getHostRootDir()
{
    MaxSDK::Interface* host = MaxSDK::GetCOREInterface();
    const MCHAR* dir = host ? host->GetDir(MaxSDK::APP_HOST_ROOT_DIR) : nullptr;
    return dir ? dir : u"";
}

std::u16string joinHostPath(std::u16string_view dir, std::u16string_view rest)
{
    std::u16string out(dir);
    // For example, "C:\a" and "b" give "C:\a\b", while "C:\a\" and "b" also give "C:\a\b".
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/')
        out += u'\\';
    out += rest;
    return out;
}

std::string joinHostPath(std::string_view dir, std::string_view rest)
{
    std::string out(dir);
    if (!out.empty() && !Zelk::endsWithSeparator(out))
        out += '\\';
    out += rest;
    return out;
}

void wideToMultiByte(std::string& out, const MCHAR* text, Platform::UINT codePage)
{
    out = text ? toMultiByte(std::u16string_view(text), codePage) : std::string();
}

void multiByteToWide(std::u16string& out, const char* text, Platform::UINT codePage)
{
    out.clear();
    // An empty input returns early, since a zero length would make the size query fail.
    if (!text || !*text)
        return;
    const size_t bytes = std::strlen(text);
    if (bytes > static_cast<size_t>(INT32_MAX))
        return;
    const int length = static_cast<int>(bytes);
    const int n = Platform::MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    if (n <= 0)
        return;
    out.assign(static_cast<size_t>(n) + 1, u'\0');
    const int written = Platform::MultiByteToWideChar(codePage, 0, text, length, out.data(), n);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
}

std::string toSystemText(const MCHAR* text)
{
    std::string out;
    wideToMultiByte(out, text, Platform::CP_ACP);
    return out;
}

std::u16string fromSystemText(const std::string& text)
{
    std::u16string out;
    multiByteToWide(out, text.c_str(), Platform::CP_ACP);
    return out;
}

std::u16string numberText(int64_t value)
{
    return Platform::utf8ToUtf16String(std::to_string(value));
}

std::u16string formatText(std::u16string_view format, std::initializer_list<std::u16string_view> args)
{
    std::u16string out;
    auto arg = args.begin();
    size_t at = 0;
    while (at < format.size()) {
        // For example, "%s of %s" with {"3", "5"} gives "3 of 5". With only {"3"}, it gives "3 of
        // %s".
        const size_t mark = format.find(u"%s", at);
        if (mark == std::u16string_view::npos || arg == args.end()) {
            out += format.substr(at);
            break;
        }
        out += format.substr(at, mark - at);
        out += *arg++;
        // Scanning resumes after the marker in `format`, so an argument containing "%s" is never
        // replaced again.
        at = mark + 2;
    }
    return out;
}

size_t copyToTextField(char* field, size_t size, std::u16string_view text)
{
    if (!field || size == 0)
        return 0;
    std::string bytes = toMultiByte(text, Platform::CP_ACP);
    // The text fits only when its bytes plus the terminator fit in `size`.
    if (bytes.size() >= size) {
        // Too long: keep whole characters only, one at a time, so no
        // double-byte character is cut in two.
        bytes.clear();
        size_t i = 0;
        while (i < text.size()) {
            // A surrogate pair is converted as one piece, so the pair maps to one character.
            const size_t n =
                isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
            const std::string piece = toMultiByte(text.substr(i, n), Platform::CP_ACP);
            // For example, with size 4, "ab" (2 bytes) is kept and a following 2-byte character
            // (total 4 > 3) stops the copy.
            if (bytes.size() + piece.size() > size - 1)
                break;
            bytes += piece;
            i += n;
        }
    }
    std::memcpy(field, bytes.data(), bytes.size());
    field[bytes.size()] = '\0';
    return bytes.size();
}

void showMessage(const MCHAR* text, const MCHAR* caption, unsigned icon)
{
    Platform::MessageBoxW(nullptr, text, caption, Platform::MB_OK | icon);
}

ScopedTriMesh::ScopedTriMesh(MaxSDK::Object* object, MaxSDK::TimeValue t) : m_object(object)
{
    if (!object || !object->CanConvertToType(MaxSDK::TRIOBJ_CLASS_ID))
        return;
    // ConvertToType may return the object itself when it already is a triangle mesh.
    m_converted = object->ConvertToType(t, MaxSDK::TRIOBJ_CLASS_ID);
    // Any result other than a TriObject leaves m_tri null, so mesh() answers null.
    m_tri = dynamic_cast<MaxSDK::TriObject*>(m_converted);
}

ScopedTriMesh::~ScopedTriMesh()
{
    // Only a newly made conversion is deleted. When the object itself came back, it belongs to the
    // scene.
    if (m_converted && m_converted != m_object)
        m_converted->DeleteThis();
}

} // namespace VLEXP
