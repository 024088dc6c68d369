#!/usr/bin/env python3
"""Writes the sample character scene and the files it uses.

    python3 samples/character/make_character.py [--out DIR]

The scene (character.json, in the scene-file format of docs/scene-format.md)
is a small character for the command-line host: a skeleton of 19 bones under
a dummy, a body of tubes along the bones skinned to them with two
sub-materials, a sword held rigidly in the right hand, two note-track
sequences and a trigger, an "AABB" node for the model's box and a
"BSPDATA" node with a walkable floor and a wall. Its textures lie under
art/ (the source root) and its host directory, host/, holds the material
templates the exporter reads.

Everything is computed from the tables below, so the output is the same on
every run: change a table and run the script again.
"""

import argparse
import json
import math
import os
import struct
import zlib

TICKS_PER_FRAME = 160  # 30 frames a second
LAST_FRAME = 60

# name, parent, offset from the parent at rest (centimetres, z up).
BONES = [
    ("Bip01", None, (0.0, 0.0, 95.0)),
    ("Bip01 Spine", "Bip01", (0.0, 0.0, 10.0)),
    ("Bip01 Spine1", "Bip01 Spine", (0.0, 0.0, 20.0)),
    ("Bip01 Neck", "Bip01 Spine1", (0.0, 0.0, 25.0)),
    ("Bip01 Head", "Bip01 Neck", (0.0, 0.0, 10.0)),
    ("Bip01 L Clavicle", "Bip01 Neck", (6.0, 0.0, -5.0)),
    ("Bip01 L UpperArm", "Bip01 L Clavicle", (12.0, 0.0, 0.0)),
    ("Bip01 L Forearm", "Bip01 L UpperArm", (27.0, 0.0, 0.0)),
    ("Bip01 L Hand", "Bip01 L Forearm", (25.0, 0.0, 0.0)),
    ("Bip01 R Clavicle", "Bip01 Neck", (-6.0, 0.0, -5.0)),
    ("Bip01 R UpperArm", "Bip01 R Clavicle", (-12.0, 0.0, 0.0)),
    ("Bip01 R Forearm", "Bip01 R UpperArm", (-27.0, 0.0, 0.0)),
    ("Bip01 R Hand", "Bip01 R Forearm", (-25.0, 0.0, 0.0)),
    ("Bip01 L Thigh", "Bip01", (10.0, 0.0, -3.0)),
    ("Bip01 L Calf", "Bip01 L Thigh", (0.0, 0.0, -42.0)),
    ("Bip01 L Foot", "Bip01 L Calf", (0.0, 0.0, -42.0)),
    ("Bip01 R Thigh", "Bip01", (-10.0, 0.0, -3.0)),
    ("Bip01 R Calf", "Bip01 R Thigh", (0.0, 0.0, -42.0)),
    ("Bip01 R Foot", "Bip01 R Calf", (0.0, 0.0, -42.0)),
]

# The body: a tube from each bone towards its end, of the given radius;
# sub-material 1 (cloth) or 0 (skin). A bone without a listed end ends at its
# first child.
TUBES = [
    ("Bip01", 14.0, 1),
    ("Bip01 Spine", 13.0, 1),
    ("Bip01 Spine1", 12.0, 1),
    ("Bip01 Neck", 5.0, 0),
    ("Bip01 Head", 9.0, 0),
    ("Bip01 L Clavicle", 4.0, 1),
    ("Bip01 L UpperArm", 4.5, 0),
    ("Bip01 L Forearm", 4.0, 0),
    ("Bip01 L Hand", 3.5, 0),
    ("Bip01 R Clavicle", 4.0, 1),
    ("Bip01 R UpperArm", 4.5, 0),
    ("Bip01 R Forearm", 4.0, 0),
    ("Bip01 R Hand", 3.5, 0),
    ("Bip01 L Thigh", 7.0, 1),
    ("Bip01 L Calf", 5.5, 0),
    ("Bip01 L Foot", 4.5, 0),
    ("Bip01 R Thigh", 7.0, 1),
    ("Bip01 R Calf", 5.5, 0),
    ("Bip01 R Foot", 4.5, 0),
]
# Where the tubes of the bones without a child end, from the bone.
ENDS = {
    "Bip01 Head": (0.0, 0.0, 22.0),
    "Bip01 L Hand": (12.0, 0.0, 0.0),
    "Bip01 R Hand": (-12.0, 0.0, 0.0),
    "Bip01 L Foot": (0.0, -16.0, -8.0),
    "Bip01 R Foot": (0.0, -16.0, -8.0),
}
SIDES = 8

