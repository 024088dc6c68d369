#!/usr/bin/env python3
"""Writes the scenes that tests/runtime/zelkplay_e2e_test.cpp exports, loads
and plays against the host stand-in:

    python3 tests/data/scenes/play/make_play_scenes.py [--out DIR]

- materials.json: a shader material with an animated float, an animated
  colour whose alpha is 0.6 and a constant float, on a rigid box and on a
  skinned strip, over two note-track sequences;
- scaleddummy.json: a dummy scaled by 2 carrying a two-bone chain and a
  skinned strip, some of whose vertices are weighted to the dummy itself;
- mirroredpart.json: a box with a negative scale and a plain one, both
  rigid parts on one moving bone;
- notetracks.json: a looping sequence and one that moves only the bones it
  names (-selectbonesname, '#' for a blank), with a skinned strip;
- looppast.json: a looping sequence over frames 10-30 of a turning bone with
  a rigid blade and an animated material value, exported over frames 0-20;
- loopmidend.json: the same sequence ending between frames 20 and 21,
  exported over all its frames;
- nonuniform.json, nonuniformmild.json: a moving dummy scaled (2, 1, 0.5),
  or (1, 1, 1.2), over a chain turned against its axes with a rigid cap,
  an unturned bone and a skin on the dummy and the chain;
- animscale.json: a dummy whose scale runs 1 -> 2 -> 1 with a skin partly
  weighted to it.

The host's keys are steps, and the exporter samples whole frames. So that the
host at a tick between two frames is where an animation sampled at the frames
and interpolated should be, every keyed value moves linearly between frames
(translations, one rotation angle per node about a fixed axis, material
values) and is keyed every 48 ticks (10 ms at 240 ticks a frame), frames
included. The motions themselves are waves, so that keyframe reduction drops
some keys and keeps others.

Everything is computed from the tables below, so the output is the same on
every run: change a table and run the script again.
"""

import argparse
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
# The sample's writer, so that both read alike in a diff.
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "samples", "character"))
from make_character import dumps  # noqa: E402

TICKS_PER_FRAME = 240  # 20 frames a second: 50 ms a frame
KEY_STEP = 48          # a key every 10 ms
THRESHOLDS = {"position": 0.01, "rotation": 0.5, "scale": 0.001}


def wave(frame, period, amplitude, until=None):
    """amplitude x sin(2 pi frame / period), held at 0 from frame `until` on."""
    if until is not None and frame >= until:
        return 0.0
    return amplitude * math.sin(2.0 * math.pi * frame / period)


def r6(x):
    """Six decimals, and no negative zero."""
    v = round(x, 6)
    return 0.0 if v == 0 else v


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def local_keys(motion, last_frame):
    """Keys of a local transform: `motion(frame)` gives (translation, axis,
    angle in degrees, scale) at whole frames; between them the translation,
    the angle and a scale that changes move linearly."""
    keys = []
    for tick in range(0, last_frame * TICKS_PER_FRAME + 1, KEY_STEP):
        f, rest = divmod(tick, TICKS_PER_FRAME)
        t0, axis, a0, scale = motion(f)
        if rest:
            t1, axis1, a1, scale1 = motion(f + 1)
            assert axis1 == axis
            t = rest / TICKS_PER_FRAME
            t0 = lerp(t0, t1, t)
            a0 = a0 + (a1 - a0) * t
            if scale is not None and scale1 != scale:
                scale = [r6(c) for c in lerp(scale, scale1, t)]
        rotation = [0.0, 0.0, 0.0]
        rotation["xyz".index(axis)] = r6(a0)
        matrix = {"rotation": rotation, "translation": [r6(c) for c in t0]}
        if scale is not None:
            matrix = {"scale": list(scale), **matrix}
        keys.append({"tick": tick, "matrix": matrix})
    return keys


