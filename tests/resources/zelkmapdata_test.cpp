/*
 * Tests the stored form of three map-data classes (LightData, BeachData and BuildingData), either
 * by building them through the class registry or by reading hand-written byte records. Each test
 * then checks the saved bytes and the fields read back, and checks that every truncated copy of a
 * record fails. The helpers make and loadAs wrap the registry lookup and the record loader from
 * the test support code. The BeachData texture test also mounts a directory and creates a resource
 * manager, so that stored paths resolve to real files both when loading and when writing back.
 */
#include "engine/resources/zelkmapdata.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelktexture.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::Bytes;

namespace {

// Creates an object by its registered class name and hands it to a RefPtr. A missing class records
// a test failure and gives a null pointer, and so does a created object that is not a T.
template <class T>
RefPtr<T> make(const char* name)
{
    const ClassInfo* info = ClassInfo::findClass(name);
    EXPECT_NE(info, nullptr) << name;
    return RefPtr<T>::adopt(info ? dynamic_cast<T*>(info->create()) : nullptr);
}

// Loads a full record as T. When sound is given, it receives whether the loader reported no
// failure, so a test can check both the object and the stream state.
template <class T>
RefPtr<T> loadAs(const std::vector<uint8_t>& bytes, bool* sound = nullptr)
{
    ZelkTest::Loaded loaded;
    RefPtr<T> object = ZelkTest::loadRecord<T>(bytes, &loaded);
    if (sound)
        *sound = !loaded.failed;
    return object;
}

} // namespace

TEST(LightData, FactoryObjectCarriesItsColourAndZeros)
{
    RefPtr<LightData> light = make<LightData>("LightData");
    ASSERT_TRUE(light);
    // saveBody gives only the body, without the header that the records built below start with.
    const std::vector<uint8_t> body = ZelkTest::saveBody(*light);
    EXPECT_EQ(ZelkTest::toHex(body), ZelkTest::toHex(ZelkTest::hexBytes(
                                         "00000000"                            // value 1
                                         "0000803F 0000803F 0000803F 0000803F" // colour 1, 1, 1, 1 (bytes 4-19)
                                         "00000000 00000000")));               // values 2 and 3

    // A value at the top of the unsigned range and a negative colour component show that each
    // field is written in full and lands in its own place.
    light->value1 = 0xA1B2C3D4u;
    light->colour[0] = 0.5f;
    light->colour[3] = -2.0f;
    light->value2 = 7;
    light->value3 = 0xFFFFFFFFu;
    // The round-trip record includes the header, so it is compared with one built field by field
    // after header(100, "LightData").
    const std::vector<uint8_t> record = ZelkTest::expectRoundTrip(light.get());
    EXPECT_EQ(ZelkTest::toHex(record),
              ZelkTest::toHex(Bytes()
                                  .header(100, "LightData")
                                  .u32(0xA1B2C3D4u)
                                  .floats({0.5f, 1.0f, 1.0f, -2.0f})
                                  .u32(7)
                                  .u32(0xFFFFFFFFu)));
    RefPtr<LightData> back = loadAs<LightData>(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value1, 0xA1B2C3D4u);
    EXPECT_EQ(back->colour[3], -2.0f);
    EXPECT_EQ(back->value3, 0xFFFFFFFFu);
    // Cutting the record short at any point must make loading fail, so no field is optional.
    ZelkTest::expectEveryTruncationFails(record);
}

TEST(BeachData, FactoryDefaultsInStreamOrder)
{
    RefPtr<BeachData> beach = make<BeachData>("BeachData");
    ASSERT_TRUE(beach);
    // The defaults are compared byte for byte, so a changed default or a changed field order fails
    // here.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(*beach)),
              ZelkTest::toHex(ZelkTest::hexBytes("0000C842"     // value 1: 100.0
                                                 "0000A040"     // value 2: 5.0
                                                 "01000000"     // value 3: 1
                                                 "00002041"     // value 4: 10.0
                                                 "0000803F"     // value 5: 1.0
                                                 "00000000"     // value 7: 0.0, stored before value 6
                                                 "0000803F"     // value 6: 1.0
                                                 "0000803F"     // value 8: 1.0
                                                 "00000000"     // no points
                                                 "0000 0000"))); // two empty texture paths
}

