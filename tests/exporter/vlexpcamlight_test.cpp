/*
 * Checks how single camera and light records are filled from an in-memory host scene, through a
 * table of cases each. Every case builds a fresh scene with one camera or light on a node and
 * converts it into a record made with a start and end tick. It then compares the record's fields
 * and counts the calls the conversion made on the host object. Conversion must return 0, and the
 * ticks given to the constructor must come through unchanged.
 */
#include "exporter/vlexpcamlight.h"

#include "platform/maxsdk/memscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace MaxSDK;
using VLEXP::CAMERA_EXP_T;
using VLEXP::LIGHT_EXP_T;

TEST(CameraRecords, Table)
{
    struct Case {
        const char* name;
        float fov;
        float aspect;
        bool ortho;
        bool manualClip;
        bool withTarget; // a target 30 units away
        float fovOverAspect, orthoSize, nearClip, farClip;
    };
    // Worked numbers: fovOverAspect is fov divided by the render aspect, as in 0.785398 / 1.333333
    // = 0.589049. An aspect of 0 gives 0 rather than a division by zero. The near and far clip are
    // 2 and 50 from the camera only under manual clipping, and 1 and 5000 otherwise. An
    // orthographic size is 30 with the target node 30 units away and 160 without one.
    const Case cases[] = {
        {"perspective", 0.785398f, 1.333333f, false, false, false, 0.589049f, 1.0f, 1.0f, 5000.0f},
        {"orthographic, its target distance", 1.0f, 2.0f, true, false, false, 0.5f, 160.0f, 1.0f, 5000.0f},
        {"orthographic with a target node", 1.0f, 2.0f, true, false, true, 0.5f, 30.0f, 1.0f, 5000.0f},
        {"manual clipping", 1.2f, 1.5f, false, true, false, 0.8f, 1.0f, 2.0f, 50.0f},
        {"a render aspect of zero", 1.2f, 0.0f, false, false, false, 0.0f, 1.0f, 1.0f, 5000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemScene scene;
        scene.setRenderAspect(c.aspect);
        MemCamera* camera = scene.addCamera();
        camera->fov = c.fov;
        camera->ortho = c.ortho;
        camera->manualClip = c.manualClip;
        // Set in every case, so any case without manual clipping shows that these values are
        // ignored.
        camera->nearClip = 2.0f;
        camera->farClip = 50.0f;
        MemNode* node = scene.addNode(u"Camera01");
        node->setObject(camera);
        if (c.withTarget) {
            MemNode* target = scene.addNode(u"Target");
            target->setTM(TransMatrix(Point3(0, 0, 30)));
            node->setTarget(target);
        }
        CAMERA_EXP_T record(160, 3200);
        EXPECT_EQ(record.convertCamera(&scene, node, camera), 0);
        EXPECT_NEAR(record.fovOverAspect, c.fovOverAspect, 1e-6f);
        EXPECT_EQ(record.orthoSize, c.orthoSize);
        EXPECT_EQ(record.aspect, c.aspect);
        EXPECT_EQ(record.nearClip, c.nearClip);
        EXPECT_EQ(record.farClip, c.farClip);
        EXPECT_EQ(record.reserved, 0u);
        EXPECT_EQ(record.startTick, 160);
        EXPECT_EQ(record.endTick, 3200);
        // Each conversion asks the camera to update its target exactly once.
        EXPECT_EQ(camera->updateTargetCalls, 1);
    }

    // A fresh record is zero but for its ticks, the reserved word too.
    const CAMERA_EXP_T fresh(1, 2);
    // The fresh record's first 24 bytes must be all zero, so the ticks 1 and 2 lie beyond them.
    const unsigned char zeros[24] = {};
    EXPECT_EQ(std::memcmp(&fresh, zeros, sizeof(zeros)), 0);
}

TEST(LightRecords, Table)
{
    struct Case {
        const char* name;
        int type;
        int decay;
        float farEnd;
        int spot, directional; // answers of IsSpot / IsDir; -1 from the type
        int32_t recordType;
        float attenuation, range;
        int tdistQueries;
    };
    // The expected attenuations fit 4 / end for inverse decay (100 gives 0.04, 8 gives 0.5) and
    // its square for inverse-square (200 gives 0.0004). Record type 0 with range 0 marks the
    // lights that stop early. Type 2 is given when a light answers neither spot nor directional.
    const Case cases[] = {
        {"omni without decay", OMNI_LGT, DECAY_NONE, 0.0f, -1, -1, 1, 1.0f, 10000.0f, 0},
        {"inverse-square decay", OMNI_LGT, DECAY_INVSQ, 200.0f, -1, -1, 1, 0.0004f, 10000.0f, 0},
        {"inverse decay", OMNI_LGT, DECAY_INV, 100.0f, -1, -1, 1, 0.04f, 10000.0f, 0},
        // A zero end would divide by zero: the record keeps its default.
        {"inverse decay to zero", OMNI_LGT, DECAY_INV, 0.0f, -1, -1, 1, 0.0f, 10000.0f, 0},
        {"inverse-square decay to zero", OMNI_LGT, DECAY_INVSQ, 0.0f, -1, -1, 1, 0.0f, 10000.0f, 0},
        {"a decay type the host does not name", OMNI_LGT, 7, 4.0f, -1, -1, 1, 1.0f, 10000.0f, 0},
        {"an omni light that answers spot", OMNI_LGT, DECAY_NONE, 0.0f, 1, 0, 1, 1.0f, 10000.0f, 0},
        // Spot and directional lights stop after the shape questions.
        {"spot", SPOT_LGT, DECAY_INVSQ, 200.0f, -1, -1, 0, 0.0f, 0.0f, 0},
        {"directional", DIRECT_LGT, DECAY_NONE, 0.0f, -1, -1, 0, 0.0f, 0.0f, 1},
        {"directional answering neither", DIRECT_LGT, DECAY_NONE, 0.0f, 0, 0, 2, 1.0f, 10000.0f, 0},
        {"free spot answering neither", FREE_SPOT_LGT, DECAY_INV, 8.0f, 0, 0, 2, 0.5f, 10000.0f, 0},
        {"ambient", AMBIENT_LGT, DECAY_NONE, 0.0f, -1, -1, 0, 1.0f, 10000.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemScene scene;
        MemLight* light = scene.addLight();
        light->type = c.type;
        light->decay = c.decay;
        light->atten[ATTEN_END] = c.farEnd;
        light->color = Color(0.25f, 0.5f, 0.75f);
        light->spot = c.spot;
        light->directional = c.directional;
        MemNode* node = scene.addNode(u"Light01");
        node->setObject(light);
        LIGHT_EXP_T record(0, 4800);
        EXPECT_EQ(record.convertLight(&scene, node, light), 0);
        EXPECT_EQ(record.type, c.recordType);
        EXPECT_FLOAT_EQ(record.attenuation, c.attenuation);
        // Guards the zero-end cases, where a division would give infinity.
        EXPECT_TRUE(std::isfinite(record.attenuation));
        EXPECT_EQ(record.range, c.range);
        EXPECT_EQ(record.reserved, 0u);
        EXPECT_EQ(light->tdistQueries, c.tdistQueries);
        // Only lights described in full take the host colour. The others keep white, and alpha is
        // 1 in every case.
        const bool described = c.range != 0.0f;
        EXPECT_EQ(record.colour[0], described ? 0.25f : 1.0f);
        EXPECT_EQ(record.colour[2], described ? 0.75f : 1.0f);
        EXPECT_EQ(record.colour[3], 1.0f);
        EXPECT_EQ(record.startTick, 0);
        EXPECT_EQ(record.endTick, 4800);
    }
}
