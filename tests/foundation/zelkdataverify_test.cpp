/*
 * Checks the MD5 helpers and the DataFileVerifier singleton against outside tools. Digests are
 * compared with md5sum output, and checked files are built by a bash script from printf and
 * md5sum, so their layout comes from outside the verifier. Fixture tests set a salt made at run
 * time in SetUp and clear it in TearDown, because the verifier is one shared instance whose salt
 * would otherwise carry into later tests. Each header case runs twice: through verify on a padded
 * buffer, and through FileHandleDataStream in a checked folder. There a passing file is served as
 * its payload and a failing one as its raw bytes.
 */
#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkdatastream.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk;

namespace {

// Made at run time: no salt is ever written down in the sources.
std::string testSalt()
{
    // Thirteen characters, the length setSalt accepts, each an uppercase letter picked by (i * 7 +
    // 3) mod 26.
    std::string s;
    for (int i = 0; i < 13; ++i)
        s += static_cast<char>('A' + (i * 7 + 3) % 26);
    return s;
}

std::string hexOf(const uint8_t digest[16])
{
    // 32 hex digits and a terminator.
    char out[33];
    md5ToHex(digest, out);
    return out;
}

std::string md5sumOf(const std::string& path)
{
    std::string out;
    EXPECT_EQ(ZelkTest::runCommand("md5sum '" + path + "'", &out), 0);
    // md5sum prints the digest first, then the file name, so the first 32 characters are the hex
    // digest.
    return out.substr(0, 32);
}

// Builds a checked data file with bash's printf and md5sum: "kx", L, the
// digest of salt + NUL + payload + NUL, 11 zero bytes, the payload.
const char* const BUILD_SCRIPT = R"(S="$1"; L="$2"; P="$3"; OUT="$4"
le=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((L&255)) $(((L>>8)&255)) $(((L>>16)&255)) $(((L>>24)&255)))
dig=$( { printf '%s\0' "$S"; printf "$P"; printf '\0'; } | md5sum | cut -c1-32 | sed 's/../\\x&/g')
{ printf 'kx'; printf "$le"; printf "$dig"; head -c 11 /dev/zero; printf "$P"; } > "$OUT"
)";

class DataFileVerifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The verifier is a singleton, so the salt set here is in force for the whole test until
        // TearDown clears it.
        ASSERT_TRUE(DataFileVerifier::instance().setSalt(testSalt().c_str()));
        m_script = m_dir.file("build.sh");
        ZelkTest::writeFileText(m_script, BUILD_SCRIPT);
    }
    void TearDown() override { DataFileVerifier::instance().clearSalt(); }

    // `payload` is a printf format; returns the file's path.
    std::string buildFile(const std::string& path, const std::string& payload, int64_t length)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Each argument is single-quoted. The payload is a printf format, so escapes such as \x00
        // become raw bytes.
        std::string cmd = "bash '" + m_script + "' '" + testSalt() + "' '" + std::to_string(length) + "' '" + payload
            + "' '" + path + "'";
        EXPECT_EQ(ZelkTest::runCommand(cmd), 0);
        return path;
    }

    // The file in a buffer four zero bytes longer, as the file stream holds it.
    static std::vector<uint8_t> padded(const std::string& path)
    {
        std::vector<uint8_t> bytes = ZelkTest::readFileBytes(path);
        // verify is given the file plus four zero bytes, matching what a file stream holds.
        bytes.resize(bytes.size() + 4, 0);
        return bytes;
    }

    ZelkTest::TempDir m_dir;
    std::string m_script;
};

struct VerifyCase {
    const char* name;
    const char* payload;
    int64_t length;
    // Applied to the built file before the check.
    void (*mutate)(std::vector<uint8_t>&);
    bool passes;
    std::string expectedPayload;
};

} // namespace

TEST(Md5, Rfc1321Vectors)
{
    // Known digests, from the empty input up to an 80-byte input that spans more than one 64-byte
    // MD5 block.
    const struct {
        std::string text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        uint8_t digest[16];
        md5Digest(c.text.data(), c.text.size(), digest);
        EXPECT_EQ(hexOf(digest), c.hex) << c.text;
    }
}

TEST(Md5, MatchesMd5sumOverALargeFile)
{
    ZelkTest::TempDir dir;
    std::string path = dir.file("numbers.txt");
    // seq gives an input of many blocks, so padding and chaining are compared with md5sum.
    ASSERT_EQ(ZelkTest::runCommand("seq 1 200000 > '" + path + "'"), 0);
    std::vector<uint8_t> bytes = ZelkTest::readFileBytes(path);
    uint8_t digest[16];
    md5Digest(bytes.data(), bytes.size(), digest);
    EXPECT_EQ(hexOf(digest), md5sumOf(path));
}

