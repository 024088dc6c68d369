// Several threads reading one package at once: stored entries through the
// file lock, compressed ones through the shared packed buffer and the pool,
// and zip entries through the archive's one handle.
#include "engine/foundation/zelkpackagefile.h"
#include "engine/foundation/zelkpackagezipfile.h"
#include "tests/foundation/packagetestutil.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk;
using nlohmann::json;

namespace {

constexpr int THREADS = 4;
constexpr int ROUNDS = 150;

std::string entryText(int i)
{
    std::string s;
    while (s.size() < 300u + 97u * i)
        s += "entry " + std::to_string(i) + " line " + std::to_string(s.size()) + "\n";
    return s;
}

// Each thread opens the entries in its own order, keeping some streams open
// across rounds, and counts every stream whose bytes differ.
template <class Open>
int hammer(int entries, Open open)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::unique_ptr<DataStream> held;
            for (int r = 0; r < ROUNDS; ++r) {
                const int i = (r * 7 + t * 3) % entries;
                std::unique_ptr<DataStream> s(open(i));
                if (!s || PackageTest::readAll(*s) != PackageTest::bytesOf(entryText(i)))
                    ++wrong;
                if (r % 5 == 0)
                    held = std::move(s);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    return wrong.load();
}

} // namespace

TEST(PackageThreads, PackageFileServesThreadsAtOnce)
{
    ZelkTest::TempDir tmp;
    constexpr int ENTRIES = 6;
    json entries = json::array();
    for (int i = 0; i < ENTRIES; ++i)
        entries.push_back(json{{"name", ZelkTest::joined({"e", std::to_string(i), ".txt"})}, {"text", entryText(i)}, {"compress", i % 2 == 1}});
    const std::string path = tmp.file("p.pkg");
    ASSERT_TRUE(PackageTest::buildPackage(path, json{{"entries", entries}}));
    FilePackage package;
    ASSERT_TRUE(package.load(path.c_str(), true));
    const int wrong = hammer(ENTRIES, [&](int i) {
        const std::string name = ZelkTest::joined({"e", std::to_string(i), ".txt"});
        return package.openFile(name.c_str(), true);
    });
    EXPECT_EQ(wrong, 0);
    // At most one held and one reading stream per thread were out at once.
    EXPECT_LE(package.getPoolSize(), size_t(2 * THREADS));
    EXPECT_GE(package.getPoolSize(), 1u);
}

TEST(PackageThreads, ZipPackageServesThreadsAtOnce)
{
    ZelkTest::TempDir tmp;
    constexpr int ENTRIES = 5;
    for (int i = 0; i < ENTRIES; ++i)
        PackageTest::writeTreeFile(tmp.file("tree"), "assets/e" + std::to_string(i) + ".txt",
                                   PackageTest::bytesOf(entryText(i)));
    const std::string archive = tmp.file("a.zip");
    ASSERT_TRUE(PackageTest::zipTree(tmp.file("tree"), archive, "-6"));
    ZipFilePkg zip;
    ASSERT_TRUE(zip.openZip(archive.c_str(), true, nullptr));
    const int wrong = hammer(ENTRIES, [&](int i) {
        const std::string name = ZelkTest::joined({"assets/e", std::to_string(i), ".txt"});
        return zip.openFile(name.c_str(), true);
    });
    EXPECT_EQ(wrong, 0);
}