def value_keys(value, last_frame):
    """Keys of a material value: `value(frame)` (a list) at whole frames,
    linear between them."""
    keys = []
    for tick in range(0, last_frame * TICKS_PER_FRAME + 1, KEY_STEP):
        f, rest = divmod(tick, TICKS_PER_FRAME)
        v = value(f)
        if rest:
            v = lerp(v, value(f + 1), rest / TICKS_PER_FRAME)
        v = [r6(c) for c in v]
        keys.append({"tick": tick, "value": v[0] if len(v) == 1 else v})
    return keys


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def oriented(verts, face, outward):
    """The face wound so that (v1 - v0) x (v2 - v0) points along `outward`."""
    a, b, c = (verts[i] for i in face)
    return face if dot(cross(sub(b, a), sub(c, a)), outward) > 0 else [face[0], face[2], face[1]]


def box(lo, hi):
    """Eight corners, twelve outward triangles, a smoothing group per side."""
    verts = [[(lo, hi)[(i >> k) & 1][k] for k in range(3)] for i in range(8)]
    faces, groups = [], []
    for axis in range(3):
        for side in (0, 1):
            corners = [i for i in range(8) if (i >> axis) & 1 == side]
            a, b, c, d = corners[0], corners[1], corners[3], corners[2]
            outward = [0.0, 0.0, 0.0]
            outward[axis] = 1.0 if side else -1.0
            for tri in ([a, b, c], [a, c, d]):
                faces.append(oriented(verts, tri, outward))
                groups.append(1 << (2 * axis + side))
    return {"verts": verts, "faces": faces, "smGroups": groups}


def strip(points, across, facing):
    """Two rows of vertices, at each point minus and plus `across`, joined by
    two triangles a segment that face along `facing`; one smoothing group."""
    verts = []
    for p in points:
        verts.append([r6(p[k] - across[k]) for k in range(3)])
        verts.append([r6(p[k] + across[k]) for k in range(3)])
    faces = []
    for s in range(len(points) - 1):
        a, b, c, d = 2 * s, 2 * s + 1, 2 * s + 3, 2 * s + 2
        faces.append(oriented(verts, [a, b, c], facing))
        faces.append(oriented(verts, [a, c, d], facing))
    return {"verts": verts, "faces": faces, "smGroups": [1] * len(faces)}


def skin(bones, weights_per_point):
    """Skin weights for a strip: each point's weights ({bone: weight}) on both
    of its vertices."""
    weights = []
    for w in weights_per_point:
        entry = [[bones.index(b), v] for b, v in w.items()]
        weights += [entry, entry]
    return {"type": "skin", "bones": bones, "weights": weights}


def aabb(lo, hi):
    return {"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": [lo, hi, [hi[0], lo[1], lo[2]]],
                                                                "faces": [[0, 1, 2]]}}}


def note(tick, text):
    return {"tick": tick, "text": text}


def frames_tick(frame):
    return frame * TICKS_PER_FRAME


def document(name, last_frame, nodes, materials=None, frames=None):
    doc = {
        "version": 1,
        "ticksPerFrame": TICKS_PER_FRAME,
        "animRange": [0, frames_tick(last_frame)],
        "hostDir": "host\\",
    }
    if materials:
        doc["materials"] = materials
    doc["export"] = {
        "type": "animated",
        "output": "out\\" + name + ".zmod",
        "frames": frames or [0, last_frame],
        "normals": True,
        "tangents": False,
        "uvSets": 0,
        "thresholds": THRESHOLDS,
        "targetRoot": "out\\res",
    }
    doc["nodes"] = nodes
    return doc


