// Saves into one file from several threads at once, and paths walked in a
// double-byte code page meanwhile.
#include "engine/foundation/process/zelktemporarylist.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkpath.h"
#include "engine/foundation/zelksavestream.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk;

// Four threads each save 25 times into the same path, each with bytes of its own. The test passes
// only if every save reports success and the file ends equal to one thread's bytes in full.
TEST(AtomicFileDataStreamThreads, SavesIntoOneFileNeverMix)
{
    ZelkTest::TempDir dir;
    const std::string path = dir.file("set.zmod");
    constexpr int THREADS = 4;
    constexpr int SAVES = 25;
    std::vector<std::vector<uint8_t>> contents;
    for (int t = 0; t < THREADS; ++t)
        contents.emplace_back(20000 + t * 3000, static_cast<uint8_t>('a' + t));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied so each thread keeps its own index; the rest is shared by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < SAVES; ++i) {
                const std::vector<uint8_t>& bytes = contents[t];
                if (!writeWholeFile(path.c_str(), {{bytes.data(), bytes.size()}}))
                    ++failed;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    const std::vector<uint8_t> now = ZelkTest::readFileBytes(path);
    // A torn or interleaved save matches none of the four contents, so whole stays false.
    bool whole = false;
    for (const std::vector<uint8_t>& bytes : contents)
        whole = whole || now == bytes;
    EXPECT_TRUE(whole) << now.size() << " bytes";
    // None of the 100 saves leaves a hidden temporary file beside set.zmod.
    EXPECT_EQ(ZelkTest::folderEntries(dir.str()), std::vector<std::string>{"set.zmod"});
}

// Threads holding more saves open at once than the table lists: every save
// lands, and every slot is free again once they are closed.
TEST(AtomicFileDataStreamThreads, SavesListedFromManyThreadsAllLandAndFreeTheTable)
{
    ZelkTest::TempDir dir;
    constexpr int THREADS = 4;
    // Four threads each hold half the table open, twice TEMPORARY_FILES_LISTED in all, so some
    // saves are made with the table full.
    constexpr size_t OPEN = TEMPORARY_FILES_LISTED / 2;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                std::vector<std::unique_ptr<AtomicFileDataStream>> streams;
                for (size_t i = 0; i < OPEN; ++i) {
                    // Each name is unique per thread and index, so the folder count below is
                    // exact.
                    const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".zmod";
                    streams.push_back(std::make_unique<AtomicFileDataStream>(dir.file(name)));
                    if (streams.back()->write(name.data(), name.size()) != name.size())
                        ++failed;
                }
                for (auto& stream : streams)
                    if (!stream->closeChecked())
                        ++failed;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(ZelkTest::folderEntries(dir.str()).size(), THREADS * OPEN);
    // After every close nothing is listed any more.
    EXPECT_EQ(removeTemporaryFilesInProgress(), 0u);
    std::vector<std::unique_ptr<AtomicFileDataStream>> all;
    // Opening a full table's worth from one thread proves each slot was freed: all of them are
    // listed and removed.
    for (size_t i = 0; i < TEMPORARY_FILES_LISTED; ++i)
        all.push_back(std::make_unique<AtomicFileDataStream>(dir.file("all.zmod")));
    EXPECT_EQ(removeTemporaryFilesInProgress(), TEMPORARY_FILES_LISTED);
}

TEST(SystemCodePagePathsThreads, LeadBytesAreFoundOnceForAll)
{
    ZelkTest::ScopedCodePage page("GBK");
    ASSERT_TRUE(page.ok());
    const std::string jo = ZelkTest::iconvBytes("乗", "GBK");
    // Every thread must turn the backslashes into forward slashes and keep the GBK bytes of the
    // character unchanged, on each of 800 calls.
    const std::string path = "out\\a" + jo + "b\\" + jo + ".zmod";
    const std::string expected = "out/a" + jo + "b/" + jo + ".zmod";
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (toForwardSlashes(path) != expected)
                    ++wrong;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
