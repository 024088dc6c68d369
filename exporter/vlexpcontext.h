// What one export runs on: the settings it was started with, the host it
// runs in, its tick range, and the report of what it tells the artist and
// the host as it goes. The driver builds one context per export; every
// converter takes it, and reads none of these from anywhere else.
#pragma once

#include "engine/foundation/zelkquaternion.h"
#include "engine/foundation/zelkvector.h"
#include "engine/resources/zelkkeyframe.h"
#include "exporter/vlexpsettings.h"
#include "exporter/vlexptexturecopies.h"
#include "exporter/vlexptransform.h"
#include "platform/maxsdk/sdk.h"
#include "platform/winui/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace VLEXP {

// The captions of the export's message boxes.
inline constexpr char16_t CAPTION_ERROR[] = u"Error";
inline constexpr char16_t CAPTION_NODES[] = u"Nodes";
inline constexpr char16_t CAPTION_WARNING[] = u"Warning!";
inline constexpr char16_t CAPTION_MATERIAL_ERROR[] = u"材质错误";
inline constexpr char16_t CAPTION_TEXTURE_ERROR[] = u"Error!";

// The summary of the texture files an export could not copy: the lead line
// ("%s" takes their number), then a line per copy, each with why, the
// source's or the target's path in its "%s", and the number not listed.
inline constexpr char16_t MSG_TEXTURE_COPIES_FAILED[] = u"%s个贴图文件复制失败";
inline constexpr char16_t MSG_COPY_SOURCE_MISSING[] = u"源文件不存在:%s";
inline constexpr char16_t MSG_DEFAULT_TEXTURE_MISSING[] = u"默认贴图文件不存在:%s";
inline constexpr char16_t MSG_COPY_TARGET_NOT_WRITTEN[] = u"目标文件无法写入:%s";
inline constexpr char16_t MSG_COPY_NO_TARGET_ROOT[] = u"没有设置目标根目录，无法复制:%s";
// Two sources of one name: the one not copied, the one that has the name,
// the name.
inline constexpr char16_t MSG_COPY_NAME_TAKEN[] = u"贴图重名，未复制:%s与%s都名为%s";
// The summary of the meshes whose geometry the export could not write: the
// lead line ("%s" takes their number), then a line per mesh with its node's
// name and why.
inline constexpr char16_t MSG_MESHES_NOT_EXPORTED[] = u"%s个网格未能导出";
inline constexpr char16_t MSG_MESH_NOT_EXPORTED[] = u"网格[%s]:%s";
// The summary of the bones whose values the export could not write: the
// lead line ("%s" takes their number), then a line per bone with its node's
// name and why, the reasons of one bone joined by "；" in the order below.
inline constexpr char16_t MSG_BONES_NOT_EXPORTED[] = u"%s个骨骼未能导出";
inline constexpr char16_t MSG_BONE_NOT_EXPORTED[] = u"骨骼[%s]:%s";
inline constexpr char16_t MSG_BONE_REST_NOT_FINITE[] = u"初始变换不是有限值";
inline constexpr char16_t MSG_BONE_KEYS_NOT_FINITE[] = u"动画关键帧不是有限值";
inline constexpr char16_t MSG_BONE_PARENT_SINGULAR[] = u"父节点变换不可逆";
inline constexpr char16_t MSG_BONE_BIND_SINGULAR[] = u"绑定变换不可逆";
inline constexpr char16_t MSG_SKIN_BIND_SINGULAR[] = u"蒙皮网格的绑定变换不可逆";
// The summary of the sequences that run past the exported frames (a
// warning: the files are whole): the lead line ("%s" takes their number),
// then a line per sequence with the name of the node whose note track holds
// it, its id, its frames and those of them exported, or that none is.
inline constexpr char16_t MSG_SEQUENCES_PAST_FRAMES[] = u"%s个动作超出导出的帧范围，超出的部分保持导出的首帧或末帧";
inline constexpr char16_t MSG_SEQUENCE_PAST_FRAMES[] = u"物体[%s]中的动作%s:第%s帧，导出的只有第%s帧";
inline constexpr char16_t MSG_SEQUENCE_OUTSIDE_FRAMES[] = u"物体[%s]中的动作%s:第%s帧，导出的帧中没有";
// The last line of a summary that lists only the first of its entries; "%s"
// takes the number left out.
inline constexpr char16_t MSG_MORE_NOT_LISTED[] = u"另有%s个未列出";

// Adds `reason` to the reasons of one summary line, joined by "；".
void appendReason(std::u16string& reasons, std::u16string_view reason);

// Most entries a summary lists.
constexpr size_t SUMMARY_MAX_LINES = 10;

