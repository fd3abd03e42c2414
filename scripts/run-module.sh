#!/usr/bin/env bash
# The system's main job: builds the daemon and the module simulator, then runs the simulator,
# which makes a sandbox module in ./sandbox/module, starts the daemon in it and plays the peer
# services. Arguments go to the simulator (for instance --scenario NAME, --list, --provisioned).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
mkdir -p build
# One line while the build runs, on standard error: what the simulator prints stays apart, and the
# build's own output stays in its logs.
if [ -x build/run/zuridiz_ora ] && [ -x build/run/tiro_simulator ]; then
  echo "building the daemon and the simulator in build/run (log: build/run.build.log)..." >&2
else
  echo "building the daemon and the simulator in build/run (the first build takes about half a minute;" \
    "log: build/run.build.log)..." >&2
fi
# The sandbox module gets the test key, so that the Wi-Fi scenarios show the access-point request.
source scripts/test-key.sh
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIRO_BUILD_TESTS=OFF -DTIRO_WIFI_PROV_PSK=$test_psk \
  >build/run.configure.log 2>&1 || { cat build/run.configure.log; exit 1; }
cmake --build build/run -j "$(nproc)" --target zuridiz_ora tiro_simulator >build/run.build.log 2>&1 ||
  { tail -n 60 build/run.build.log; exit 1; }
exec build/run/tiro_simulator "$@"
