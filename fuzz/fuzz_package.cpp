// Reads any byte string as a package file and as a zip archive; whatever
// opens has every entry opened and read whole, by number and by name, with
// an asset key set so scrambled entries are decoded too.
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkpackagefile.h"
#include "engine/foundation/zelkpackagezipfile.h"
#include "fuzz/fuzzsupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using ZelkFuzz::check;

std::string g_path;

// Reads a stream three ways: in chunks to its end, as a whole, and again
// after a seek back; the whole must match what the chunks gave.
void drain(Zelk::DataStream* raw)
{
    std::unique_ptr<Zelk::DataStream> stream(raw);
    if (!stream)
        return;
    std::vector<uint8_t> chunks;
    uint8_t buffer[4096];
    for (size_t n; (n = stream->read(buffer, sizeof buffer)) > 0;)
        chunks.insert(chunks.end(), buffer, buffer + n);
    check(chunks.size() <= stream->size());
    const uint8_t* whole = stream->getPtr();
    check(!whole || chunks.size() != stream->size() || std::equal(chunks.begin(), chunks.end(), whole));
    stream->seek(0);
    (void)stream->read(buffer, 16);
}

bool writeInput(const uint8_t* data, size_t size)
{
    const int fd = open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A key of the fuzzer's own, made at run time.
    uint8_t key[Zelk::ZipFilePkg::ASSET_KEY_SIZE];
    Zelk::md5Digest("fuzz_package", 12, key);
    Zelk::ZipFilePkg::setAssetKey(key);
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_path = std::string(dir) + "/fuzz_package." + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!writeInput(data, size))
        return 0;
    {
        Zelk::FilePackage package;
        if (package.load(g_path.c_str(), true)) {
            const int32_t count = static_cast<int32_t>(package.getEntries().size());
            for (int32_t i = -1; i <= count; ++i)
                drain(package.openFile(i));
            drain(package.openFile("models/a.zmod", true));
        }
    }
    {
        Zelk::ZipFilePkg zip;
        if (zip.openZip(g_path.c_str(), true, "")) {
            std::vector<std::string> names;
            zip.getIndex().forEach([&](const auto& e) { names.push_back(e.key.str()); });
            for (const std::string& name : names)
                drain(zip.openFile(name.c_str(), true));
        }
    }
    unlink(g_path.c_str());
    return 0;
}