TEST(Md5, HexIsLowerCaseHighNibbleFirstAndTerminated)
{
    uint8_t digest[16];
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(i * 16 + (15 - i));
    char out[34];
    // This sentinel checks that md5ToHex writes no more than 32 digits and a terminator.
    out[33] = 'X';
    md5ToHex(digest, out);
    EXPECT_STREQ(out, "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_EQ(out[33], 'X');
}

TEST(DataFileSalt, OnlyThirteenAsciiCharactersAreAccepted)
{
    DataFileVerifier& v = DataFileVerifier::instance();
    std::string good = testSalt();
    std::string nonAscii = good;
    // 0xE4 is outside ASCII.
    nonAscii[5] = static_cast<char>(0xE4);
    std::string twelve = good.substr(0, 12);
    std::string fourteen = good + "Q";
    const struct {
        const char* salt;
        bool accepted;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {twelve.c_str(), false},
        {fourteen.c_str(), false},
        {nonAscii.c_str(), false},
        {good.c_str(), true},
    };
    for (const auto& c : cases) {
        // Cleared first, so hasSalt reflects only this setSalt.
        v.clearSalt();
        EXPECT_EQ(v.setSalt(c.salt), c.accepted) << (c.salt ? c.salt : "(null)");
        EXPECT_EQ(v.hasSalt(), c.accepted);
    }
    // A refused salt leaves the one in force.
    EXPECT_FALSE(v.setSalt("short"));
    EXPECT_TRUE(v.hasSalt());
    v.clearSalt();
}

TEST(DataFileSalt, FromEnvironment)
{
    DataFileVerifier& v = DataFileVerifier::instance();
    v.clearSalt();
    // unsetenv and setenv are POSIX and change this process's environment.
    unsetenv("ZELK_DATAFILE_SALT");
    EXPECT_FALSE(v.setSaltFromEnvironment());
    EXPECT_FALSE(v.hasSalt());
    setenv("ZELK_DATAFILE_SALT", "too short", 1);
    EXPECT_FALSE(v.setSaltFromEnvironment());
    setenv("ZELK_DATAFILE_SALT", testSalt().c_str(), 1);
    EXPECT_TRUE(v.setSaltFromEnvironment());
    EXPECT_TRUE(v.hasSalt());
    unsetenv("ZELK_DATAFILE_SALT");
    v.clearSalt();
}

TEST_F(DataFileVerifierTest, DigestIsMd5OfSaltItsZeroByteAndTheData)
{
    std::string path = m_dir.file("salted.bin");
    // The file holds the salt, a zero byte and "abc", so md5sum of it must equal computeDigest of
    // "abc".
    ASSERT_EQ(ZelkTest::runCommand("printf '%s\\0abc' '" + testSalt() + "' > '" + path + "'"), 0);
    uint8_t digest[16];
    ASSERT_TRUE(DataFileVerifier::instance().computeDigest("abc", 3, digest));
    EXPECT_EQ(hexOf(digest), md5sumOf(path));
}

TEST_F(DataFileVerifierTest, NoSaltVerifiesNothing)
{
    std::string path = buildFile(m_dir.file("good.bin"), "0123456789", 10);
    std::vector<uint8_t> buf = padded(path);
    // The same buffer passes with the salt and fails once it is cleared; computeDigest fails too.
    ASSERT_TRUE(DataFileVerifier::instance().verify(buf.data(), buf.size()));
    DataFileVerifier::instance().clearSalt();
    EXPECT_FALSE(DataFileVerifier::instance().verify(buf.data(), buf.size()));
    uint8_t digest[16];
    EXPECT_FALSE(DataFileVerifier::instance().computeDigest("abc", 3, digest));
}

TEST_F(DataFileVerifierTest, HeaderCases)
{
    // Header layout: 2 magic bytes, 4 length bytes, 16 digest bytes and 11 zeros, 33 bytes in all.
    // So b[33 + 4] is the fifth payload byte, b[6] the first digest byte and b[1] the second magic
    // byte. resize(20) cuts into the header. An empty payload with length 0 gives exactly 33 bytes
    // and passes.
    const VerifyCase cases[] = {
        {"good", "0123456789", 10, nullptr, true, "0123456789"},
        {"payload with zero byte", "ab\\x00cd", 5, nullptr, true, std::string("ab\0cd", 5)},
        {"flipped payload byte", "0123456789", 10, [](std::vector<uint8_t>& b) { b[33 + 4] ^= 1; }, false, ""},
        {"flipped digest byte", "0123456789", 10, [](std::vector<uint8_t>& b) { b[6] ^= 0x80; }, false, ""},
        {"wrong magic", "0123456789", 10, [](std::vector<uint8_t>& b) { b[1] = 'X'; }, false, ""},
        {"length 9 over 10 bytes", "0123456789", 9, nullptr, false, ""},
        {"length -1", "0123456789", -1, nullptr, false, ""},
        {"length 2^31-1", "0123456789", 2147483647, nullptr, false, ""},
        {"shorter than its header", "0123456789", 10, [](std::vector<uint8_t>& b) { b.resize(20); }, false, ""},
        {"33 bytes, length 0", "", 0, nullptr, true, ""},
    };
    int index = 0;
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = buildFile(m_dir.file("case" + std::to_string(index++) + ".bin"), c.payload, c.length);
        std::vector<uint8_t> file = ZelkTest::readFileBytes(path);
        if (c.mutate)
            c.mutate(file);
        if (std::string(c.name) == "33 bytes, length 0") {
            EXPECT_EQ(file.size(), 33u);
        }

        // The buffer exactly as long as the file and its four zero bytes.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[file.size() + 4]());
        std::copy(file.begin(), file.end(), buf.get());
        EXPECT_EQ(DataFileVerifier::instance().verify(buf.get(), file.size() + 4), c.passes);

        // The same bytes read through a file stream under a checked folder.
        std::string checked = m_dir.file("game/mods/pack/resource/textures/block/f" + std::to_string(index) + ".bin");
        std::filesystem::create_directories(std::filesystem::path(checked).parent_path());
        ZelkTest::writeFileBytes(checked, file);
        FileHandleDataStream stream(checked, std::fopen(checked.c_str(), "rb"));
        const uint8_t* p = stream.getPtr();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(stream.isVerified(), c.passes);
        // A passing file is served as its payload and a failing one keeps its size and bytes
        // unchanged.
        if (c.passes) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), stream.size()), c.expectedPayload);
            EXPECT_EQ(stream.getAsString(), c.expectedPayload);
        } else {
            EXPECT_EQ(stream.size(), file.size());
            EXPECT_EQ(std::vector<uint8_t>(p, p + file.size()), file);
        }
    }
}

