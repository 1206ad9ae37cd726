#!/usr/bin/env bash
# Installs what is missing, builds Pictaquad in build/ and starts it in build/pictures/,
# among the sample pictures that the build makes, so that its file dialog opens on them.
# Only the program and its pictures are built: no tests, no benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPICTAQUAD_BENCHMARK=OFF
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target pictaquad samples
cd build/pictures
exec ../pictaquad "$@"