def materials_scene():
    last = 20

    def glow(f):
        return [2.0 + 1.5 * math.sin(2.0 * math.pi * f / 20)]

    def tint(f):
        return [0.5 + 0.4 * math.sin(2.0 * math.pi * f / 10), 0.3 + 0.2 * math.cos(2.0 * math.pi * f / 16),
                0.8 - 0.5 * f / last, 0.6]

    materials = {
        "Glow": {
            "type": "shader",
            "effectFile": "fx\\max_glow.fx",
            "params": [
                {"name": "g_Glow", "type": "float", "keys": value_keys(glow, last), "animated": True},
                {"name": "g_Tint", "type": "frgba", "keys": value_keys(tint, last), "animated": True},
                {"name": "g_Rim", "type": "float", "value": 0.25},
            ],
        }
    }
    cloth_points = [(0.0, 1.0, float(z)) for z in range(9)]
    cloth_weights = [{"Post": 1.0}] * 4 + [{"Post": 0.5, "Arm": 0.5}] + [{"Arm": 1.0}] * 4
    nodes = [
        {
            "name": "Post",
            "object": {"type": "dummy"},
            "localTm": local_keys(lambda f: ((wave(f, 20, 2.0), 0.0, 0.0), "z", wave(f, 16, 30.0), None), last),
            "noteTracks": [[
                note(0, "ZelkBegin -name 1"), note(frames_tick(8), "ZelkEnd"),
                note(frames_tick(10), "ZelkBegin -name 2"), note(frames_tick(20), "ZelkEnd"),
            ]],
            "children": [
                {
                    "name": "Arm",
                    "object": {"type": "bone"},
                    "localTm": local_keys(lambda f: ((0.0, 0.0, 4.0), "x", wave(f, 10, 25.0), None), last),
                    "children": [
                        {
                            "name": "Lamp",
                            "material": "Glow",
                            "localTm": {"translation": [0, 0, 3]},
                            "object": {"type": "mesh", "mesh": box([-0.5, -0.5, -0.5], [0.5, 0.5, 0.5])},
                        }
                    ],
                }
            ],
        },
        {
            "name": "Cloth",
            "material": "Glow",
            "object": {
                "type": "mesh",
                "mesh": strip(cloth_points, (0.5, 0.0, 0.0), (0.0, 1.0, 0.0)),
                "modifiers": [skin(["Post", "Arm"], cloth_weights)],
            },
        },
        aabb([-10, -10, -2], [10, 10, 12]),
    ]
    return document("materials", last, nodes, materials)


def scaled_dummy_scene():
    last = 16
    # At frame 0 nothing is turned: the dummy is at (1, 0, 2), scaled by 2,
    # so Upper is 3 units out, Lower 4 more and the chain ends at x = 11.
    base0 = (1.0, 0.0, 2.0)
    points = [(float(x), 0.0, 2.0) for x in range(1, 12)]
    weights = ([{"Base": 1.0}] * 2 + [{"Base": 0.7, "Upper": 0.3}, {"Base": 0.5, "Upper": 0.5}] +
               [{"Upper": 1.0}] * 3 + [{"Upper": 0.5, "Lower": 0.5}] + [{"Lower": 1.0}] * 3)
    # The strip's node sits on the dummy, so its points are in the dummy's
    # scaled frame.
    local = [tuple((p[k] - base0[k]) / 2.0 for k in range(3)) for p in points]
    nodes = [
        {
            "name": "Base",
            "object": {"type": "dummy"},
            "localTm": local_keys(
                lambda f: ((1.0 + wave(f, 16, 0.5), 0.0, 2.0), "z", wave(f, 16, 20.0), [2, 2, 2]), last),
            "children": [
                {
                    "name": "Upper",
                    "object": {"type": "bone"},
                    "localTm": local_keys(lambda f: ((1.5, 0.0, 0.0), "y", wave(f, 8, -30.0), None), last),
                    "children": [
                        {
                            "name": "Lower",
                            "object": {"type": "bone"},
                            "localTm": local_keys(lambda f: ((2.0, 0.0, 0.0), "y", wave(f, 16, 40.0), None),
                                                  last),
                        }
                    ],
                },
                {
                    "name": "Strip",
                    "localTm": {"translation": [0, 0, 0]},
                    "object": {
                        "type": "mesh",
                        "mesh": strip(local, (0.0, 0.25, 0.0), (0.0, 0.0, 1.0)),
                        "modifiers": [skin(["Base", "Upper", "Lower"], weights)],
                    },
                },
            ],
        },
        aabb([-16, -16, -8], [16, 16, 16]),
    ]
    return document("scaleddummy", last, nodes)