// The progress bar's title while nodes are converted.
inline constexpr char16_t NODE_PROGRESS_TITLE[] = u"Test:";

// The message of a frame range the export cannot take: past the host's ticks
// (the driver) or with more samples than the budget; %s is the range,
// "first - last" in frames.
inline constexpr char16_t MSG_FRAME_RANGE_TOO_LARGE[] = u"动画帧范围过大:%s";
// The range of MSG_FRAME_RANGE_TOO_LARGE: "first - last".
std::u16string frameRangeText(int64_t firstFrame, int64_t lastFrame);

// The sample budget. A sample is one bone, or one animated material
// parameter, at one frame.
//
// The most one sample costs, in bytes, from sampling to the assembled
// animation: the sampled key; one sequence's kept translation, rotation and
// scale with their times, and the bone track's three keys made of them; the
// key reduction's working set for one channel (rotations and times in and
// out, a flag, and at worst one pending range per key in a vector that may
// have doubled). A bone counts the larger of its sampled and its extracted
// frames (HierConverter::boneSampleCount), so its keys of every sequence
// stay within its count times this. An animated material parameter's sample
// and key take less (a colour: 12 + 4 and 16 bytes).
constexpr size_t SAMPLE_BYTES = sizeof(KeyFrameData) + 2 * sizeof(Zelk::Vector3) + sizeof(Zelk::Quaternion) +
                                3 * sizeof(int32_t) + 2 * sizeof(Zelk::KeyFrameArray<Zelk::Vector3>::KEYFRAME_T) +
                                sizeof(Zelk::KeyFrameArray<Zelk::Quaternion>::KEYFRAME_T) +
                                2 * (sizeof(Zelk::Quaternion) + sizeof(int32_t)) + sizeof(uint8_t) +
                                2 * sizeof(std::pair<uint32_t, uint32_t>);

// The default budget: the sampled keys stay under 1 GiB.
constexpr uint64_t DEFAULT_SAMPLE_BUDGET = (uint64_t(1) << 30) / SAMPLE_BYTES;

// An export may take the budget of its context, which is the process-wide
// default when the context is made: DEFAULT_SAMPLE_BUDGET until set.
uint64_t defaultSampleBudget();
void setDefaultSampleBudget(uint64_t samples);
// The environment variable the plug-in reads its default from when it starts.
inline constexpr char SAMPLE_BUDGET_VARIABLE[] = "VELL_SAMPLE_BUDGET";
// The message of a SAMPLE_BUDGET_VARIABLE that holds no budget: its value as
// given (control characters as \xNN), then the budget that holds.
inline constexpr char16_t MSG_BAD_SAMPLE_BUDGET[] = u"环境变量VELL_SAMPLE_BUDGET的值无效:\"%s\"，已忽略；采样上限为%s";
// The default from SAMPLE_BUDGET_VARIABLE, a whole decimal number that fits
// 64 bits. False (no change) when it is unset, and when it is anything else,
// which MSG_BAD_SAMPLE_BUDGET tells (caption "Warning!").
bool setDefaultSampleBudgetFromEnvironment();

// What an export tells: its message boxes, its progress on the host's bar,
// and what it could not do without stopping (texture files that were not
// copied, meshes whose geometry was not written), which the driver sums up
// once the files are written.
class ExportReport {
public:
    // A texture file the export could not copy; the texture is bound all the
    // same.
    struct FailedCopy {
        std::string source;     // the texture's path, system code page
        std::string target;     // where it was to be copied; "" when the settings name no target root
        Platform::DWORD reason; // the copy's system error; ERROR_SUCCESS when none was tried
        bool defaultTexture = false; // the source is the default texture
        // Not copied because its name under the target root was another
        // source's already: that source, and the name.
        std::string heldBy = {};
        std::string name = {};
    };
    // A mesh some of whose geometry is not in the files.
    struct UnexportedMesh {
        std::u16string node;   // the node's name
        std::u16string reason; // why, as the summary shows it
    };
    // What a bone could not keep, in the order its line tells it.
    enum BoneFault : uint32_t {
        BONE_REST_NOT_FINITE = 1,     // its rest transform: the identity stands in its place
        BONE_KEYS_NOT_FINITE = 2,     // a key: the bone has no track and stays at rest
        // Its parent's transform has no inverse where its rest transform or
        // a key is taken: what is written is as for the two above.
        BONE_PARENT_SINGULAR = 4,
        BONE_BIND_SINGULAR = 8,       // its init transform in a skin: the submeshes it skins are not written
        BONE_SKIN_BIND_SINGULAR = 16, // the init transform of the mesh it carries: that skin is not written
    };
    // A sequence whose frames the export's frames do not all hold.
    struct SequencePastFrames {
        std::u16string node; // the node whose note track holds it
        int32_t id;
        int64_t firstFrame, lastFrame;
        int64_t sharedFirst, sharedLast; // those exported; first > last for none
    };
    // A bone some of whose values are not in the files.
    struct UnexportedBone {
        int32_t bone;        // its index; -1 for a node that is no bone of the export
        std::u16string node; // the node's name
        uint32_t faults;     // BoneFault bits
    };

