#!/usr/bin/env bash
# Remakes the README's pictures in docs/ from the real program: screenshots of its window
# under a headless X server, the picture of the padded texture, and the experiments, each
# shown by its keys, as src/experiments.cpp defines them. The figures that the README
# quotes are measured on the pictures, and what the window says after each picture's keys
# is taken from the experiments' table; it fails where the README says another thing. (The
# lines of the lesson that the README quotes for each key are checked by
# tests/check_readme.py.)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

QT_QPA_PLATFORM=offscreen build/samples/make_samples --diagram docs/padded-texture.png

# The file dialog shows a reader's clone in their home, /home/you/pictaquad: the screenshots
# are taken with an empty /home of their own, in a mount namespace of their own.
LC_ALL=C.UTF-8 XDG_CURRENT_DESKTOP= QT_LOGGING_RULES=qt.qpa.xcb=false \
    bash scripts/headless.sh unshare --map-root-user --mount sh -c \
    'mount -t tmpfs tmpfs /home && exec /usr/bin/python3 scripts/screenshots.py "$@"' \
    screenshots "$PWD/build" "$PWD/docs" /home/you
ls -l docs
