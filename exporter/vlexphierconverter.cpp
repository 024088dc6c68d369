/*
 * Walks the host's scene below a node depth-first with an explicit stack and sorts each node it
 * meets. Nodes named BSPDATA, PORTAL or AABB go to their special converters and their children are
 * not visited. Every other node is appended to boneNodes, with a boneNoScale entry kept in step,
 * and adds its note-track sequences and triggers. Its base object's superclass then lists it as
 * geometry tagged with the current cell, a camera or light record, or a scale-free dummy that may
 * open a new cell. The first nonzero code from any node ends the whole walk.
 */
#include "exporter/vlexphierconverter.h"

#include "exporter/vlexputil.h"
#include "platform/winui/asciicase.h"

namespace VLEXP {

using namespace MaxSDK;

namespace {

// The object under every derived object of the node's reference, or null.
Object* baseObject(INode* node)
{
    Object* object = node->GetObjectRef();
    // Derived objects are peeled off one at a time; a failed cast ends the chain with null rather
    // than looping.
    while (object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        auto* derived = dynamic_cast<IDerivedObject*>(object);
        object = derived ? derived->GetObjRef() : nullptr;
    }
    return object;
}

bool isOneOf(const Class_ID& id, std::initializer_list<Class_ID> ids)
{
    for (const Class_ID& other : ids)
        if (id == other)
            return true;
    return false;
}

} // namespace

HierConverter::HierConverter(ExportContext& context_) : context(context_)
{
    exportOnly = false;
}

// The members release what they hold: each mesh and BSP data reference once.
HierConverter::~HierConverter() = default;

int32_t HierConverter::walkNode(INode* node)
{
    if (!node)
        return 0;
    struct Pending {
        INode* node;
        int nextChild;
    };
    std::vector<Pending> pending;
    bool descend = false;
    // The start node is visited before the loop, so a special node given as the start node has
    // nothing below it walked.
    if (const int32_t code = visitNode(node, descend))
        return code;
    if (descend)
        pending.push_back({node, 0});
    while (!pending.empty()) {
        INode* parent = pending.back().node;
        // The counter is advanced before the child is read, so a null or finished child never
        // stalls the stack: with two children, indices 0 and 1 are visited and index 2 pops the
        // parent.
        const int i = pending.back().nextChild++;
        if (i >= parent->NumberOfChildren()) {
            pending.pop_back();
            continue;
        }
        INode* child = parent->GetChildNode(i);
        if (!child)
            continue;
        if (const int32_t code = visitNode(child, descend))
            return code;
        if (descend)
            pending.push_back({child, 0});
    }
    return 0;
}

int32_t HierConverter::visitNode(INode* node, bool& descend)
{
    descend = false;
    Object* object = baseObject(node);
    const MCHAR* wideName = node->GetName();
    char name[256];
    // The name is compared and stored in this 256-byte code-page form, not as wide text.
    copyToTextField(name, sizeof(name), wideName ? wideName : u"");

    // Compared as _stricmp does: ASCII letters without regard to case.
    if (Platform::equalIgnoringAsciiCase(name, "BSPDATA"))
        return convertBSPNode(node);
    if (Platform::equalIgnoringAsciiCase(name, "PORTAL"))
        return convertPortal(node);
    if (Platform::equalIgnoringAsciiCase(name, "AABB"))
        return readBoundingBoxNode(node);

    const size_t known = sequences.size();
    // A failed parse returns before the node is listed, so boneNodes never holds it.
    if (parseNoteTracks(node, sequences, triggers, context.report) != 0)
        return 1;
    // Records of earlier nodes were compared when they came, so only the new
    // ones can repeat an id (an export-only clip leaves a single record).
    for (size_t j = std::min(known, sequences.size()); j < sequences.size(); ++j) {
        // Each new record is compared with every earlier one, new ones included: with known = 3
        // and new records 3 and 4, record 4 is also compared with record 3.
        for (size_t i = 0; i < j; ++i) {
            if (sequences[i].id == sequences[j].id) {
                context.report.message(MSG_REPEATED_SEQUENCE_ID, CAPTION_ERROR);
                return 1;
            }
        }
    }

    // Both lists grow together, keeping a node's bone index valid in each; a node with no object
    // is still a bone.
    boneNodes.push_back(node);
    boneNoScale.push_back(0);
    if (object) {
        switch (object->SuperClassID()) {
        case GEOMOBJECT_CLASS_ID:
            // The cell is the latest cell dummy walked before this node in walk order, -1 before
            // any.
            if (isExportableMesh(node, object))
                geometryNodes.push_back({node, currentCell});
            break;
        case CAMERA_CLASS_ID:
            if (auto* camera = dynamic_cast<CameraObject*>(object)) {
                CAMERA_EXP_T record(context.startTick, context.endTick);
                // A failed conversion returns before the record is kept.
                if (const int32_t code = record.convertCamera(context.host, node, camera))
                    return code;
                cameras.push_back(record);
            }
            break;
        case LIGHT_CLASS_ID:
            if (auto* light = dynamic_cast<LightObject*>(object)) {
                LIGHT_EXP_T record(context.startTick, context.endTick);
                if (const int32_t code = record.convertLight(context.host, node, light))
                    return code;
                lights.push_back(record);
            }
            break;
        case HELPER_CLASS_ID:
            if (object->ClassID() == DUMMY_CLASS_ID) {
                boneNoScale.back() = 1;
                // A dummy with either property opens a cell; only its presence counts.
                MSTR value;
                if (node->GetUserPropString(u"Indoor", value) || node->GetUserPropString(u"OutdoorLighting", value)) {
                    // After the increment, currentCell equals the index the name is about to take
                    // in cellNames.
                    ++currentCell;
                    cellNames.emplace_back(name);
                }
            }
            break;
        default:
            break;
        }
    }
    descend = true;
    return 0;
}

bool HierConverter::isExportableMesh(INode* node, Object* object)
{
    if (!object || !object->CanConvertToType(TRIOBJ_CLASS_ID))
        return false;
    if (isOneOf(object->ClassID(), {DUMMY_CLASS_ID, BONE_CLASS_ID, BONE_OBJ_CLASSID}))
        return false;
    Control* controller = node ? node->GetTMController() : nullptr;
    // A node without a transform controller is not excluded by this test.
    return !controller ||
           !isOneOf(controller->ClassID(),
                    {BIPED_SLAVE_CONTROL_CLASS_ID, BIPED_ROOT_CONTROL_CLASS_ID, BIPED_FOOTPRINT_CLASS_ID});
}

std::pair<int32_t, int32_t> HierConverter::samplingRange() const
{
    if (exportOnly && !sequences.empty())
        return {sequences.front().beginTick, sequences.front().endTick};
    return {context.startTick, context.endTick};
}

} // namespace VLEXP
