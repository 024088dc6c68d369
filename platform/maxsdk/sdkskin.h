// The export interfaces of the two skinning modifiers, Physique and Skin.
//
// Physique: modifier->GetInterface(I_PHYINTERFACE) gives the IPhysiqueExport;
// its context for a node gives a vertex interface per vertex, to be given
// back with ReleaseVertexInterface; the context is given back with
// ReleaseContextInterface and the export interface with
// modifier->ReleaseInterface(I_PHYINTERFACE, x).
// Skin: modifier->GetInterface(I_SKIN) gives the ISkin; its context data for
// a node belongs to the modifier (nothing to give back but the ISkin).
#pragma once

#include "platform/maxsdk/sdkscene.h"

namespace MaxSDK {

// Physique vertex types.
constexpr int RIGID_TYPE = 1;
constexpr int DEFORMABLE_TYPE = 2;
constexpr int BLENDED_TYPE = 4;
constexpr int RIGID_BLENDED_TYPE = 5;
constexpr int DEFORMABLE_BLENDED_TYPE = 6;

// Physique results.
constexpr int MATRIX_RETURNED = 0;
constexpr int NODE_NOT_FOUND = 1;
constexpr int NO_MATRIX_SAVED = 2;
constexpr int INVALID_MOD_POINTER = 3;

class IPhyVertexExport {
public:
    virtual ~IPhyVertexExport() = default;
    virtual int GetVertexType() = 0;
};

class IPhyRigidVertex : public IPhyVertexExport {
public:
    virtual INode* GetNode() = 0;
    virtual Point3 GetOffsetVector() = 0;
};

class IPhyBlendedRigidVertex : public IPhyVertexExport {
public:
    virtual int GetNumberNodes() = 0;
    // Null / 0 outside 0 .. GetNumberNodes() - 1.
    virtual INode* GetNode(int i) = 0;
    virtual float GetWeight(int i) = 0;
    virtual Point3 GetOffsetVector(int i) = 0;
};

class IPhyContextExport {
public:
    virtual ~IPhyContextExport() = default;
    virtual void ConvertToRigid(BOOL flag = 1) = 0;
    virtual void AllowBlending(BOOL flag = 1) = 0;
    virtual int GetNumberVertices() = 0;
    // Null outside the vertices. A vertex of RIGID_TYPE is an IPhyRigidVertex;
    // every other type (RIGID_BLENDED_TYPE included) an IPhyBlendedRigidVertex.
    virtual IPhyVertexExport* GetVertexInterface(int i) = 0;
    virtual void ReleaseVertexInterface(IPhyVertexExport* vertex) = 0;
};

class IPhysiqueExport {
public:
    virtual ~IPhysiqueExport() = default;
    virtual int Version() = 0;
    // Null for a node the modifier does not deform.
    virtual IPhyContextExport* GetContextInterface(INode* node) = 0;
    virtual void ReleaseContextInterface(IPhyContextExport* context) = 0;
    // The node's transform when Physique was applied; MATRIX_RETURNED or an
    // error, the output untouched on an error.
    virtual int GetInitNodeTM(INode* node, Matrix3& initTM) = 0;
};

// Skin results.
constexpr int SKIN_OK = 0;
constexpr int SKIN_INVALID_NODE_PTR = 1;

class ISkinContextData {
public:
    virtual ~ISkinContextData() = default;
    virtual int GetNumPoints() = 0;
    // 0 / -1 / 0.0 outside the points and their assignments.
    virtual int GetNumAssignedBones(int vertex) = 0;
    // An index into the Skin's bone list; it may be negative.
    virtual int GetAssignedBone(int vertex, int index) = 0;
    virtual float GetBoneWeight(int vertex, int index) = 0;
};

class ISkin {
public:
    virtual ~ISkin() = default;
    virtual int GetNumBones() = 0;
    // Null outside 0 .. GetNumBones() - 1 and for an emptied slot.
    virtual INode* GetBone(int index) = 0;
    // Bind-time transforms. checkObjOffset puts the node's object offset in
    // front of the stored transform. SKIN_OK, or an error with tm untouched.
    virtual int GetBoneInitTM(INode* node, Matrix3& tm, bool checkObjOffset = false) = 0;
    virtual int GetSkinInitTM(INode* node, Matrix3& tm, bool checkObjOffset = false) = 0;
    // Null for a node the modifier does not deform.
    virtual ISkinContextData* GetContextInterface(INode* node) = 0;
};

} // namespace MaxSDK
