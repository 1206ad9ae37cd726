#!/usr/bin/env bash
# Remakes the README's pictures in docs/ from the real program: screenshots of its window
# under a headless X server, and the picture of the padded texture.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build --parallel

QT_QPA_PLATFORM=offscreen build/samples/make_samples --diagram docs/padded-texture.png
# The file dialog shows a reader's clone in their home, /home/you/pictaquad: the screenshots
# are taken with an empty /home of their own, in a mount namespace of their own.
LC_ALL=C.UTF-8 XDG_CURRENT_DESKTOP= QT_LOGGING_RULES=qt.qpa.xcb=false \
    xvfb-run -a -s "-screen 0 1280x1024x24" unshare --map-root-user --mount sh -c \
    'mount -t tmpfs tmpfs /home && exec /usr/bin/python3 scripts/screenshots.py "$@"' \
    screenshots "$PWD/build" "$PWD/docs" /home/you
ls -l docs
