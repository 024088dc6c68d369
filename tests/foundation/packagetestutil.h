// Helpers of the package tests: package files built by the fixture script,
// zip archives built by Debian's zip, and a scrambling key of the tests' own.
#pragma once

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkpackagezipfile.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PackageTest {

inline std::string quoted(const std::string& s)
{
    return ZelkTest::shellQuote(s);
}

inline std::string scriptPath()
{
    return std::string(ZELK_TEST_DATA_DIR) + "/../support/mkpkgfile.py";
}

// Writes the package the manifest describes (see mkpkgfile.py) to `out`.
inline bool buildPackage(const std::string& out, const nlohmann::json& manifest)
{
    const std::string manifestPath = out + ".json";
    ZelkTest::writeFileText(manifestPath, manifest.dump());
    return ZelkTest::runCommand("python3 " + quoted(scriptPath()) + " " + quoted(out) + " " +
                                quoted(manifestPath)) == 0;
}

// Several packages in one run of the script: {out path: manifest}.
inline bool buildPackages(const std::string& listPath, const std::vector<std::pair<std::string, nlohmann::json>>& all)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [out, manifest] : all) {
        nlohmann::json item = manifest;
        item["out"] = out;
        list.push_back(item);
    }
    ZelkTest::writeFileText(listPath, list.dump());
    return ZelkTest::runCommand("python3 " + quoted(scriptPath()) + " --batch " + quoted(listPath)) == 0;
}

// The script's own hashes of the texts, as it would store them.
inline std::vector<uint32_t> scriptHashes(const std::vector<std::string>& texts, int type)
{
    std::string command = "python3 " + quoted(scriptPath()) + " --hash " + std::to_string(type);
    for (const std::string& t : texts)
        command += ZelkTest::joined({" ", quoted(t)});
    std::string out;
    std::vector<uint32_t> hashes;
    if (ZelkTest::runCommand(command, &out) != 0)
        return hashes;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        hashes.push_back(static_cast<uint32_t>(std::stoul(out.substr(start, end - start), nullptr, 16)));
    return hashes;
}

// Zips the tree under `dir` into `archive` with Debian's zip ("-0" stores,
// "-9" deflates); the names are relative to `dir`, folders get no entries.
inline bool zipTree(const std::string& dir, const std::string& archive, const std::string& level)
{
    return ZelkTest::runCommand("cd " + quoted(dir) + " && zip -q -X -D -r " + level + " " + quoted(archive) +
                                " .") == 0;
}

inline void writeTreeFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(p.parent_path());
    ZelkTest::writeFileBytes(p.string(), bytes);
}

inline std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Everything a stream yields from its start.
inline std::vector<uint8_t> readAll(Zelk::DataStream& stream)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.size()));
    stream.seek(0);
    bytes.resize(bytes.empty() ? 0 : stream.read(bytes.data(), bytes.size()));
    return bytes;
}

// A key of the tests' own, made at run time: the MD5 of a phrase.
inline std::vector<uint8_t> testKey()
{
    const std::string phrase = "package tests " + std::to_string(sizeof(void*));
    std::vector<uint8_t> key(16);
    Zelk::md5Digest(phrase.data(), phrase.size(), key.data());
    return key;
}

// Sets the tests' key for its lifetime, then clears it.
class ScopedAssetKey {
public:
    ScopedAssetKey() { Zelk::ZipFilePkg::setAssetKey(testKey().data()); }
    ~ScopedAssetKey() { Zelk::ZipFilePkg::clearAssetKey(); }
    ScopedAssetKey(const ScopedAssetKey&) = delete;
    ScopedAssetKey& operator=(const ScopedAssetKey&) = delete;
};

// XORs the first `count` bytes from `from` with the key, cycled from 0.
inline void scramble(std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    const std::vector<uint8_t> key = testKey();
    for (size_t i = 0; i < count; ++i)
        bytes[from + i] ^= key[i % key.size()];
}

inline std::vector<uint8_t> bigEndian32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

} // namespace PackageTest
