// The bundled sample exported by the command-line host, for the tests that
// follow an export to the engine. Each test exports a copy of the sample in
// its own folder, so no export writes into the source tree and tests that
// run at once share no settings file.
#pragma once

#include "tests/support/testsupport.h"

#include <filesystem>
#include <string>

namespace ZelkTest {

// Copies the sample's scene, textures and host templates into `dir`/character
// and answers that folder.
inline std::string copySample(const TempDir& dir)
{
    namespace fs = std::filesystem;
    const fs::path from = fs::path(ZELK_SOURCE_DIR) / "samples" / "character";
    const fs::path to = dir.path() / "character";
    fs::create_directories(to / "host");
    fs::copy_file(from / "character.json", to / "character.json");
    fs::copy(from / "art", to / "art", fs::copy_options::recursive);
    fs::copy(from / "host" / "shaders", to / "host" / "shaders", fs::copy_options::recursive);
    return to.string();
}

// vell-export run quietly on the copy in `folder`, as its export block says
// unless `args` says otherwise.
inline ProgramRun exportSample(const std::string& folder, const std::string& args = "")
{
    return runProgram(folder, VELL_EXPORT, "character.json -q " + args);
}

} // namespace ZelkTest
