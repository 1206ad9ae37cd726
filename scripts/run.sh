#!/usr/bin/env bash
# Installs what is missing, builds Pictaquad in build/ and starts it in build/pictures/,
# among the sample pictures that the build makes, so that its file dialog opens on them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build --parallel
cd build/pictures
exec ../pictaquad "$@"
