#!/usr/bin/env bash
# Remakes the README's pictures in docs/ from the real program: screenshots of its window
# under a headless X server, the picture of the padded texture, and the experiments: the
# program built from a scratch copy with one line of src/imagequadviewer.cpp changed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build --parallel

QT_QPA_PLATFORM=offscreen build/samples/make_samples --diagram docs/padded-texture.png

# The experiments: a scratch copy of the sources, built once for each changed line.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/source" "$scratch/experiments"
tar --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
    tar -C "$scratch/source" -xf -
lesson=$scratch/source/src/imagequadviewer.cpp
original=$scratch/imagequadviewer.cpp
cp "$lesson" "$original"
# Quietly, unless it fails: the experiments' diffs are the lines to read.
quietly() { "$@" >"$scratch/log" 2>&1 || { cat "$scratch/log"; return 1; }; }
quietly cmake -S "$scratch/source" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF

# experiment NAME replace OLD NEW: OLD becomes NEW in the one line that holds it.
# experiment NAME after OLD NEW: the line NEW, at the same indent, follows that line.
# Fails unless exactly one line of the lesson holds OLD, so that no picture shows a change
# that the code no longer allows.
experiment() {
    local name=$1 how=$2 old=$3 new=$4 found
    found=$(grep -cF -- "$old" "$original" || true)
    if [[ $found != 1 ]]; then
        echo "Experiment $name: $found lines of src/imagequadviewer.cpp hold \"$old\"," \
             "not one: change the experiment to match the code" >&2
        exit 1
    fi
    OLD=$old NEW=$new awk -v how="$how" '
        index($0, ENVIRON["OLD"]) {
            if (how == "replace") {
                at = index($0, ENVIRON["OLD"])
                rest = substr($0, at + length(ENVIRON["OLD"]))
                print substr($0, 1, at - 1) ENVIRON["NEW"] rest
                next
            }
            print
            match($0, /^ */)
            print substr($0, 1, RLENGTH) ENVIRON["NEW"]
            next
        }
        { print }' "$original" >"$lesson"
    echo "Experiment $name:"
    diff "$original" "$lesson" || true
    quietly cmake --build "$scratch/build" --parallel
    mkdir "$scratch/experiments/$name"
    cp "$scratch/build/pictaquad" "$scratch/build/pictaquad-reader" "$scratch/experiments/$name"
}
experiment nearest replace \
    "GL_TEXTURE_MAG_FILTER, GL_LINEAR" "GL_TEXTURE_MAG_FILTER, GL_NEAREST"
experiment no-edge-copies replace \
    "if (!canvas.isNull())" "if (false)"
experiment repeat replace \
    "GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE" "GL_TEXTURE_WRAP_T, GL_REPEAT"
experiment no-padding after \
    "const float y = vMax;" "const float uMax = 1.0f, vMax = 1.0f;"
experiment replace after \
    "glEnable(GL_TEXTURE_2D);" "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);"
experiment no-lighting after \
    "glEnable(GL_TEXTURE_2D);" "glDisable(GL_LIGHTING);"

# The file dialog shows a reader's clone in their home, /home/you/pictaquad: the screenshots
# are taken with an empty /home of their own, in a mount namespace of their own.
LC_ALL=C.UTF-8 XDG_CURRENT_DESKTOP= QT_LOGGING_RULES=qt.qpa.xcb=false \
    bash scripts/headless.sh unshare --map-root-user --mount sh -c \
    'mount -t tmpfs tmpfs /home && exec /usr/bin/python3 scripts/screenshots.py "$@"' \
    screenshots "$PWD/build" "$PWD/docs" /home/you "$scratch/experiments"
ls -l docs
