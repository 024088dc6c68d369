// The export's report: what it sums up once the files are written.
#include "exporter/vlexpcontext.h"

#include "platform/winui/messagebox.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <string>

using VLEXP::ExportReport;

TEST(ExportReport, NothingToTell)
{
    Platform::ScopedMessageBoxRecorder boxes;
    ExportReport report(nullptr);
    EXPECT_TRUE(report.summarize());
    EXPECT_EQ(boxes.count(), 0u);
}

// Each failed copy by its path and why, the first ten of them, then how many
// more; then the meshes not written, by node.
TEST(ExportReport, FailedCopiesAndMeshesAreListed)
{
    Platform::ScopedMessageBoxRecorder boxes;
    ExportReport report(nullptr);
    report.textureNotCopied({"art\\tex\\gone.dds", "out\\tex\\gone.dds", Platform::ERROR_FILE_NOT_FOUND});
    report.textureNotCopied(
        {"art\\toolres\\default_texture.dds", "out\\toolres\\default_texture.dds", Platform::ERROR_FILE_NOT_FOUND, true});
    report.textureNotCopied({"art\\tex\\a.dds", "out\\tex\\a.dds", Platform::ERROR_ACCESS_DENIED});
    report.textureNotCopied({"art\\tex\\b.dds", "out\\tex\\b.dds", Platform::ERROR_PATH_NOT_FOUND});
    report.textureNotCopied({"art\\tex\\c.dds", "", Platform::ERROR_SUCCESS});
    for (int i = 0; i < 7; ++i)
        report.textureNotCopied({"art\\" + std::to_string(i) + ".dds", "out\\" + std::to_string(i) + ".dds",
                                 Platform::ERROR_WRITE_FAULT});
    report.meshNotExported({u"Crowd", u"切线无法计算"});
    report.meshNotExported({u"人群", u"切线无法计算"});

    EXPECT_FALSE(report.summarize());
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.caption(0), "Error");
    EXPECT_EQ(boxes.text(0), "12个贴图文件复制失败\n"
                             "源文件不存在:art\\tex\\gone.dds\n"
                             "默认贴图文件不存在:art\\toolres\\default_texture.dds\n"
                             "目标文件无法写入:out\\tex\\a.dds\n"
                             "目标文件无法写入:out\\tex\\b.dds\n"
                             "没有设置目标根目录，无法复制:art\\tex\\c.dds\n"
                             "目标文件无法写入:out\\0.dds\n"
                             "目标文件无法写入:out\\1.dds\n"
                             "目标文件无法写入:out\\2.dds\n"
                             "目标文件无法写入:out\\3.dds\n"
                             "目标文件无法写入:out\\4.dds\n"
                             "另有2个未列出");
    EXPECT_EQ(boxes.caption(1), "Error");
    EXPECT_EQ(boxes.text(1), "2个网格未能导出\n网格[Crowd]:切线无法计算\n网格[人群]:切线无法计算");
    EXPECT_EQ(boxes.calls()[1].owner, nullptr);
}