def mirrored_part_scene():
    last = 12
    part = box([0.2, -1.0, -0.8], [0.6, 1.0, 1.2])
    nodes = [
        {
            "name": "Arm",
            "object": {"type": "bone"},
            "localTm": local_keys(lambda f: ((wave(f, 12, 0.5), 0.0, 3.0), "z", wave(f, 12, 45.0), None), last),
            "children": [
                {
                    "name": "Shield",
                    "localTm": {"scale": [-1, 1, 1], "translation": [2, 0, 0]},
                    "object": {"type": "mesh", "mesh": part},
                },
                {
                    "name": "Plate",
                    "localTm": {"translation": [-2, 0, 0]},
                    "object": {"type": "mesh", "mesh": part},
                },
            ],
        },
        aabb([-8, -8, -2], [8, 8, 8]),
    ]
    return document("mirroredpart", last, nodes)


def note_track_scene():
    last = 24
    # Sequence 1 (frames 0-10) loops and moves everything; sequence 2
    # (frames 12-24) moves only the arm and the hand, the rest staying at
    # rest in the host as the engine keeps it.
    points = [(float(x), 0.0, 6.0) for x in range(6)]
    weights = ([{"Hips": 1.0}, {"Hips": 0.5, "Arm L": 0.5}, {"Arm L": 1.0}, {"Arm L": 0.6, "Hand L": 0.4}] +
               [{"Hand L": 1.0}] * 2)
    nodes = [
        {
            "name": "Hips",
            "object": {"type": "dummy"},
            "localTm": local_keys(
                lambda f: ((0.0, 0.0, 5.0 + wave(f, 10, 0.5, until=10)), "z", wave(f, 10, 15.0, until=10), None),
                last),
            "noteTracks": [[
                note(0, "ZelkBegin -name 1 -loop 1"), note(frames_tick(10), "ZelkEnd"),
                note(frames_tick(12), "ZelkBegin -name 2 -selectbonesname Arm#L@Hand#L"),
                note(frames_tick(24), "ZelkEnd"),
            ]],
            "children": [
                {
                    "name": "Tail",
                    "object": {"type": "bone"},
                    "localTm": local_keys(lambda f: ((0.0, -1.0, 0.0), "x", wave(f, 5, 20.0, until=10), None), last),
                },
                {
                    "name": "Arm L",
                    "object": {"type": "bone"},
                    "localTm": local_keys(lambda f: ((1.0, 0.0, 1.0), "y", wave(f, 10, 30.0), None), last),
                    "children": [
                        {
                            "name": "Hand L",
                            "object": {"type": "bone"},
                            "localTm": local_keys(lambda f: ((2.5, 0.0, 0.0), "z", wave(f, 8, 40.0), None), last),
                        }
                    ],
                },
            ],
        },
        {
            "name": "Sleeve",
            "object": {
                "type": "mesh",
                "mesh": strip(points, (0.0, 0.4, 0.0), (0.0, 0.0, 1.0)),
                "modifiers": [skin(["Hips", "Arm L", "Hand L"], weights)],
            },
        },
        aabb([-8, -8, -2], [8, 8, 12]),
    ]
    return document("notetracks", last, nodes)


def spin_rig(blade_material=None):
    """A bone Spin turning 9 degrees a frame about z with a rigid blade on
    it, 3 units out."""
    blade = {
        "name": "Blade",
        "localTm": {"translation": [3, 0, 0]},
        "object": {"type": "mesh", "mesh": box([-0.5, -0.25, -0.25], [0.5, 0.25, 0.25])},
    }
    if blade_material:
        blade["material"] = blade_material
    return {
        "name": "Spin",
        "object": {"type": "bone"},
        "localTm": local_keys(lambda f: ((0.0, 0.0, 2.0), "z", 9.0 * f, None), 30),
        "children": [blade],
    }


