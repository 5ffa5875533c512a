#!/usr/bin/env bash
# Runs the station server on the simulated station of config/sim/.
# Installs the dependencies and builds the server program and the variable-list generator
# tessarel_xmlgen of the "default" preset first (only these: the tests and benchmarks are not
# needed to run the station). The build runs as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL says when it is set, else one per processor. The build tree
# build/default/ is the one scripts/test.sh builds and tests; a lock on build/default.lock keeps
# the two from building in it at the same time.
# The server runs in build/sim-station/, a copy of config/sim/ refreshed at every start; the
# operator settings persisted there are kept (the shipped start settings are taken only when it
# has none), so running never changes the tracked files.
# Extra arguments are passed on to the server.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

bash scripts/install-deps.sh
# build/default/ is shared with scripts/test.sh: one build at a time (the lock waits for the other)
mkdir -p build
exec {lock}>build/default.lock
flock "${lock}"
cmake --preset default
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tessarel_server tessarel_xmlgen
flock --unlock "${lock}"
exec {lock}>&-

server="${root}/build/default/server/tessarel_server"
if [[ ! -x "${server}" ]]; then
    echo "run-sim: ${server} does not exist: the server program has not been built." >&2
    echo "run-sim: (server/ must be present in this checkout for it to be built)" >&2
    exit 1
fi
if [[ ! -d "${root}/config/sim" ]]; then
    echo "run-sim: ${root}/config/sim does not exist: no simulated station to run." >&2
    exit 1
fi

station="${root}/build/sim-station"
mkdir -p "${station}"
for file in "${root}"/config/sim/*; do
    name=$(basename "${file}")
    if [[ "${name}" == tessarel_settings.json && -e "${station}/${name}" ]]; then
        continue
    fi
    cp -p "${file}" "${station}/${name}"
done
echo "run-sim: running in ${station} (delete its tessarel_settings.json to start from the shipped settings)"
cd "${station}"
exec "${server}" "$@"
