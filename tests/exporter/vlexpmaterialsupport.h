// Fixtures of the material and texture tests: the test template file in a
// material manager, a source and a target texture root in a temporary
// folder, the settings naming them (converters take contexts over them), and
// the boxes and log lines the export shows.
#pragma once

#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelktexture.h"
#include "exporter/vlexpsettings.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace VLEXPTest {

class MaterialFixture : public ::testing::Test, public ExportSetup {
protected:
    MaterialFixture()
    {
        ZelkTest::mountDirectory(files);
        EXPECT_TRUE(templates.loadTemplates(ZelkTest::dataPath("materials/materials.xml").c_str()));
        EXPECT_TRUE(templates.loadTemplates(ZelkTest::dataPath("materials/shaders.xml").c_str()));
        std::filesystem::create_directories(dir.path() / "src" / "tex");
        std::filesystem::create_directories(dir.path() / "src" / "toolres");
        std::filesystem::create_directories(dir.path() / "out" / "tex");
        std::filesystem::create_directories(dir.path() / "out" / "toolres");
        ZelkTest::writeFileText(dir.file("src/toolres/default_texture.dds"), "DDS default");
        setRoots(windowsPath("src"), windowsPath("out"));
    }

    // A path under the temporary folder as the host writes it: the folder,
    // then `rest` with backslashes.
    std::string windowsPath(const std::string& rest) const
    {
        std::string out = dir.str() + "\\" + rest;
        for (char& c : out)
            if (c == '/')
                c = '\\';
        return out;
    }
    void setRoots(const std::string& source, const std::string& target)
    {
        std::memset(&settings, 0, sizeof settings);
        std::strncpy(settings.sourceRoot, source.c_str(), sizeof settings.sourceRoot - 1);
        std::strncpy(settings.targetRoot, target.c_str(), sizeof settings.targetRoot - 1);
    }
    // The text of the file at `rest` under the temporary folder ("/" paths).
    std::string fileText(const std::string& rest) const
    {
        const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(dir.file(rest));
        return std::string(bytes.begin(), bytes.end());
    }

    Zelk::FileManager files;
    Zelk::DummyMaterialManager templates;
    Platform::ScopedMessageBoxRecorder boxes;
    ZelkTest::LogCapture log{Zelk::LOG_ERROR | Zelk::LOG_SEVERE};
    ZelkTest::TempDir dir;
};

// The parameter of that name, or null.
inline const Zelk::MaterialParam* paramNamed(const Zelk::Material& m, const char* name)
{
    for (const Zelk::MaterialParam* p : m.getParams())
        if (p && p->name.equals(name))
            return p;
    return nullptr;
}

inline std::vector<std::string> paramNames(const Zelk::Material& m)
{
    std::vector<std::string> names;
    for (const Zelk::MaterialParam* p : m.getParams())
        names.push_back(p ? p->name.text() : "(null)");
    return names;
}

inline std::vector<float> floatsOf(const Zelk::Material& m, const char* name, size_t n)
{
    std::vector<float> out(n, -999.0f);
    if (const Zelk::MaterialParam* p = paramNamed(m, name))
        std::memcpy(out.data(), p->value, n * sizeof(float));
    return out;
}

inline int32_t intOf(const Zelk::Material& m, const char* name)
{
    int32_t v = -999;
    if (const Zelk::MaterialParam* p = paramNamed(m, name))
        std::memcpy(&v, p->value, sizeof v);
    return v;
}

// The resource key of the texture a parameter holds; "(none)" without one.
inline std::string textureOf(const Zelk::Material& m, const char* name)
{
    const Zelk::Texture* t = m.getTexture(Zelk::FixedString(name));
    return t ? std::string(t->getKey().text()) : std::string("(none)");
}

// The material written as an archive record and read back.
inline Zelk::RefPtr<Zelk::Material> reloaded(Zelk::Material& m)
{
    return ZelkTest::loadRecord<Zelk::Material>(ZelkTest::saveRecord(&m));
}

} // namespace VLEXPTest