    // Progress goes to `host`; none without one.
    explicit ExportReport(MaxSDK::Interface* host);
    ExportReport(const ExportReport&) = delete;
    ExportReport& operator=(const ExportReport&) = delete;

    // A message box without owner, with an OK button and `icon`
    // (Platform::MB_ICONWARNING, ...).
    void message(std::u16string_view text, const char16_t* caption, unsigned icon = 0);
    // The same with each "%s" of `format` replaced by the next of `args`.
    void message(std::u16string_view format, std::initializer_list<std::u16string_view> args,
                 const char16_t* caption, unsigned icon = 0);

    // The host's bar at `done` of `total` (integer percent), shown, titled
    // NODE_PROGRESS_TITLE; nothing when there is no host or no total.
    void progress(size_t done, size_t total);

    // Keeps each texture path once: the copy of a path that failed already
    // (the default texture of every material without one) is not listed again.
    void textureNotCopied(FailedCopy copy);
    const std::vector<FailedCopy>& failedCopies() const { return m_failedCopies; }
    void meshNotExported(UnexportedMesh mesh);
    // Adds `fault` to the bone's entry: one per bone index (per name for a
    // node that is no bone), however often it is told.
    void boneNotExported(int32_t bone, std::u16string_view node, BoneFault fault);
    const std::vector<UnexportedBone>& unexportedBones() const { return m_unexportedBones; }
    void sequencePastFrames(SequencePastFrames sequence);

    // What went wrong without stopping the export, told after the files are
    // written, one message box (caption "Error") each: the texture copies
    // that failed (MSG_TEXTURE_COPIES_FAILED and the first
    // SUMMARY_MAX_LINES of them with why: a missing source, the default
    // texture missing, a target that cannot be written, no target root, a
    // name another source has),
    // then the meshes not written whole (MSG_MESHES_NOT_EXPORTED and their
    // nodes), then the bones (MSG_BONES_NOT_EXPORTED, in bone order). True
    // when there was nothing to tell.
    bool summarize();

private:
    MaxSDK::Interface* m_host;
    std::vector<FailedCopy> m_failedCopies;
    std::vector<UnexportedMesh> m_unexportedMeshes;
    std::vector<UnexportedBone> m_unexportedBones;
    std::vector<SequencePastFrames> m_sequencesPastFrames;
};

// One export's context. Converters keep a reference to it for as long as
// they work; it outlives them all.
class ExportContext {
public:
    ExportContext(const EXPORT_SETTING_T& settings, MaxSDK::Interface* host, int32_t startTick, int32_t endTick);
    ExportContext(const ExportContext&) = delete;
    ExportContext& operator=(const ExportContext&) = delete;

    // The record as the export was started with it (the process-wide one in
    // an export; a test's own elsewhere).
    const EXPORT_SETTING_T& settings;
    // The host of the export; null for converters driven without one.
    MaxSDK::Interface* const host;
    // The export's range in host ticks.
    const int32_t startTick;
    const int32_t endTick;
    ExportReport report;
    // The samples the export may take: defaultSampleBudget() when made.
    uint64_t sampleBudget;
    // Per bone node, the scale the export removed from its rest transform
    // (its converter's restRemoved), for the bones where that is not
    // NOTHING_REMOVED (dummies that carry a scale): a skin's bind matrix of
    // such a bone takes it back, so that it agrees with the bone's stored
    // transform.
    std::unordered_map<MaxSDK::INode*, MaxSDK::Point3> restRemovedByNode;
    // The texture files the export has copied, by name.
    TextureCopies textureCopies;

    // Takes `samples` of the budget, before anything is allocated for them.
    // When fewer are left, takes none, tells MSG_FRAME_RANGE_TOO_LARGE
    // (caption "Error") with the range's frames, the first time only, and
    // answers false: the export is to stop.
    bool takeSamples(uint64_t samples);
    // True once a takeSamples was refused.
    bool overBudget() const { return m_overBudget; }

private:
    uint64_t m_samplesTaken = 0;
    bool m_overBudget = false;
};

} // namespace VLEXP
