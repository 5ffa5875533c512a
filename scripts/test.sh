#!/usr/bin/env bash
# Installs the dependencies, then configures, builds and runs every test in the
# "default" preset, again in the "asan" (address + undefined sanitizer) preset and in the
# "tsan" (thread sanitizer) preset. Builds with CMAKE_BUILD_PARALLEL_LEVEL jobs and runs
# CTEST_PARALLEL_LEVEL tests at once, each one per processor when it is not set.
# While the tests of one preset run, the next preset builds beside them at idle priority
# (SCHED_IDLE: it takes only the processor time the tests leave, so the tests run as on a
# machine of their own); once they are through, that build goes on at full speed. Its output
# is shown when it is waited for.
# Stops at the first failure with a non-zero exit status.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
presets=(default asan tsan)
echo "=== ${build_jobs} build jobs, ${test_jobs} tests at once"
mkdir -p build

# A build at the lowest priority there is: SCHED_IDLE where chrt is present, else nice 19.
idle=(nice -n 19)
if command -v chrt >/dev/null 2>&1 && chrt --idle 0 true 2>/dev/null; then
    idle=(chrt --idle 0)
fi

# Builds a preset (configured before); build/<preset>/ is shared with scripts/run-sim.sh for the
# default preset: one build at a time (the lock waits for the other).
build() {
    local preset=$1 lock status=0
    exec {lock}>"build/${preset}.lock"
    flock "${lock}"
    cmake --build --preset "${preset}" -j "${build_jobs}" || status=$?
    flock --unlock "${lock}"
    exec {lock}>&-
    return "${status}"
}

background_pid=""
background_log=""
# Puts the build in the background (a process group of its own) back to normal priority, so that
# other work on the machine does not starve it once it is waited for; false where that is not
# permitted (an unprivileged user may not be allowed to leave SCHED_IDLE).
raise_background_build() {
    local pid
    # twice: a compiler started in between inherits the old priority
    for _ in 1 2; do
        for pid in $(pgrep -g "${background_pid}" || true); do
            if [[ ${idle[0]} == chrt ]]; then
                chrt --other -p 0 "${pid}" 2>/dev/null && continue
            else
                renice -n 0 -p "${pid}" >/dev/null 2>&1 && continue
            fi
            [[ -e /proc/${pid} ]] || continue # ended meanwhile
            return 1
        done
    done
}

# Waits for the preset building in the background, shows its output and fails as it failed.
# Where its priority cannot be raised it is stopped and finished in the foreground (what it
# compiled is kept).
wait_for_background_build() {
    local preset=$1 status=0
    echo "=== ${preset}: build (beside the tests before it; waiting for its end)"
    if ! raise_background_build; then
        kill -- "-${background_pid}" 2>/dev/null || true
        wait "${background_pid}" 2>/dev/null || true
        cat "${background_log}"
        background_pid=""
        echo "=== ${preset}: build (the rest, at normal priority)"
        build "${preset}"
        return
    fi
    wait "${background_pid}" || status=$?
    cat "${background_log}"
    background_pid=""
    if [[ ${status} -ne 0 ]]; then
        echo "=== ${preset}: build failed" >&2
        exit "${status}"
    fi
}

stop_background_build() {
    if [[ -n "${background_pid}" ]]; then
        kill -- "-${background_pid}" 2>/dev/null || kill "${background_pid}" 2>/dev/null || true
        wait "${background_pid}" 2>/dev/null || true
    fi
}
trap stop_background_build EXIT

for preset in "${presets[@]}"; do
    echo "=== ${preset}: configure"
    cmake --preset "${preset}"
done

echo "=== default: build"
build default
for i in "${!presets[@]}"; do
    preset=${presets[$i]}
    if [[ -n "${background_pid}" ]]; then
        wait_for_background_build "${preset}"
    fi
    next=${presets[$((i + 1))]:-}
    if [[ -n "${next}" ]]; then
        background_log="build/${next}.build.log"
        # a process group of its own, so that a failure here stops the whole build
        setsid "${idle[@]}" bash -c "$(declare -f build); build_jobs=${build_jobs}; build ${next}" \
            >"${background_log}" 2>&1 &
        background_pid=$!
    fi
    echo "=== ${preset}: test"
    ctest --preset "${preset}" -j "${test_jobs}"
done
echo "=== all presets passed"
