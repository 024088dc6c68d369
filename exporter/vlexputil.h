// Small helpers the whole exporter shares: the module handle, string-table
// lookup, the host directory and the conversions between the host's wide
// text and the engine's 8-bit text in the system code page.
#pragma once

#include "platform/maxsdk/sdk.h"
#include "platform/winui/winui.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace VLEXP {

using MaxSDK::MCHAR;

// What the DLL entry does on load: keeps the module handle (source of the
// string table and the options dialog) and, on the first call only,
// initialises the common controls.
void attachModule(Platform::HINSTANCE instance);
// Null until attachModule.
Platform::HINSTANCE getModuleHandle();

// String-table entry `id` in one shared buffer of 512 characters (each call
// overwrites the previous text); null without a module or for an absent entry.
const MCHAR* getResString(int id);

// The host directory of id 20; "" when no host interface is set.
const MCHAR* getHostRootDir();

// `dir` and `rest` with one separator between them, added only where `dir`
// has none at its end; an empty `dir` gives `rest` unchanged. The 8-bit form
// takes text in the system code page, where the second byte of a double-byte
// character is no separator.
std::u16string joinHostPath(std::u16string_view dir, std::u16string_view rest);
std::string joinHostPath(std::string_view dir, std::string_view rest);

// Wide text to 8-bit text in `codePage` (0: the system code page); null or
// empty text gives "".
void wideToMultiByte(std::string& out, const MCHAR* text, Platform::UINT codePage);
// 8-bit text in `codePage` to wide text; null or empty text gives "".
void multiByteToWide(std::u16string& out, const char* text, Platform::UINT codePage);

// The same conversions with the system code page, answering the text.
std::string toSystemText(const MCHAR* text);
std::u16string fromSystemText(const std::string& text);

// A whole number as the message boxes show it.
std::u16string numberText(int64_t value);

// `format` with each "%s" in turn replaced by the next of `args` (a "%s"
// without an argument left to it stays); the message boxes' texts.
std::u16string formatText(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// Copies `text`, converted to the system code page, into a fixed field of
// `size` bytes: at most size - 1 bytes and a terminator, cut between whole
// characters. Returns the bytes written before the terminator.
size_t copyToTextField(char* field, size_t size, std::u16string_view text);

// The exporter's message box: no owner window, an OK button and `icon`
// (Platform::MB_ICONWARNING, ...). Null texts show as empty.
void showMessage(const MCHAR* text, const MCHAR* caption, unsigned icon = 0);

// The triangle mesh of a host object, converted at tick `t` while it lives.
// A conversion that made a new object (not `object` itself) is deleted when
// this goes; one the scene owns is left alone. mesh() is null when the object
// is null, does not convert to a triangle mesh or the conversion gives
// nothing usable.
class ScopedTriMesh {
public:
    ScopedTriMesh(MaxSDK::Object* object, MaxSDK::TimeValue t);
    ~ScopedTriMesh();
    ScopedTriMesh(const ScopedTriMesh&) = delete;
    ScopedTriMesh& operator=(const ScopedTriMesh&) = delete;
    MaxSDK::Mesh* mesh() const { return m_tri ? &m_tri->GetMesh() : nullptr; }

private:
    MaxSDK::Object* m_object;
    MaxSDK::Object* m_converted = nullptr;
    MaxSDK::TriObject* m_tri = nullptr;
};

} // namespace VLEXP