# Local rotations in degrees about x, y, z, as functions of the frame: a
# breathing spine, a nodding head, the right arm waving in the second clip
# and the legs shifting their weight.
def wave(frame, start, period, amplitude):
    if frame < start:
        return 0.0
    return amplitude * math.sin(2.0 * math.pi * (frame - start) / period)

MOTION = {
    "Bip01": lambda f: (0.0, 0.0, wave(f, 0, 60, 8.0)),
    "Bip01 Spine": lambda f: (wave(f, 0, 30, 3.0), 0.0, 0.0),
    "Bip01 Head": lambda f: (wave(f, 0, 20, 10.0), 0.0, wave(f, 0, 60, 15.0)),
    "Bip01 R UpperArm": lambda f: (0.0, -wave(f, 30, 60, 70.0), 0.0),
    "Bip01 R Forearm": lambda f: (0.0, 0.0, wave(f, 30, 15, 30.0)),
    "Bip01 L Thigh": lambda f: (wave(f, 0, 60, 6.0), 0.0, 0.0),
    "Bip01 R Thigh": lambda f: (-wave(f, 0, 60, 6.0), 0.0, 0.0),
}


def r4(x):
    """Four decimals, and no negative zero."""
    v = round(x, 4)
    return 0.0 if v == 0 else v


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def rest_positions():
    world = {}
    for name, parent, offset in BONES:
        world[name] = offset if parent is None else add(world[parent], offset)
    return world


def children_of(name):
    return [b[0] for b in BONES if b[1] == name]


def tube_frame(axis):
    """Two unit vectors at right angles to the axis and to each other."""
    length = math.sqrt(sum(c * c for c in axis))
    d = tuple(c / length for c in axis)
    helper = (0.0, 0.0, 1.0) if abs(d[2]) < 0.9 else (1.0, 0.0, 0.0)
    u = (d[1] * helper[2] - d[2] * helper[1], d[2] * helper[0] - d[0] * helper[2], d[0] * helper[1] - d[1] * helper[0])
    ul = math.sqrt(sum(c * c for c in u))
    u = tuple(c / ul for c in u)
    v = (d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0])
    return u, v


def body_mesh(world):
    bone_index = {b[0]: i for i, b in enumerate(BONES)}
    verts, uvs, weights, faces, mat_ids = [], [], [], [], []
    for row, (name, radius, material) in enumerate(TUBES):
        start = world[name]
        kids = children_of(name)
        end_bone = kids[0] if kids and name not in ENDS else None
        end = world[end_bone] if end_bone else add(start, ENDS[name])
        axis = tuple(e - s for e, s in zip(end, start))
        u, v = tube_frame(axis)
        base = len(verts)
        # Three rings: at the bone, half way (shared with the next bone), at the end.
        for ring, t in enumerate((0.0, 0.5, 1.0)):
            centre = tuple(s + a * t for s, a in zip(start, axis))
            taper = 1.0 - 0.15 * t
            for k in range(SIDES):
                angle = 2.0 * math.pi * k / SIDES
                offset = tuple(radius * taper * (math.cos(angle) * uc + math.sin(angle) * vc) for uc, vc in zip(u, v))
                verts.append(tuple(r4(c) for c in add(centre, offset)))
                uvs.append((r4(k / SIDES), r4((row + t) / len(TUBES))))
                own = bone_index[name]
                if end_bone is None or ring == 0:
                    weights.append([[own, 1.0]])
                elif ring == 1:
                    weights.append([[own, 0.75], [bone_index[end_bone], 0.25]])
                else:
                    weights.append([[own, 0.5], [bone_index[end_bone], 0.5]])
        for ring in range(2):
            for k in range(SIDES):
                a = base + ring * SIDES + k
                b = base + ring * SIDES + (k + 1) % SIDES
                c = a + SIDES
                d = b + SIDES
                faces += [[a, b, d], [d, c, a]]
                mat_ids += [material, material]
    return verts, uvs, weights, faces, mat_ids


