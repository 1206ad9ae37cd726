#!/usr/bin/env bash
# Installs what is missing, builds Pictaquad with its tests in build-tests/ and runs the
# whole suite through ctest; every test brings its own headless X server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build-tests --parallel
cd build-tests
ctest --output-on-failure
