// The model's render paths: rigid pieces, pieces that follow one bone, and
// skinned pieces drawn once per skin patch with a palette of bone matrices.
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkshadercontext.h"
#include "engine/runtime/zelkskeletoninstance.h"

#include <cstring>

namespace Zelk {

// The sub-mesh's own material is resolved first, because an override that inherits the diffuse
// texture copies it from that material.
void SubMeshInstance::setupContext(ShaderContext* context, Material* override) const
{
    Material* material = resolveMaterial(nullptr);
    if (!context)
        return;
    if (override) {
        static const FixedString DIFFUSE("g_DiffuseTex");
        // This writes into the override itself, so every later sub-mesh drawn with the same
        // override starts from the texture copied here.
        if (override->getInheritDiffuseTexture() && material)
            override->setTexture(DIFFUSE, material->getTexture(DIFFUSE), 0);
        material = override;
    }
    context->setMaterial(material);
    // The alternative vertex data is used only while the flag is set; otherwise the normal vertex
    // source is used.
    VertexData* vertices = m_useAlternative ? m_alternative : vertexSource();
    // Index data goes in first because `setIndexData` also sets the vertex range from it.
    context->setIndexData(indexSource());
    context->setVertexData(vertices);
    context->declaration = vertices ? vertices->getDeclarationHandle() : 0;
    context->primitiveCount = m_primitiveCount;
    context->primitiveType = m_subMesh ? m_subMesh->getPrimitiveType() : 0;
    // Only the low three bits of the influence count are kept, and they replace whatever the
    // influence field of the pass key held. A count of 4 goes in as 4, and a count of 9 goes in as
    // 1.
    const uint64_t influences = m_subMesh ? (m_subMesh->getMaxBoneInfluences() & 7u) : 0;
    context->envKey.passKey =
        (context->envKey.passKey & ~Model::PASS_INFLUENCE_MASK) | (influences << Model::PASS_INFLUENCE_SHIFT);
}

void Model::render(Renderer& renderer, const RenderView& view)
{
    renderWith(renderer, view, nullptr);
}

void Model::renderWith(Renderer& renderer, const RenderView& view, Material* overrideMaterial)
{
    // The counter restarts at every render call, so the small depth steps in `setSharedState`
    // count only this call's draws.
    m_drawCounter = 0;
    forEachMeshInstance([&](MeshInstance& mesh) {
        if (!mesh.isVisible())
            return;
        // A mesh with no mesh data takes the rigid path.
        if (mesh.getMeshData() && mesh.getMeshData()->isSkinned())
            renderSkinned(renderer, view, mesh, overrideMaterial);
        else
            renderRigid(renderer, view, mesh, overrideMaterial);
    });
}

namespace {

// Where this unit's contexts say they were filled (their debug source). The
// unit and lines are part of what the engine reports and are fixed values,
// not source lines: keep them as they are.
constexpr const char* SOURCE_UNIT = "zelkmodel";
constexpr int32_t LINE_RIGID_PIECE = 1823;
constexpr int32_t LINE_SKIN_PATCH = 1863;

// View-space depth of the model's origin: element [3][2] of world x view.
float originDepth(const Matrix4& world, const Matrix4& view)
{
    // The world matrix's translation row is moved by the view matrix, and the view-space z of the
    // result is used.
    return view.transform(Vector4(world[3][0], world[3][1], world[3][2], world[3][3])).z;
}

} // namespace

void Model::setSharedState(ShaderContext& context, const RenderView& view, float z, SubMeshInstance& sub,
                           Material* overrideMaterial)
{
    // Each draw already counted moves the key down by 0.1. With z = 10 and two draws already made,
    // the key is 9.8.
    context.depthKey = z - static_cast<float>(m_drawCounter) * 0.1f;
    // The first four shader values become the colour add, and the values after them become the
    // instance data.
    std::memcpy(context.colourAdd, m_shaderValues, sizeof context.colourAdd);
    std::memcpy(context.instanceData, m_shaderValues + 4, sizeof context.instanceData);
    // The pass key starts again from the view's key on every draw. Because of this, the
    // transparent bit and the influence bits from `setupContext` are added on top of it, and
    // `setupContext` has to come last.
    context.envKey.passKey = view.passKey;
    // NaN counts as transparent.
    const float alpha = getWorldAlpha();
    if (!(alpha >= 1.0f)) {
        context.envKey.passKey |= PASS_TRANSPARENT;
        context.addValueParam(SAC_MODEL_TRANSPARENT, &alpha, SPT_FLOAT, 1);
    }
    sub.setupContext(&context, overrideMaterial);
}

bool Model::renderRigid(Renderer& renderer, const RenderView& view, MeshInstance& mesh, Material* overrideMaterial)
{
    const Matrix4& world = getUpdatedWorldMatrix();
    const float z = originDepth(world, view.view);
    // -1 means the mesh follows no bone, and it is also used when there is no mesh data.
    const int32_t boneIndex = mesh.getMeshData() ? mesh.getMeshData()->getBoneIndex() : -1;
    for (SubMeshInstance* sub : mesh.getSubMeshInstances()) {
        const SubMeshData* data = sub->getSubMeshData();
        if (boneIndex < 0 && data && !data->getSkinPatches().empty()) {
            // Drawn by patch at the current depth, not counted.
            if (!drawSkinPatches(renderer, view, *sub, z, overrideMaterial))
                return false;
            continue;
        }
        // A sub-mesh with no material is skipped before any context is taken from the pool.
        if (!sub->resolveMaterial(overrideMaterial))
            continue;
        ShaderContext* c = renderer.getContext(m_renderPriority);
        // When the pool is exhausted, the rest of this mesh is left undrawn and false is returned.
        // `renderWith` ignores the result.
        if (!c)
            return false;
        c->setDebugSource(SOURCE_UNIT, LINE_RIGID_PIECE, this);
        setSharedState(*c, view, z, *sub, overrideMaterial);
        if (boneIndex < 0) {
            c->bindAutoConstants(renderer, this, view, nullptr);
        } else {
            // World constants are bound from the model's world matrix, passed as a pointer. No
            // object is passed, so the object's own update does not run.
            c->bindAutoConstants(renderer, nullptr, view, &world);
            if (m_skeleton) {
                // This replaces the influence count that `setupContext` wrote with the
                // bone-attached marker.
                c->envKey.passKey = (c->envKey.passKey & ~PASS_INFLUENCE_MASK) | PASS_BONE_ATTACHED;
                // Rows of the transposed bone matrix: its first three columns.
                Matrix4 bone = m_skeleton->getBoneWorld(boneIndex);
                bone.transpose();
                c->addValueParam(SAC_BONE_TM, &bone.m[0][0], SPT_FLOAT4, 3);
            }
        }
        ++m_drawCounter;
    }
    return true;
}

bool Model::renderSkinned(Renderer& renderer, const RenderView& view, MeshInstance& mesh,
                          Material* overrideMaterial)
{
    // Every patch of every sub-mesh uses this one origin depth.
    const float z = originDepth(getUpdatedWorldMatrix(), view.view);
    for (SubMeshInstance* sub : mesh.getSubMeshInstances()) {
        if (!drawSkinPatches(renderer, view, *sub, z, overrideMaterial))
            return false;
        // The counter goes up once per sub-mesh, not once per patch, so all patches of a sub-mesh
        // share one depth key.
        ++m_drawCounter;
    }
    return true;
}

bool Model::drawSkinPatches(Renderer& renderer, const RenderView& view, SubMeshInstance& sub, float z,
                            Material* overrideMaterial)
{
    const SubMeshData* data = sub.getSubMeshData();
    // Missing data or a missing material means nothing is drawn, and it is not reported as a
    // failure.
    if (!data || !sub.resolveMaterial(overrideMaterial))
        return true;
    for (const SkinPatch* patch : data->getSkinPatches()) {
        // Patches the palette cannot hold were reported when the instance was built.
        if (!patch || patch->getBones().size() > PALETTE_BONES)
            continue;
        ShaderContext* c = renderer.getContext(m_renderPriority);
        if (!c)
            return false;
        c->setDebugSource(SOURCE_UNIT, LINE_SKIN_PATCH, this);
        setSharedState(*c, view, z, sub, overrideMaterial);
        // A patch binds its constants with this object, so they use the model's updated world
        // matrix.
        c->bindAutoConstants(renderer, this, view, nullptr);

        // On the stack and copied once into the pool.
        float palette[PALETTE_BONES * 3][4];
        const auto& bones = patch->getBones();
        const auto& bind = patch->getBoneMatrices();
        for (size_t j = 0; j < bones.size(); ++j) {
            Matrix4 m = Matrix4::IDENTITY;
            if (m_skeleton) {
                const Matrix4& w = m_skeleton->getBoneWorld(bones[j]);
                // A bone with a bind matrix gets bind × bone world. A bone without one gets the
                // bone world alone. Every bone is the identity when there is no skeleton.
                m = j < bind.size() ? bind[j] * w : w;
            }
            // Each matrix takes three palette rows, and row r is column r of the matrix. For bone
            // j = 2, these are rows 6, 7 and 8.
            for (int r = 0; r < 3; ++r) {
                float* row = palette[3 * j + static_cast<size_t>(r)];
                row[0] = m[0][r];
                row[1] = m[1][r];
                row[2] = m[2][r];
                row[3] = m[3][r];
            }
        }
        // The count is 3 float4 per bone. A patch with no bones stores nothing, because the pool
        // refuses a size of zero.
        c->addValueParam(SAC_BONE_TM, palette, SPT_FLOAT4, 3 * bones.size());
        // These overwrite the vertex range that `setIndexData` set and the primitive count that
        // `setupContext` set, so the draw covers only this patch.
        c->vertexStart = patch->getVertexStart();
        c->vertexCount = patch->getVertexCount();
        c->indexStart = patch->getIndexStart();
        c->primitiveCount = getPrimitiveCount(data->getPrimitiveType(), patch->getIndexCount());
    }
    return true;
}

} // namespace Zelk