TEST_F(DataFileVerifierTest, DigestedBytesMustLieInsideTheBuffer)
{
    std::string path = buildFile(m_dir.file("good.bin"), "0123456789", 10);
    std::vector<uint8_t> file = ZelkTest::readFileBytes(path);
    // 43 = 33 header bytes + 10 payload bytes.
    ASSERT_EQ(file.size(), 43u);
    // Exactly 33 + L + 1 bytes: passes; one fewer: refused without reading on.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[44]());
    std::copy(file.begin(), file.end(), exact.get());
    EXPECT_TRUE(DataFileVerifier::instance().verify(exact.get(), 44));
    std::unique_ptr<uint8_t[]> shorter(new uint8_t[43]);
    std::copy(file.begin(), file.end(), shorter.get());
    EXPECT_FALSE(DataFileVerifier::instance().verify(shorter.get(), 43));
    // A size of 1 and a null buffer are refused as well.
    EXPECT_FALSE(DataFileVerifier::instance().verify(exact.get(), 1));
    EXPECT_FALSE(DataFileVerifier::instance().verify(nullptr, 44));

    const uint8_t* payload = nullptr;
    DataFileVerifier::instance().getPayload(exact.get(), &payload);
    // The payload starts right after the 33-byte header.
    EXPECT_EQ(payload, exact.get() + 33);
}

TEST_F(DataFileVerifierTest, OnlyFilesUnderModsTextureFoldersAreChecked)
{
    std::string source = buildFile(m_dir.file("good.bin"), "0123456789", 10);
    std::vector<uint8_t> file = ZelkTest::readFileBytes(source);
    // Only the block, entity and item folders under mods/<pack>/resource/textures are checked.
    // Another folder name, "notmods" or a missing mods segment is not.
    const struct {
        const char* folder;
        bool verified;
    } cases[] = {
        {"g/mods/p/resource/textures/block/", true},
        {"g/mods/p/resource/textures/entity/", true},
        {"g/mods/p/resource/textures/item/", true},
        {"g/mods/p/resource/textures/other/", false},
        {"g/notmods/p/resource/textures/block/", false},
        {"g/p/resource/textures/item/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string path = m_dir.file(std::string(c.folder) + "a.bin");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ZelkTest::writeFileBytes(path, file);
        FileHandleDataStream stream(path, std::fopen(path.c_str(), "rb"));
        const uint8_t* p = stream.getPtr();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(stream.isVerified(), c.verified);
        // A verified file shows the 10-byte payload starting with '0'; an unchecked one shows the
        // whole file starting with the magic 'k'.
        EXPECT_EQ(stream.size(), c.verified ? 10u : file.size());
        EXPECT_EQ(p[0], c.verified ? '0' : 'k');
        // Asking again answers the same.
        EXPECT_EQ(stream.getPtr(), p);
        EXPECT_EQ(stream.isVerified(), c.verified);
    }
}