// Ten are listed whole, with no line of more.
TEST(ExportReport, TenCopiesAreAllListed)
{
    Platform::ScopedMessageBoxRecorder boxes;
    ExportReport report(nullptr);
    for (int i = 0; i < 10; ++i)
        report.textureNotCopied({ZelkTest::joined({"s", std::to_string(i)}), ZelkTest::joined({"t", std::to_string(i)}),
                                 Platform::ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(report.summarize());
    ASSERT_EQ(boxes.count(), 1u);
    const std::string text = boxes.text(0);
    EXPECT_EQ(text.rfind("10个贴图文件复制失败\n源文件不存在:s0\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - std::string("源文件不存在:s9").size()), "源文件不存在:s9");
    EXPECT_EQ(text.find("未列出"), std::string::npos);
}

// A path is listed once, with the reason of its first failure, and counted
// once: the default texture that every material without a bitmap takes.
TEST(ExportReport, EachPathIsListedOnce)
{
    Platform::ScopedMessageBoxRecorder boxes;
    ExportReport report(nullptr);
    const std::string fallback = "art\\toolres\\default_texture.dds";
    for (int i = 0; i < 12; ++i)
        report.textureNotCopied({fallback, "out\\toolres\\default_texture.dds", Platform::ERROR_FILE_NOT_FOUND, true});
    report.textureNotCopied({"art\\tex\\a.dds", "out\\tex\\a.dds", Platform::ERROR_ACCESS_DENIED});
    report.textureNotCopied({"art\\tex\\a.dds", "out\\tex\\a.dds", Platform::ERROR_WRITE_FAULT});
    report.textureNotCopied({fallback, "", Platform::ERROR_SUCCESS, true});
    // Another spelling is another path.
    report.textureNotCopied({"art\\TEX\\a.dds", "out\\TEX\\a.dds", Platform::ERROR_ACCESS_DENIED});
    EXPECT_EQ(report.failedCopies().size(), 3u);
    EXPECT_FALSE(report.summarize());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "3个贴图文件复制失败\n"
                             "默认贴图文件不存在:art\\toolres\\default_texture.dds\n"
                             "目标文件无法写入:out\\tex\\a.dds\n"
                             "目标文件无法写入:out\\TEX\\a.dds");
}

// The bones not written whole, after the meshes: one line per bone in bone
// order, whatever order they were told in, its reasons in a fixed order
// however often each was told; a node that is no bone last, by its name.
TEST(ExportReport, BonesAreListedOncePerBoneInBoneOrder)
{
    Platform::ScopedMessageBoxRecorder boxes;
    ExportReport report(nullptr);
    report.boneNotExported(7, u"Bip01 Hand", ExportReport::BONE_KEYS_NOT_FINITE);
    report.boneNotExported(-1, u"Stray", ExportReport::BONE_BIND_SINGULAR);
    report.boneNotExported(2, u"骨盆", ExportReport::BONE_BIND_SINGULAR);
    report.boneNotExported(7, u"Bip01 Hand", ExportReport::BONE_REST_NOT_FINITE);
    report.boneNotExported(7, u"Bip01 Hand", ExportReport::BONE_KEYS_NOT_FINITE);
    report.boneNotExported(-1, u"Stray", ExportReport::BONE_BIND_SINGULAR);
    report.boneNotExported(4, u"Body", ExportReport::BONE_SKIN_BIND_SINGULAR);
    report.boneNotExported(7, u"Bip01 Hand", ExportReport::BONE_PARENT_SINGULAR);
    report.meshNotExported({u"Body", u"顶点坐标、法线、切线、包围体或骨骼变换不是有限值"});

    EXPECT_FALSE(report.summarize());
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.text(0), "1个网格未能导出\n网格[Body]:顶点坐标、法线、切线、包围体或骨骼变换不是有限值");
    EXPECT_EQ(boxes.caption(1), "Error");
    EXPECT_EQ(boxes.text(1), "4个骨骼未能导出\n"
                             "骨骼[骨盆]:绑定变换不可逆\n"
                             "骨骼[Body]:蒙皮网格的绑定变换不可逆\n"
                             "骨骼[Bip01 Hand]:初始变换不是有限值；动画关键帧不是有限值；父节点变换不可逆\n"
                             "骨骼[Stray]:绑定变换不可逆");
    EXPECT_EQ(boxes.calls()[1].owner, nullptr);

    // Past ten, the number left out.
    boxes.clear();
    ExportReport many(nullptr);
    for (int i = 0; i < 12; ++i)
        many.boneNotExported(i, u"B" + std::u16string(1, char16_t(u'a' + i)), ExportReport::BONE_KEYS_NOT_FINITE);
    EXPECT_FALSE(many.summarize());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0).substr(0, boxes.text(0).find('\n')), "12个骨骼未能导出");
    EXPECT_NE(boxes.text(0).find("骨骼[Bj]:动画关键帧不是有限值\n另有2个未列出"), std::string::npos);
}

// Sequences past the exported frames are a warning, told last: the files
// hold what they can, so the summary still answers true when nothing else
// is told, and false only for what else there is.
TEST(ExportReport, SequencesPastTheFramesAreAWarning)
{
    for (bool withBone : {false, true}) {
        SCOPED_TRACE(withBone ? "with a bone not exported" : "alone");
        Platform::ScopedMessageBoxRecorder boxes;
        ExportReport report(nullptr);
        report.sequencePastFrames({u"Spin", 2, 10, 30, 10, 20});
        report.sequencePastFrames({u"脊椎", -1, 40, 45, 40, 39});
        if (withBone)
            report.boneNotExported(3, u"Arm", ExportReport::BONE_REST_NOT_FINITE);
        EXPECT_EQ(report.summarize(), !withBone);
        ASSERT_EQ(boxes.count(), withBone ? 2u : 1u);
        const size_t last = boxes.count() - 1;
        EXPECT_EQ(boxes.caption(last), "Warning!");
        EXPECT_EQ(boxes.calls()[last].flags & Platform::MB_ICONWARNING, unsigned(Platform::MB_ICONWARNING));
        EXPECT_EQ(boxes.text(last), "2个动作超出导出的帧范围，超出的部分保持导出的首帧或末帧\n"
                                    "物体[Spin]中的动作2:第10 - 30帧，导出的只有第10 - 20帧\n"
                                    "物体[脊椎]中的动作-1:第40 - 45帧，导出的帧中没有");
    }
}