def loop_past_scene():
    # A looping sequence over frames 10-30 exported over frames 0-20: past
    # frame 20 the file holds frame 20, and the engine holds it until the
    # clock wraps at the sequence's end. The blade's material value holds
    # as well.
    last = 30

    def glow(f):
        return [1.0 + 0.1 * f]

    materials = {
        "Glow": {
            "type": "shader",
            "effectFile": "fx\\max_glow.fx",
            "params": [
                {"name": "g_Glow", "type": "float", "keys": value_keys(glow, last), "animated": True},
                {"name": "g_Tint", "type": "frgba", "value": [0.5, 0.5, 0.5, 1.0]},
                {"name": "g_Rim", "type": "float", "value": 0.25},
            ],
        }
    }
    rig = spin_rig("Glow")
    rig["noteTracks"] = [[note(frames_tick(10), "ZelkBegin -name 1 -loop 1"), note(frames_tick(30), "ZelkEnd")]]
    nodes = [rig, aabb([-8, -8, -2], [8, 8, 6])]
    return document("looppast", last, nodes, materials, frames=[0, 20])


def loop_mid_end_scene():
    # The same looping sequence ending 20 ms (on a key of the host's) after
    # frame 20, within the exported frames: its keys are frames 10-20, the
    # last of which the bone holds for those 20 ms of every round.
    rig = spin_rig()
    rig["noteTracks"] = [[note(frames_tick(10), "ZelkBegin -name 1 -loop 1"),
                          note(frames_tick(20) + 2 * KEY_STEP, "ZelkEnd")]]
    nodes = [rig, aabb([-8, -8, -2], [8, 8, 6])]
    return document("loopmidend", 30, nodes)


def non_uniform_scene(name, scale):
    # A moving dummy of unequal scales over a chain turned against its axes
    # (Upper about y, Lower about z), a rigid Cap at the chain's end, a bone
    # that is not turned, and a skin on the dummy and the chain.
    last = 16
    points = [(float(x), 0.0, 5.0) for x in range(0, 9)]
    weights = ([{"Stretch": 1.0}] * 2 + [{"Stretch": 0.5, "Upper": 0.5}] + [{"Upper": 1.0}] * 2 +
               [{"Upper": 0.5, "Lower": 0.5}] + [{"Lower": 1.0}] * 3)
    nodes = [
        {
            "name": "Stretch",
            "object": {"type": "dummy"},
            "localTm": local_keys(
                lambda f: ((wave(f, 16, 1.0), 0.0, 5.0), "z", wave(f, 16, 20.0), list(scale)), last),
            "children": [
                {
                    "name": "Upper",
                    "object": {"type": "bone"},
                    "localTm": local_keys(lambda f: ((1.0, 0.0, 0.0), "y", 45.0 + wave(f, 8, 20.0), None), last),
                    "children": [
                        {
                            "name": "Lower",
                            "object": {"type": "bone"},
                            "localTm": local_keys(lambda f: ((3.0, 0.0, 0.0), "z", 30.0 + wave(f, 16, 30.0), None),
                                                  last),
                            "children": [
                                {
                                    "name": "Cap",
                                    "localTm": {"translation": [2, 0, 0]},
                                    "object": {"type": "mesh",
                                               "mesh": box([-0.5, -0.5, -0.5], [0.5, 0.5, 0.5])},
                                }
                            ],
                        }
                    ],
                },
                {
                    "name": "Straight",
                    "object": {"type": "bone"},
                    "localTm": local_keys(lambda f: ((1.0, 2.0, wave(f, 8, 1.0)), "x", 0.0, None), last),
                },
            ],
        },
        {
            "name": "Strip",
            "object": {
                "type": "mesh",
                "mesh": strip(points, (0.0, 0.3, 0.0), (0.0, 0.0, 1.0)),
                "modifiers": [skin(["Stretch", "Upper", "Lower"], weights)],
            },
        },
        aabb([-20, -20, -10], [20, 20, 20]),
    ]
    return document(name, last, nodes)


