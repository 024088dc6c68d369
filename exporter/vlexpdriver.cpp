// One export: the exporter's entry, the driver, the assembly of the output
// objects and the files they are written to.
#include "exporter/vlexpdriver.h"

#include "engine/foundation/zelkstring.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkresourcemanager.h"
#include "exporter/vlexpguard.h"
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpmeshconv.h"
#include "exporter/vlexporter.h"
#include "exporter/vlexpsettings.h"
#include "exporter/vlexputil.h"
#include "platform/winui/asciicase.h"
#include "platform/winui/filenamechars.h"
#include "platform/winui/messagebox.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <string>

namespace VLEXP {

using MaxSDK::INode;
using MaxSDK::Modifier;
using Zelk::RefPtr;

namespace {

void showError(std::u16string_view format, std::u16string_view arg)
{
    showMessage(formatText(format, {arg}).c_str(), CAPTION_ERROR);
}

// Saves through the engine's file manager; a file that cannot be written is
// shown by name, with the system's reason on the line below.
bool saveOutputFile(ExportReport& report, Zelk::BaseObject* object, const std::u16string& path)
{
    const std::string bytes = toSystemText(path.c_str());
    int error = 0;
    const bool saved = !bytes.empty() && Zelk::saveResourceFile(object, Zelk::FixedString(bytes.c_str()), &error);
    if (!saved)
        report.message(cannotWriteText(path, error), CAPTION_ERROR);
    return saved;
}

// The host's ticks per frame; never 0, so the frame arithmetic cannot trap.
int ticksPerFrame()
{
    return std::max(1, MaxSDK::GetTicksPerFrame());
}

MaxSDK::DWORD progressFunction(void*)
{
    return 0;
}

// Ends the host's progress bar when the export leaves by an exception
// (DoExport tells that one); the way out without one ends it itself.
class ProgressEndOnThrow {
public:
    explicit ProgressEndOnThrow(MaxSDK::Interface* host) : m_host(host), m_thrown(std::uncaught_exceptions()) {}
    ~ProgressEndOnThrow()
    {
        if (std::uncaught_exceptions() <= m_thrown)
            return;
        // Nothing may leave a destructor while an exception is on its way.
        try {
            m_host->ProgressEnd();
        } catch (...) {
        }
    }
    ProgressEndOnThrow(const ProgressEndOnThrow&) = delete;
    ProgressEndOnThrow& operator=(const ProgressEndOnThrow&) = delete;

private:
    MaxSDK::Interface* m_host;
    int m_thrown;
};

// The skinning modifiers stay off from the walk to the last file, and come
// back on however the driver leaves.
class ScopedSkinModifiersOff {
public:
    explicit ScopedSkinModifiersOff(INode* root) : m_switchedOff(disableSkinModifiers(root)) {}
    ~ScopedSkinModifiersOff() { enableSkinModifiers(m_switchedOff); }
    ScopedSkinModifiersOff(const ScopedSkinModifiersOff&) = delete;
    ScopedSkinModifiersOff& operator=(const ScopedSkinModifiersOff&) = delete;

private:
    std::vector<Modifier*> m_switchedOff;
};

bool isControlCharacter(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

} // namespace

std::u16string cannotWriteText(std::u16string_view path, int error)
{
    std::u16string text = formatText(MSG_CANNOT_WRITE_FILE, {path});
    if (error != 0) {
        char buffer[256];
        text += u'\n';
        text += Platform::utf8ToUtf16String(strerror_r(error, buffer, sizeof buffer));
    }
    return text;
}

bool makeOutputPath(std::u16string_view name, std::string& path)
{
    const std::u16string lowered = Platform::lowerAscii(name);
    std::string bytes = toSystemText(lowered.c_str());
    if (bytes.size() > MAX_OUTPUT_PATH_BYTES)
        return false;
    path = std::move(bytes);
    return true;
}

std::u16string outputFilePath(std::u16string_view name)
{
    const size_t start = fileNameStart(name);
    return std::u16string(name.substr(0, start)) + Platform::lowerAscii(name.substr(start));
}

size_t fileNameStart(std::u16string_view path)
{
    const size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? 0 : separator + 1;
}

std::u16string outputFolder(std::u16string_view path)
{
    const size_t start = fileNameStart(path);
    return std::u16string(path.substr(0, start == 0 ? 0 : start - 1));
}

std::u16string animationFilePath(std::u16string_view path)
{
    const size_t start = fileNameStart(path);
    const size_t dot = path.find_last_of(u'.');
    const size_t end = dot != std::u16string_view::npos && dot >= start ? dot : path.size();
    return std::u16string(path.substr(0, end)) + u".zanim";
}

bool isFileNameText(std::u16string_view name)
{
    std::string bytes;
    return std::none_of(name.begin(), name.end(), isControlCharacter) &&
           Platform::toMultiByteExact(Platform::CP_ACP, name, bytes);
}

bool spliceFileName(std::u16string_view meshName, std::u16string& fileName)
{
    if (meshName == u"." || meshName == u".." || !isFileNameText(meshName))
        return false;
    std::u16string name(meshName);
    for (char16_t& c : name)
        if (Platform::isForbiddenInFileName(c))
            c = u'_';
    fileName = name + u".zmod";
    return true;
}

std::vector<Modifier*> disableSkinModifiers(INode* node)
{
    std::vector<Modifier*> switchedOff;
    // The tree is walked with a list, not the call stack: a deep hierarchy
    // cannot exhaust it.
    std::vector<INode*> pending;
    if (node)
        pending.push_back(node);
    while (!pending.empty()) {
        INode* current = pending.back();
        pending.pop_back();
        for (int i = current->NumberOfChildren() - 1; i >= 0; --i)
            if (INode* child = current->GetChildNode(i))
                pending.push_back(child);
        if (!current->EvalWorldState(0).obj)
            continue;
        Modifier* modifier = findPhysiqueModifier(current);
        if (!modifier)
            modifier = findSkinModifier(current);
        // One the artist switched off is not ours to switch on afterwards.
        if (modifier && modifier->IsEnabled()) {
            modifier->DisableMod();
            switchedOff.push_back(modifier);
        }
    }
    return switchedOff;
}

void enableSkinModifiers(const std::vector<Modifier*>& switchedOff)
{
    for (Modifier* modifier : switchedOff)
        modifier->EnableMod();
}

int Orvandel::DoExport(const MCHAR* name, MaxSDK::ExpInterface*, MaxSDK::Interface* host,
                       MaxSDK::BOOL suppressPrompts, MaxSDK::DWORD)
{
    return guardEntry("DoExport", 0, [&] { return exportScene(name, host, suppressPrompts); });
}

int Orvandel::exportScene(const MCHAR* name, MaxSDK::Interface* host, MaxSDK::BOOL suppressPrompts)
{
    if (!host)
        return 0;
    EXPORT_SETTING_T& s = g_exportSettings;

    const MaxSDK::Interval range = host->GetAnimRange();
    const int tpf = ticksPerFrame();
    s.startFrame = range.Start() / tpf;
    s.endFrame = range.End() / tpf;

    if (!suppressPrompts) {
        const Platform::INT_PTR answer = showOptionsDialog(reinterpret_cast<Platform::LPARAM>(this));
        // Cancel is the artist's choice, not a failure: nothing is written,
        // not even the settings. A dialog that could not be shown is one.
        if (answer != Platform::IDOK)
            return answer == 0 ? 1 : 0;
    }

    // The record still holds the previous export's output path here.
    saveSettings(settingsFilePath().c_str());

    const std::u16string chosen = name ? std::u16string(name) : std::u16string();
    // A control byte, or a character the code page would write as another,
    // would name some other file than the one chosen.
    if (!isFileNameText(chosen)) {
        showError(MSG_CANNOT_WRITE_FILE, chosen);
        return 0;
    }
    std::string path;
    if (!makeOutputPath(chosen, path)) {
        showError(MSG_OUTPUT_PATH_TOO_LONG, Platform::lowerAscii(chosen));
        return 0;
    }
    // No name is no file, not one named by the extension alone.
    if (path.empty()) {
        showError(MSG_CANNOT_WRITE_FILE, chosen);
        return 0;
    }
    std::memset(s.outputPath, 0, sizeof s.outputPath);
    std::memcpy(s.outputPath, path.data(), path.size());

    const ProgressEndOnThrow endOnThrow(host);
    host->ProgressStart(EXPORT_PROGRESS_TITLE, 1, progressFunction, nullptr);
    const bool exported = runExport(host, outputFilePath(chosen));
    host->ProgressEnd();
    return exported ? 1 : 0;
}

bool Orvandel::runExport(MaxSDK::Interface* host, std::u16string_view outputPath)
{
    const EXPORT_SETTING_T& s = g_exportSettings;
    if (Zelk::ResourceManager* resources = Zelk::ResourceManager::getSingletonPtr()) {
        resources->purge(false);
        resources->purgeStep();
    }

    // Refused before any work: such a type would convert the scene and
    // write nothing.
    if (s.exportType < EXPORT_ANIMATED_MODEL || s.exportType > EXPORT_SINGLE_ANIMATION) {
        showError(MSG_UNKNOWN_EXPORT_TYPE, numberText(s.exportType));
        return false;
    }
    if (s.startFrame < 0) {
        showMessage(MSG_NEGATIVE_START_FRAME, CAPTION_ERROR);
        return false;
    }
    const int64_t tpf = ticksPerFrame();
    const int64_t startTick = int64_t(s.startFrame) * tpf, endTick = int64_t(s.endFrame) * tpf;
    constexpr int64_t maxTick = std::numeric_limits<int32_t>::max(), minTick = std::numeric_limits<int32_t>::min();
    if (startTick > maxTick || endTick > maxTick || endTick < minTick) {
        showError(MSG_FRAME_RANGE_TOO_LARGE, frameRangeText(s.startFrame, s.endFrame));
        return false;
    }

    ExportContext context(s, host, static_cast<int32_t>(startTick), static_cast<int32_t>(endTick));
    HierConverter converter(context);
    INode* root = host ? host->GetRootNode() : nullptr;
    if (!root)
        return false;
    const ScopedSkinModifiersOff skinOff(root);

    const int32_t walked = converter.walkNode(root);
    // The node count is told even when the walk failed as well.
    if (converter.boneNodes.size() > MAX_BONE_NODES) {
        context.report.message(MSG_TOO_MANY_NODES, CAPTION_NODES);
        return false;
    }
    if (walked != 0)
        return false;
    if (s.exportType == EXPORT_ANIMATED_MODEL && !converter.hasBoundingBox) {
        context.report.message(MSG_NO_BOUNDING_BOX, CAPTION_ERROR);
        return false;
    }
    if (converter.convertNodes() != 0)
        return false;

    bool written = true;
    switch (s.exportType) {
    case EXPORT_ANIMATED_MODEL:
    case EXPORT_STATIC_MODEL: {
        const RefPtr<Zelk::ModelData> model = buildModelData(root, converter);
        written = saveOutputFile(context.report, model.get(), std::u16string(outputPath));
        break;
    }
    case EXPORT_SPLICE_MODELS:
        written = exportSpliceModels(outputPath, root, converter);
        break;
    case EXPORT_SINGLE_ANIMATION: {
        const RefPtr<Zelk::AnimationData> animation =
            converter.buildAnimation(s.posThreshold, s.rotThreshold, s.scaleThreshold);
        written = saveOutputFile(context.report, animation.get(), animationFilePath(outputPath));
        break;
    }
    default:
        break;
    }

    // Told after every file is written, and fails the export.
    return context.report.summarize() && written;
}

RefPtr<Zelk::ModelData> Orvandel::buildModelData(INode* root, HierConverter& converter)
{
    const EXPORT_SETTING_T& s = converter.context.settings;
    auto model = RefPtr<Zelk::ModelData>::adopt(new Zelk::ModelData());
    model->setSkeleton(converter.buildSkeleton().detach());
    if (s.exportType == EXPORT_ANIMATED_MODEL) {
        // The model takes a reference of its own; ours goes with this scope.
        const RefPtr<Zelk::AnimationData> animation =
            converter.buildAnimation(s.posThreshold, s.rotThreshold, s.scaleThreshold);
        model->addAnimation(animation.get());
    }
    const Zelk::BoundingBox box = converter.getModelBounds();
    model->setBounds(box.min, box.max, box.isValid());
    model->setBSPData(converter.findBSPData(root).detach());
    for (const HierConverter::ANCHOR_T& anchor : converter.anchors)
        model->getAnchors().push_back(Zelk::ModelAnchor{anchor.boneIndex, anchor.anchorId});
    for (const HierConverter::MeshNodeData& entry : converter.meshNodes) {
        entry.mesh->addRef();
        model->addMesh(entry.mesh.get());
    }
    return model;
}

bool Orvandel::exportSpliceModels(std::u16string_view outputPath, INode*, HierConverter& converter)
{
    ExportReport& report = converter.context.report;
    const std::u16string folder = outputFolder(outputPath);
    // The host's file system ignores letter case: names that differ only in
    // it are one file.
    std::set<std::u16string> written;
    bool allWritten = true;
    for (const HierConverter::MeshNodeData& entry : converter.meshNodes) {
        const MCHAR* nodeName = entry.node ? entry.node->GetName() : nullptr;
        const std::u16string meshName = nodeName ? nodeName : u"";
        std::u16string fileName;
        if (!spliceFileName(meshName, fileName)) {
            report.message(MSG_BAD_SPLICE_NAME, {meshName}, CAPTION_ERROR);
            allWritten = false;
            continue;
        }
        const std::u16string path = folder.empty() ? fileName : folder + u"\\" + fileName;
        if (!written.insert(Platform::lowerAscii(fileName)).second)
            report.message(MSG_SAME_SPLICE_FILE, {path}, CAPTION_WARNING, Platform::MB_ICONWARNING);

        const auto model = RefPtr<Zelk::ModelData>::adopt(new Zelk::ModelData());
        model->setBSPData(converter.findBSPData(entry.node).detach());
        entry.mesh->addRef();
        model->addMesh(entry.mesh.get());
        // A mesh without vertices has no box to give.
        const Zelk::BoundingVolume& bounds = entry.mesh->getBounds();
        model->setBounds(bounds.min(), bounds.max(), hasVertices(*entry.mesh));
        allWritten = saveOutputFile(report, model.get(), path) && allWritten;
    }
    return allWritten;
}

} // namespace VLEXP