def box(lo, hi):
    """Twelve triangles facing out."""
    x0, y0, z0 = lo
    x1, y1, z1 = hi
    verts = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
             (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    faces = [[0, 2, 1], [2, 0, 3], [4, 5, 6], [6, 7, 4], [0, 1, 5], [5, 4, 0],
             [1, 2, 6], [6, 5, 1], [2, 3, 7], [7, 6, 2], [3, 0, 4], [4, 7, 3]]
    return [list(map(r4, p)) for p in verts], faces


def local_keys(name, offset):
    motion = MOTION.get(name)
    if motion is None:
        return {"translation": list(map(r4, offset))}
    return [{"tick": f * TICKS_PER_FRAME,
             "matrix": {"rotation": [r4(a) for a in motion(f)], "translation": list(map(r4, offset))}}
            for f in range(LAST_FRAME + 1)]


def scene():
    world = rest_positions()
    verts, uvs, weights, faces, mat_ids = body_mesh(world)
    nodes = []
    for name, parent, offset in BONES:
        node = {"name": name, "object": {"type": "dummy" if parent is None else "bone"},
                "localTm": local_keys(name, offset)}
        if parent:
            node["parent"] = parent
        if name == "Bip01":
            node["noteTracks"] = [
                [{"tick": 0, "text": "ZelkBegin -name 1 -loop 1"},
                 {"tick": 29 * TICKS_PER_FRAME, "text": "ZelkEnd"},
                 {"tick": 30 * TICKS_PER_FRAME, "text": "ZelkBegin -name 2"},
                 {"tick": LAST_FRAME * TICKS_PER_FRAME, "text": "ZelkEnd"}],
                [{"tick": 45 * TICKS_PER_FRAME, "text": "ZelkTrigger -type 5"}],
            ]
        nodes.append(node)
    nodes.append({
        "name": "Body",
        "material": "Character",
        "object": {
            "type": "mesh",
            "mesh": {"verts": [list(p) for p in verts], "faces": faces, "matIds": mat_ids,
                     "maps": {"1": {"verts": [list(t) for t in uvs], "faces": faces}}},
            "modifiers": [{"type": "skin", "bones": [b[0] for b in BONES], "weights": weights}],
        },
    })
    blade, blade_faces = box((-1.0, -3.0, -75.0), (1.0, 3.0, 8.0))
    nodes.append({
        "name": "Sword",
        "parent": "Bip01 R Hand",
        "material": "Metal",
        "localTm": {"translation": [-6.0, 0.0, 0.0]},
        "object": {"type": "mesh", "mesh": {
            "verts": blade, "faces": blade_faces,
            "maps": {"1": {"verts": [[r4((i % 2) * 1.0), r4((i // 4) * 1.0)] for i in range(8)], "faces": blade_faces}}}},
    })
    aabb, aabb_faces = box((-80.0, -30.0, 0.0), (80.0, 30.0, 190.0))
    nodes.append({"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": aabb, "faces": aabb_faces}}})
    nodes.append({
        "name": "BSPDATA",
        "material": "Collision",
        "object": {"type": "mesh", "mesh": {
            "verts": [[-100, -100, 0], [100, -100, 0], [100, 100, 0], [-100, 100, 0],
                      [-100, 100, 200], [100, 100, 200]],
            "faces": [[0, 1, 2], [2, 3, 0], [3, 2, 5], [5, 4, 3]],
            "matIds": [0, 0, 1, 1]}},
    })
    return {
        "version": 1,
        "ticksPerFrame": TICKS_PER_FRAME,
        "animRange": [0, LAST_FRAME * TICKS_PER_FRAME],
        "hostDir": "host\\",
        "materials": {
            "Character": {"type": "multi", "subMaterials": ["Skin", "Cloth"]},
            "Skin": {"type": "standard", "diffuse": [0.9, 0.75, 0.65], "shininess": 0.2, "shinStrength": 0.1,
                     "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\skin.png"}}}},
            "Cloth": {"type": "standard", "twoSided": True, "diffuse": [0.2, 0.3, 0.6],
                      "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\cloth.png"}}}},
            "Metal": {"type": "standard", "diffuse": [0.7, 0.7, 0.75], "shininess": 0.8, "shinStrength": 0.9,
                      "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\metal.png"}}}},
            "Collision": {"type": "multi", "subMaterials": [{"type": "standard", "name": "floor walk"},
                                                            {"type": "standard", "name": "wall collide"}]},
        },
        "export": {
            "type": "animated",
            "output": "out\\character.zmod",
            "frames": [0, LAST_FRAME],
            "normals": True,
            "tangents": True,
            "uvSets": 1,
            "thresholds": {"position": 0.01, "rotation": 0.1, "scale": 0.001},
            "sourceRoot": "art",
            "targetRoot": "out\\res",
        },
        "nodes": nodes,
    }


