#!/usr/bin/env python3
"""Builds engine package files: the tests' fixtures and the fuzz seeds.

    mkpkgfile.py OUT MANIFEST        writes the package MANIFEST (JSON) describes
    mkpkgfile.py --batch LIST        LIST (JSON): [{"out": OUT, ...MANIFEST}, ...]
    mkpkgfile.py --hash TYPE TEXT... prints hashString(TEXT, TYPE) in hex, one a line

Manifest: {"entries": [ENTRY, ...], "header": {FIELD: VALUE, ...}}
ENTRY: "name" (already normalised: '/' separators, no "./"), the bytes as
"text" or "hex", "compress" (zlib), and optional overrides of the stored
fields "hashA", "hashB", "offset", "unpacked", "packed", "flags".
Header overrides: "magic", "version", "fileCount", "tableOffset",
"tableSize", "dataStart", "dataSize".

Layout: the 28-byte header, every entry's bytes in order, then the table.
A stored entry's offset counts from dataStart, a compressed entry's from the
start of the file.
"""
import json
import struct
import sys
import zlib

MASK = 0xFFFFFFFF
MAGIC = 0x56789ABC
VERSION = 100
HEADER = struct.Struct("<IIiIIII")
ENTRY = struct.Struct("<IIIIII")


# The engine's hash table: four rows of 256 entries, all zero, so the row
# (the hash type) does not change the result.
HASH_TABLE = [0] * (4 * 256)


def hash_string(text, kind):
    """The engine's 32-bit string hash of the name's bytes."""
    a, b = 0x7FED7FED, 0xEEEEEEEE
    for c in text.encode("utf-8"):
        a = ((a + b) & MASK) ^ HASH_TABLE[(kind & 3) * 256 + c]
        b = (b * 33 + c + a + 3) & MASK
    return a


def entry_bytes(entry):
    if "hex" in entry:
        return bytes.fromhex(entry["hex"])
    return entry.get("text", "").encode("utf-8")


def build(manifest):
    data_start = HEADER.size
    data = bytearray()
    table = []
    for entry in manifest.get("entries", []):
        raw = entry_bytes(entry)
        stored = zlib.compress(raw) if entry.get("compress") else raw
        where = data_start + len(data)
        data += stored
        compressed = bool(entry.get("compress"))
        fields = {
            "hashA": hash_string(entry["name"], 1),
            "hashB": hash_string(entry["name"], 2),
            "offset": where if compressed else where - data_start,
            "unpacked": len(raw),
            "packed": len(stored) if compressed else 0,
            "flags": 1 if compressed else 0,
        }
        fields.update({k: entry[k] for k in fields if k in entry})
        table.append(ENTRY.pack(*(fields[k] & MASK for k in
                                  ("hashA", "hashB", "offset", "unpacked", "packed", "flags"))))
    header = {
        "magic": MAGIC,
        "version": VERSION,
        "fileCount": len(table),
        "tableOffset": data_start + len(data),
        "tableSize": len(table) * ENTRY.size,
        "dataStart": data_start,
        "dataSize": len(data),
    }
    header.update(manifest.get("header", {}))
    order = ("magic", "version", "fileCount", "tableOffset", "tableSize", "dataStart", "dataSize")
    values = [header[k] & MASK for k in order]
    values[2] = struct.unpack("<i", struct.pack("<I", values[2]))[0]
    return HEADER.pack(*values) + bytes(data) + b"".join(table)


def write(out, manifest):
    with open(out, "wb") as f:
        f.write(build(manifest))


def main(argv):
    if len(argv) >= 4 and argv[1] == "--hash":
        for text in argv[3:]:
            print("%08x" % hash_string(text, int(argv[2])))
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2], encoding="utf-8") as f:
        manifest = json.load(f)
    if argv[1] == "--batch":
        for item in manifest:
            write(item["out"], item)
    else:
        write(argv[1], manifest)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
