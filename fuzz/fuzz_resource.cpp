// Reads any byte string as a resource file; when it loads, saves it again,
// and checks that loading what was saved and saving once more gives the same
// bytes (a second save is a fixed point).
#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkresource.h"
#include "fuzz/fuzzsupport.h"
#include "platform/winui/messagebox.h"

#include <cstdlib>

namespace {

std::vector<uint8_t> saveObject(Zelk::BaseObject* object)
{
    ZelkFuzz::VectorDataStream out;
    Zelk::Archive archive(&out, Zelk::Archive::SAVING);
    Zelk::ResourceFileHeader header;
    archive << header;
    archive.writeObject(object);
    return out.bytes();
}

Zelk::BaseObject* loadObject(const uint8_t* data, size_t size)
{
    Zelk::MemoryDataStream in("", const_cast<uint8_t*>(data), size, nullptr);
    return Zelk::readResourceFile(in, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Severe messages would print a message box per input.
    Platform::setMessageBoxHandler([](const Platform::MessageBoxCall&) { return Platform::IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Zelk::BaseObject* object = loadObject(data, size);
    if (!object)
        return 0;
    std::vector<uint8_t> first = saveObject(object);
    object->release();

    Zelk::BaseObject* again = loadObject(first.data(), first.size());
    if (!again)
        std::abort();  // what was saved must load
    std::vector<uint8_t> second = saveObject(again);
    again->release();
    if (second != first)
        std::abort();
    return 0;
}
