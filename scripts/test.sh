#!/usr/bin/env bash
# Installs what is missing, builds Pictaquad with its tests and runs the whole suite
# through ctest twice: as built for users (build-tests/), then built with AddressSanitizer
# and UndefinedBehaviorSanitizer (build-sanitize/). Every test brings its own headless X
# server. The benchmark is built too, so that it keeps compiling.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests

suite() {
    local folder=$1
    shift
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
          -DPICTAQUAD_BENCHMARK=ON "$@"
    cmake --build "$folder" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
    # A suite that found no tests (their tools missing) is a failure here.
    (cd "$folder" && ctest --output-on-failure --no-tests=error)
}

suite build-tests
suite build-sanitize -DPICTAQUAD_SANITIZE=ON