def anim_scale_scene():
    # A dummy whose uniform scale runs 1 -> 2 -> 1, with a skin of which
    # some rings are weighted to the dummy itself and the rest to a bone on
    # it.
    last = 16

    def pulse(f):
        k = 1.5 - 0.5 * math.cos(2.0 * math.pi * f / last)
        return [r6(k)] * 3

    points = [(float(x), 0.0, 4.0) for x in range(0, 7)]
    weights = [{"Pulse": 1.0}] * 3 + [{"Pulse": 0.5, "Arm": 0.5}] + [{"Arm": 1.0}] * 3
    nodes = [
        {
            "name": "Pulse",
            "object": {"type": "dummy"},
            "localTm": local_keys(lambda f: ((wave(f, 16, 0.5), 0.0, 4.0), "z", wave(f, 8, 15.0), pulse(f)), last),
            "children": [
                {
                    "name": "Arm",
                    "object": {"type": "bone"},
                    "localTm": local_keys(lambda f: ((3.0, 0.0, 0.0), "y", wave(f, 16, 30.0), None), last),
                }
            ],
        },
        {
            "name": "Rings",
            "object": {
                "type": "mesh",
                "mesh": strip(points, (0.0, 0.5, 0.0), (0.0, 0.0, 1.0)),
                "modifiers": [skin(["Pulse", "Arm"], weights)],
            },
        },
        aabb([-16, -16, -8], [16, 16, 16]),
    ]
    return document("animscale", last, nodes)


TEMPLATES = """<?xml version="1.0" encoding="UTF-8"?>
<!-- The material templates of the played scenes' host: the one every
     material without a shader of its own gets, and the glow shader's. -->
<Materials>
    <Template name="stdmtl">
        <Params>
            <Param name="g_DiffuseTex" type="texture"/>
            <Param name="BLEND_MODE" type="macro" default="0"/>
            <Param name="DOUBLE_SIDE" type="macro"/>
            <Param name="g_SpecShiness" type="float" default="8.5"/>
            <Param name="g_SpecPower" type="float" default="1"/>
        </Params>
        <Technique name="main" lod="0" usage="2"/>
    </Template>
    <Template name="glow">
        <Params>
            <Param name="g_Glow" type="float" default="9"/>
            <Param name="g_Tint" type="color"/>
            <Param name="g_Rim" type="float" default="9"/>
        </Params>
        <Technique name="main" lod="0" usage="2"/>
    </Template>
</Materials>
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("utf-8"))


def main():
    parser = argparse.ArgumentParser(description="Writes the played scenes.")
    parser.add_argument("--out", default=HERE, help="the folder to write into (default: this script's)")
    out = parser.parse_args().out
    scenes = {
        "materials": materials_scene(),
        "scaleddummy": scaled_dummy_scene(),
        "mirroredpart": mirrored_part_scene(),
        "notetracks": note_track_scene(),
        "looppast": loop_past_scene(),
        "loopmidend": loop_mid_end_scene(),
        "nonuniform": non_uniform_scene("nonuniform", (2.0, 1.0, 0.5)),
        "nonuniformmild": non_uniform_scene("nonuniformmild", (1.0, 1.0, 1.2)),
        "animscale": anim_scale_scene(),
    }
    for name, doc in scenes.items():
        write(os.path.join(out, name + ".json"), dumps(doc) + "\n")
    write(os.path.join(out, "host", "shaders", "materials.xml"), TEMPLATES)


if __name__ == "__main__":
    main()