def png(width, height, pixel):
    """An 8-bit RGB PNG in stored (uncompressed) deflate blocks, so its bytes
    do not depend on the zlib at hand."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


TEXTURES = {
    "skin.png": lambda x, y: (230 - (x ^ y) % 8 * 4, 190, 165),
    "cloth.png": lambda x, y: (40, 60, 150) if (x // 4 + y // 4) % 2 else (60, 90, 190),
    "metal.png": lambda x, y: (170 + y * 4, 170 + y * 4, 180 + y * 4),
}

MATERIALS_XML = """<?xml version="1.0" encoding="UTF-8"?>
<!-- The material templates of the sample's host: the one the exporter gives
     every Standard material. -->
<Materials>
    <Template name="stdmtl">
        <Params>
            <Param name="g_DiffuseTex" type="texture"/>
            <Param name="g_SpecSelfTex" type="texture"/>
            <Param name="BLEND_MODE" type="macro" default="0"/>
            <Param name="DOUBLE_SIDE" type="macro"/>
            <Param name="USE_SELFILLUM_TEX" type="macro"/>
            <Param name="g_SelfPower" type="float3" default="0.5"/>
            <Param name="g_SpecShiness" type="float" default="8.5"/>
            <Param name="g_SpecPower" type="float" default="1"/>
        </Params>
        <Samplers>
            <Sampler name="DiffuseSampler" texture="g_DiffuseTex" addressU="wrap" addressV="wrap"/>
        </Samplers>
        <Technique name="main" lod="0" usage="2"/>
    </Template>
</Materials>
"""


def dumps(value, depth=0):
    """JSON that reads in a diff: what fits in 100 columns on one line, longer
    objects a member per line, longer arrays an element (or 16 numbers) per
    line."""
    compact = json.dumps(value, ensure_ascii=False, separators=(", ", ": "))
    if len(compact) + 2 * depth <= 100 or not isinstance(value, (dict, list)):
        return compact
    pad = "  " * (depth + 1)
    if isinstance(value, dict):
        parts = [json.dumps(k, ensure_ascii=False) + ": " + dumps(v, depth + 1) for k, v in value.items()]
        return "{\n" + ",\n".join(pad + p for p in parts) + "\n" + "  " * depth + "}"
    if all(not isinstance(v, (dict, list)) for v in value):
        rows = [", ".join(json.dumps(v) for v in value[k:k + 16]) for k in range(0, len(value), 16)]
        return "[\n" + ",\n".join(pad + r for r in rows) + "\n" + "  " * depth + "]"
    return "[\n" + ",\n".join(pad + dumps(v, depth + 1) for v in value) + "\n" + "  " * depth + "]"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Writes the sample character scene.")
    parser.add_argument("--out", default=here, help="the folder to write into (default: this script's)")
    out = parser.parse_args().out
    text = dumps(scene())
    write(os.path.join(out, "character.json"), (text + "\n").encode("utf-8"))
    for name, pixel in TEXTURES.items():
        write(os.path.join(out, "art", name), png(16, 16, pixel))
    write(os.path.join(out, "host", "shaders", "materials.xml"), MATERIALS_XML.encode("utf-8"))


if __name__ == "__main__":
    main()
