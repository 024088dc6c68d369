// Reads any byte string as a resource file; when it loads, saves it again,
// and checks that loading what was saved and saving once more gives the same
// bytes (a second save is a fixed point).
#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkresource.h"
#include "platform/winui/messagebox.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<uint8_t> saveObject(Zelk::BaseObject* object)
{
    Zelk::GrowableMemoryStream out;
    if (!Zelk::writeResourceFile(out, object))
        std::abort(); // memory takes every byte
    return out.take();
}

Zelk::RefPtr<Zelk::BaseObject> loadObject(const uint8_t* data, size_t size)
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
    Zelk::RefPtr<Zelk::BaseObject> object = loadObject(data, size);
    if (!object)
        return 0;
    const std::vector<uint8_t> first = saveObject(object.get());
    object.reset();

    Zelk::RefPtr<Zelk::BaseObject> again = loadObject(first.data(), first.size());
    if (!again)
        std::abort(); // what was saved must load
    if (saveObject(again.get()) != first)
        std::abort();
    return 0;
}
