// Fixtures of the mesh tests: the material fixture's texture roots and
// templates, its settings set for the export (every option on, a static
// model unless a test says otherwise), a scene and its bone list.
#pragma once

#include "exporter/vlexpmeshconv.h"
#include "exporter/vlexpmtlparams.h"
#include "platform/maxsdk/memscene.h"
#include "tests/exporter/vlexpmaterialsupport.h"
#include "tests/exporter/vlexpsupport.h"

#include <vector>

namespace VLEXPTest {

class MeshFixture : public MaterialFixture {
protected:
    MeshFixture()
    {
        scene.makeCurrent();
        settings.exportType = VLEXP::EXPORT_STATIC_MODEL;
        settings.normals = settings.tangents = settings.vertexColour = 1;
        settings.uvSetCount = 2;
    }

    MaxSDK::MemNode* meshNode(const MaxSDK::Mesh& mesh, const char16_t* name = u"Body")
    {
        MaxSDK::MemNode* node = scene.addNode(name);
        node->setObject(scene.addTriObject(mesh));
        return node;
    }
    int32_t convert(VLEXP::MeshConverter& c, MaxSDK::INode* node, int32_t count = 1, int32_t index = -1)
    {
        return c.convert(node, boneNodes, count, index, anims);
    }

    MaxSDK::MemScene scene;
    std::vector<MaxSDK::INode*> boneNodes;
    std::vector<VLEXP::MtlAnimData> anims;
};

} // namespace VLEXPTest
