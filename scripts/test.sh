#!/usr/bin/env bash
# Set-up, build and every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests again under ThreadSanitizer,
# the fuzz targets for a bounded number of runs, and the benchmarks built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Every test binary of a build, twice over in shuffled order: a test that
# leans on another, or on running once, fails here.
repeat_shuffled() {
  echo "== Test binaries of $1 twice, shuffled"
  find "$1/tests" -maxdepth 1 -type f -name '*_tests' -perm -u+x -print0 |
    xargs -0 -r -P 4 -I{} sh -c '"$1" --gtest_repeat=2 --gtest_shuffle > "$1.repeat.log" 2>&1 ||
      { tail -n 40 "$1.repeat.log"; echo "FAILED: $1 --gtest_repeat=2 --gtest_shuffle"; exit 255; }' sh {}
}

echo "== ASan/UBSan build and tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZER=asan \
      -DZELK_BUILD_BENCH=ON -DZELK_WERROR=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"
repeat_shuffled build/asan

echo "== TSan build and thread tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZER=tsan \
      -DZELK_TEST_SET=mt -DZELK_WERROR=ON
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs"
repeat_shuffled build/tsan

echo "== Fuzz targets (bounded runs over the seed corpora)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELK_SANITIZER=fuzz -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_FUZZ=ON -DZELK_WERROR=ON
cmake --build build/fuzz -j "$jobs"
bash fuzz/run.sh build/fuzz
echo "== All tests passed"
