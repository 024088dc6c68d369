// Reads any byte string as an image file through the texture loader. The
// first byte picks the file name's extension (.png, .pvr, .ktx, .gif: the
// name decides only when the bytes do not) and the load flags; the rest is
// the file. A device that samples no compressed format makes every
// compressed level go through the software decoders, and a GIF texture is
// stepped through a few frames of the engine clock.
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkthread.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelktexturegif.h"
#include "fuzz/fuzzsupport.h"
#include "tests/support/fakebackend.h"

#include <vector>

namespace {

ZelkTest::FakeBackend* g_backend = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_backend = new ZelkTest::FakeBackend();
    g_backend->setSupportedFormats({Zelk::PF_A8R8G8B8, Zelk::PF_R8G8B8});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;
    static const char* const kNames[] = {"fuzz.png", "fuzz.pvr", "fuzz.ktx", "fuzz.gif"};
    const char* name = kNames[selector & 3];
    uint32_t flags = (selector >> 5) & 7; // mip levels asked for: 0 (all) to 7
    if (selector & 0x04)
        flags |= Zelk::TEXLOAD_PREMULTIPLY_ALPHA;
    if (selector & 0x08)
        flags |= Zelk::TEXLOAD_CONVERT_16BIT;
    if (selector & 0x10)
        flags |= Zelk::TEXLOAD_DEFER_MIPMAPS;

    std::vector<uint8_t> bytes(file, file + fileSize);
    Zelk::MemoryDataStream in("", bytes.data(), bytes.size(), nullptr);
    const bool gif = (selector & 3) == 3;
    Zelk::TextureData* texture = gif ? new Zelk::TextureDataGif() : new Zelk::TextureData();
    if (texture->load(name, flags, &in)) {
        Zelk::ScopedTestClock clock(0);
        for (uint32_t ms : {0u, 70u, 160u, 990u}) {
            clock.set(ms);
            texture->update();
        }
        texture->getHardware();
    }
    texture->release();
    return 0;
}
