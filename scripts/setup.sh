#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the fuzzers and the
# benchmarks need. Safe to run again: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-dev
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the engine calls
  zlib1g-dev libminizip-dev libtinyxml-dev liblodepng-dev libgif-dev libmd-dev
  android-libetc1-dev
  nlohmann-json3-dev
  # used only by tests, to make inputs or cross-check results
  libeigen3-dev dos2unix libxml2-utils zip unzip imagemagick coreutils python3
  gifsicle etc1tool libjpeg-turbo-progs
  # mkfs.ext2 and mkfs.ext4, for saves onto small disk images
  e2fsprogs
  libglm-dev
  libc-bin
  # used only by the benchmarks, as the peer they are measured against
  libassimp-dev libsimdjson-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