TEST(BeachData, SwappedValuesReadIntoTheirOwnFields)
{
    // A hand-built record in which value 3 is stored as an i32 so that a negative number can be
    // tested. The point count 2 is followed by six floats, three per point, so the second point's
    // z is the sixth float, -6.
    const std::vector<uint8_t> record = Bytes()
                                            .header(100, "BeachData")
                                            .floats({1, 2})
                                            .i32(-3)
                                            .floats({4, 5})
                                            .f32(2.0f)  // sixth stored: value 7
                                            .f32(3.0f)  // seventh stored: value 6
                                            .f32(8)
                                            .u32(2)
                                            .floats({1, 2, 3, -4, -5, -6})
                                            .u16(0)
                                            .u16(0);
    // sound starts false, so the check below passes only if loadAs writes true.
    bool sound = false;
    RefPtr<BeachData> beach = loadAs<BeachData>(record, &sound);
    ASSERT_TRUE(beach);
    EXPECT_TRUE(sound);
    const BeachData::Values& v = beach->getValues();
    EXPECT_EQ(v.value3, -3);
    EXPECT_EQ(v.value7, 2.0f);
    EXPECT_EQ(v.value6, 3.0f);
    EXPECT_EQ(v.value8, 8.0f);
    ASSERT_EQ(beach->getPoints().size(), 2u);
    EXPECT_EQ(beach->getPoints()[1].z, -6.0f);
    // Both texture paths are empty, so no texture is looked up.
    EXPECT_EQ(beach->getFirstTexture(), nullptr);
    // Saved again, the record must come back byte for byte, with the swapped values 6 and 7 in
    // their stored order.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::expectRoundTrip(beach.get())), ZelkTest::toHex(record));
    ZelkTest::expectEveryTruncationFails(record);
    // Counts just below and above one billion, and the largest 32-bit value, are each tried on a
    // record that holds no points at all.
    for (uint32_t count : {1000000000u, 1000000001u, 0xFFFFFFFFu})
        ZelkTest::expectHugeCountHandled(
            Bytes().header(100, "BeachData").floats({1, 2}).i32(3).floats({4, 5, 6, 7, 8}).u32(count).u16(0).u16(0),
            count);
}

// Texture paths go through the resource manager: a texture comes back
// without its CPU levels kept, anything else leaves the field null.
TEST(BeachData, TextureReferencesLoadOnlyTextures)
{
    ZelkTest::TempDir dir;
    FileManager files;
    ZelkTest::mountDirectory(files);
    // The resource manager is created before loading, since the stored texture paths go through
    // it.
    ResourceManager resources;
    const std::string texPath = dir.file("sand.ztex");
    const std::string modelPath = dir.file("other.zres");
    {
        // Writes a texture file and a material file. The material is a resource that loads but is
        // not a texture.
        RefPtr<TextureData> tex = RefPtr<TextureData>::adopt(new TextureData());
        ASSERT_TRUE(writeResourceFile(files, texPath.c_str(), tex.get()));
        Material notATexture;
        ASSERT_TRUE(writeResourceFile(files, modelPath.c_str(), &notATexture));
    }
    // Builds a BeachData record with fixed values, no points and the two given texture paths.
    const auto record = [](const std::string& first, const std::string& second) {
        return Bytes().header(100, "BeachData").floats({1, 2}).i32(3).floats({4, 5, 6, 7, 8}).u32(0).str(first).str(
            second);
    };
    // The first path has a "res\" prefix, yet the texture's key below equals the bare path.
    RefPtr<BeachData> beach = loadAs<BeachData>(record("res\\" + texPath, modelPath));
    ASSERT_TRUE(beach);
    TextureData* sand = beach->getFirstTexture();
    ASSERT_NE(sand, nullptr);
    EXPECT_TRUE(sand->getKey().equals(texPath.c_str()));
    EXPECT_FALSE(sand->getKeepCPUData());
    EXPECT_EQ(beach->getSecondTexture(), nullptr);
    // Written back as the texture's key, the refused one as an empty path.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveRecord(beach.get())), ZelkTest::toHex(record(texPath, "")));

    // Moving the texture to the second slot and clearing the first shows that each slot is written
    // on its own.
    beach->setSecondTexture(sand);
    EXPECT_EQ(beach->getSecondTexture(), sand);
    beach->setFirstTexture(nullptr);
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveRecord(beach.get())), ZelkTest::toHex(record("", texPath)));

    // A path to a file that does not exist still gives an object, with the texture left null.
    RefPtr<BeachData> missing = loadAs<BeachData>(record(dir.file("none.ztex"), ""));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->getFirstTexture(), nullptr);
}

TEST(BuildingData, RecordIsItsClassNameAlone)
{
    RefPtr<BuildingData> building = make<BuildingData>("BuildingData");
    ASSERT_TRUE(building);
    EXPECT_EQ(building->value, 0);
    EXPECT_TRUE(building->items.empty());
    EXPECT_TRUE(building->records.empty());
    // Lists filled in memory are not stored.
    building->value = 5;
    // This entry is not in the saved bytes, and the loaded copy's records are empty.
    building->records.push_back({1, 2.0f, {3, 4}});
    const std::vector<uint8_t> record = ZelkTest::saveRecord(building.get());
    EXPECT_EQ(ZelkTest::toHex(record), ZelkTest::toHex(Bytes().header(100, "BuildingData")));
    ZelkTest::Loaded loaded;
    // left is set to 1 beforehand, so the later check for 0 shows that the loader reported no
    // bytes left over.
    loaded.left = 1;
    RefPtr<BuildingData> back = ZelkTest::loadRecord<BuildingData>(record, &loaded);
    ASSERT_TRUE(back);
    EXPECT_FALSE(loaded.failed);
    EXPECT_EQ(loaded.left, 0u);
    EXPECT_TRUE(back->records.empty());
}
