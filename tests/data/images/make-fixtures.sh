#!/usr/bin/env bash
# Writes the PVR and KTX test images into the folder given, byte by byte
# from the formats' header layouts (no tool writes these formats here).
# Every file is small; the hostile ones claim far more than they hold.
set -euo pipefail
out=${1:?usage: make-fixtures.sh FOLDER}
mkdir -p "$out"

# Little-endian and big-endian 32-bit values, as raw bytes on stdout.
u32() { local b; printf -v b '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); printf "$b"; }
b32() { local b; printf -v b '\\x%02x\\x%02x\\x%02x\\x%02x' $((($1 >> 24) & 255)) $((($1 >> 16) & 255)) $((($1 >> 8) & 255)) $(($1 & 255)); printf "$b"; }
# n bytes counting up from `start` (mod 256).
ramp() { perl -e 'print map { chr(($ARGV[1] + $_) % 256) } 0 .. $ARGV[0] - 1' "$1" "${2:-0}"; }
zeros() { head -c "$1" /dev/zero; }

# PVR version 2: header size, height, width, mip count, flags (low byte the
# pixel type), data size, bit count, four masks, "PVR!", surfaces.
pvr2() { # height width flags datasize
  u32 52; u32 "$1"; u32 "$2"; u32 0; u32 "$3"; u32 "$4"; u32 32
  u32 0xFF0000; u32 0xFF00; u32 0xFF; u32 0xFF000000; printf 'PVR!'; u32 1
}
# 8 x 8 ARGB and its three smaller levels: 256 + 64 + 16 + 4 = 340 bytes.
{ pvr2 8 8 0x12 340; ramp 340; } > "$out/argb-8x8.pvr"
{ pvr2 8 8 0x10012 340; ramp 340; } > "$out/flipped.pvr"
# 4 x 4 PVRTC 4bpp (pixel type 0x19): 32 bytes, one level.
{ pvr2 4 4 0x19 32; ramp 32 7; } > "$out/pvrtc-4x4.pvr"
# A data size past the file: only the bytes there count (level 0 short).
{ pvr2 8 8 0x12 100000; ramp 200; } > "$out/v2-short-data.pvr"
# 0x7FFFFFFF square claiming 4 GiB of data it does not hold.
{ pvr2 0x7FFFFFFF 0x7FFFFFFF 0x12 0xFFFFFFFF; ramp 64; } > "$out/v2-huge.pvr"
# 65536 x 65536 with a few bytes: 16 GiB short, refused before allocation.
{ pvr2 65536 65536 0x12 64; ramp 64; } > "$out/v2-short-huge.pvr"

# PVR version 3: 'P' 'V' 'R' 3, flags, 64-bit pixel format, colour space,
# channel type, height, width, depth, surfaces, faces, mip count, meta size.
pvr3() { # format-low format-high height width mips meta
  printf 'PVR\x03'; u32 0; u32 "$1"; u32 "$2"; u32 0; u32 0
  u32 "$3"; u32 "$4"; u32 1; u32 1; u32 1; u32 "$5"; u32 "$6"
}
# 4 x 4 ETC1 (format 6), three levels of one 8-byte block, 4 metadata bytes.
{ pvr3 6 0 4 4 3 4; printf 'META'; ramp 24 1; } > "$out/etc1-4x4.pvr"
# 3 x 2 R5G6B5 ('r' 'g' 'b' 0 / 5 6 5 0): 6-byte rows in the file.
{ pvr3 0x00626772 0x00050605 2 3 1 0; ramp 12 1; } > "$out/r565-3x2.pvr"
# 8 x 8 ARGB ('r' 'g' 'b' 'a' / 8 8 8 8), 4 levels.
{ pvr3 0x61626772 0x08080808 8 8 4 0; ramp 340; } > "$out/argb-8x8-v3.pvr"
{ pvr3 6 0 4 4 0 0; } > "$out/etc1-no-levels.pvr"
{ pvr3 0x61626772 0x10101010 4 4 1 0; ramp 64; } > "$out/unknown-format.pvr"
# Hostile: a mip count of 0xFFFFFFFF, a metadata size of 0xFFFFFFF0,
# sizes of 0x7FFFFFFF, a header cut short.
{ pvr3 6 0 8 8 0xFFFFFFFF 0; ramp 64; } > "$out/v3-mips-ffffffff.pvr"
{ pvr3 6 0 8 8 1 0xFFFFFFF0; ramp 64; } > "$out/v3-meta-fffffff0.pvr"
{ pvr3 6 0 0x7FFFFFFF 0x7FFFFFFF 1 0; ramp 64; } > "$out/v3-huge.pvr"
pvr3 6 0 4 4 1 0 > "$out/v3-cut.pvr"; truncate -s 40 "$out/v3-cut.pvr"

# KTX 1: identifier, endianness, glType, glTypeSize, glFormat,
# glInternalFormat, glBaseInternalFormat, width, height, depth, array
# elements, faces, mip levels, key/value bytes. `w32` writes in the file's
# byte order.
ktx() { # w32 typesize internal width height mips kvbytes
  local w=$1
  printf '\xabKTX 11\xbb\r\n\x1a\n'; $w 0x04030201; $w 0; $w "$2"; $w 0; $w "$3"; $w 0x1907
  $w "$4"; $w "$5"; $w 0; $w 0; $w 1; $w "$6"; $w "$7"
}
# 8 x 8 ETC1 (0x8D64), two levels: 32 bytes, then 8 bytes; 8 key/value bytes.
{ ktx u32 1 0x8D64 8 8 2 8; ramp 8 200; u32 32; ramp 32 1; u32 8; ramp 8 50; } > "$out/t.ktx"
{ ktx u32 1 0x8D64 8 8 1 0; u32 32; ramp 32 100; } > "$out/t_alpha.ktx"
cp "$out/t.ktx" "$out/bad.ktx"
printf 'not a ktx file' > "$out/bad_alpha.ktx"
# Written big-endian with glTypeSize 2: the level's 16-bit units come back
# swapped.
{ ktx b32 2 0x8D64 4 4 1 0; b32 8; printf '\x01\x02\x03\x04\x05\x06\x07\x08'; } > "$out/swapped16.ktx"
# An internal format the engine has no name for (0x8D62).
{ ktx u32 1 0x8D62 4 4 1 0; u32 8; ramp 8; } > "$out/unknown-format.ktx"
{ ktx b32 3 0x8D64 4 4 1 0; b32 8; ramp 8; } > "$out/swapped-typesize3.ktx"
# An endianness field that is neither order.
{ printf '\xabKTX 11\xbb\r\n\x1a\n'; u32 0x05060708; zeros 48; u32 8; ramp 8; } > "$out/bad-endianness.ktx"
# Hostile: 0xFFFFFFFF levels, key/value bytes past the file, huge sizes,
# a level size of 0xFFFFFFFF, a header cut short.
{ ktx u32 1 0x8D64 8 8 0xFFFFFFFF 0; u32 32; ramp 32; } > "$out/ktx-mips-ffffffff.ktx"
{ ktx u32 1 0x8D64 8 8 1 0xFFFFFFF0; ramp 40; } > "$out/ktx-kv-ffffffff.ktx"
{ ktx u32 1 0x8D64 0x7FFFFFFF 0x7FFFFFFF 1 0; u32 8; ramp 8; } > "$out/ktx-huge.ktx"
{ ktx u32 1 0x8D64 4 4 1 0; u32 0xFFFFFFFF; ramp 8; } > "$out/ktx-level-ffffffff.ktx"
# 45 million slices of an 8 x 8 ETC1 level: refused before allocation.
ktx u32 1 0x8D64 8 8 1 0 > "$out/ktx-deep.ktx"
printf '\x03\xe3\xb3\x02' | dd of="$out/ktx-deep.ktx" bs=1 seek=44 conv=notrunc status=none
{ u32 8; ramp 8; } >> "$out/ktx-deep.ktx"
ktx u32 1 0x8D64 4 4 1 0 > "$out/ktx-cut.ktx"; truncate -s 60 "$out/ktx-cut.ktx"
