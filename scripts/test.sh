#!/usr/bin/env bash
# Installs the dependencies, then configures, builds and runs every test in the
# "default" preset, again in the "asan" (address + undefined sanitizer) preset and in the
# "tsan" (thread sanitizer) preset. Builds with CMAKE_BUILD_PARALLEL_LEVEL jobs and runs
# CTEST_PARALLEL_LEVEL tests at once, each one per processor when it is not set.
# Stops at the first failure with a non-zero exit status.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
echo "=== ${build_jobs} build jobs, ${test_jobs} tests at once"
mkdir -p build
for preset in default asan tsan; do
    # build/default/ is shared with scripts/run-sim.sh: one build at a time (the lock waits for the other)
    exec {lock}>"build/${preset}.lock"
    flock "${lock}"
    echo "=== ${preset}: configure"
    cmake --preset "${preset}"
    echo "=== ${preset}: build"
    cmake --build --preset "${preset}" -j "${build_jobs}"
    flock --unlock "${lock}"
    exec {lock}>&-
    echo "=== ${preset}: test"
    ctest --preset "${preset}" -j "${test_jobs}"
done
echo "=== all presets passed"
