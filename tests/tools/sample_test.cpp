// The bundled sample is what its generator writes: the checked-in files are
// made again and compared byte for byte.
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(SampleCharacter, TheGeneratorWritesTheCheckedInFiles)
{
    const ZelkTest::TempDir dir;
    const std::string sample = std::string(ZELK_SOURCE_DIR) + "/samples/character";
    ASSERT_EQ(ZelkTest::runCommand("python3 '" + sample + "/make_character.py' --out '" + dir.str() + "'"), 0);
    size_t compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        const std::filesystem::path relative = entry.path().lexically_relative(dir.path());
        EXPECT_EQ(ZelkTest::readFileBytes(entry.path().string()),
                  ZelkTest::readFileBytes(sample + "/" + relative.string()))
            << relative << " differs: run samples/character/make_character.py and commit what it writes";
        ++compared;
    }
    // The scene, its three textures and the host's material templates.
    EXPECT_EQ(compared, 5u);
}
