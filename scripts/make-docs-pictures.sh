#!/usr/bin/env bash
# Remakes the README's pictures in docs/ from the real program: screenshots of its window
# under a headless X server, the picture of the padded texture, and the experiments, each
# shown by its key and checked against the program built from a scratch copy with a line
# of src/imagequadviewer.cpp changed. The figures that the README quotes are measured on
# the pictures; it fails if they differ, or if a key and its line show different pictures.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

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
# More changes of either kind may follow the first, each three words more.
# Fails unless exactly one line of the lesson holds OLD, so that no picture shows a change
# that the code no longer allows.
experiment() {
    local name=$1 how old new found
    shift
    cp "$original" "$lesson"
    while (($# >= 3)); do
        how=$1 old=$2 new=$3
        shift 3
        found=$(grep -cF -- "$old" "$original" || true)
        if [[ $found != 1 ]]; then
            echo "Experiment $name: $found lines of src/imagequadviewer.cpp hold \"$old\"," \
                 "not one: change the experiment to match the code" >&2
            exit 1
        fi
        change "$how" "$old" "$new"
    done
    echo "Experiment $name:"
    diff "$original" "$lesson" || true
    quietly cmake --build "$scratch/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
    mkdir "$scratch/experiments/$name"
    cp "$scratch/build/pictaquad" "$scratch/build/pictaquad-reader" "$scratch/experiments/$name"
}
# change HOW OLD NEW: one change to the lesson's scratch copy, as above.
change() {
    local how=$1 old=$2 new=$3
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
        { print }' "$lesson" >"$lesson.changed"
    mv "$lesson.changed" "$lesson"
}
experiment nearest replace \
    "GL_TEXTURE_MAG_FILTER, GL_LINEAR" "GL_TEXTURE_MAG_FILTER, GL_NEAREST"
experiment no-edge-copies \
    replace "if (y == height)" "if (false)" \
    replace "if (y <= height && width < band.width())" "if (false)"
experiment repeat \
    replace "GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE" "GL_TEXTURE_WRAP_S, GL_REPEAT" \
    replace "GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE" "GL_TEXTURE_WRAP_T, GL_REPEAT"
experiment no-padding replace \
    "const auto [uMax, vMax] = experiments.textureReach(this->uMax, this->vMax);" \
    "const float uMax = 1.0f, vMax = 1.0f;"
experiment replace after \
    "glEnable(GL_TEXTURE_2D);" "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);"
experiment no-lighting after \
    "glEnable(GL_TEXTURE_2D);" "glDisable(GL_LIGHTING);"
experiment mipmaps \
    replace "GL_TEXTURE_MIN_FILTER, GL_LINEAR" "GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR" \
    replace "GL_TEXTURE_2D, 1, GL_RGBA8" \
    "GL_TEXTURE_2D, 32 - qCountLeadingZeroBits(quint32(std::max(padded.width(), padded.height()))), GL_RGBA8" \
    after "glFinish();" \
    "QOpenGLContext::currentContext()->functions()->glGenerateMipmap(GL_TEXTURE_2D); glFinish();"

# The file dialog shows a reader's clone in their home, /home/you/pictaquad: the screenshots
# are taken with an empty /home of their own, in a mount namespace of their own.
LC_ALL=C.UTF-8 XDG_CURRENT_DESKTOP= QT_LOGGING_RULES=qt.qpa.xcb=false \
    bash scripts/headless.sh unshare --map-root-user --mount sh -c \
    'mount -t tmpfs tmpfs /home && exec /usr/bin/python3 scripts/screenshots.py "$@"' \
    screenshots "$PWD/build" "$PWD/docs" /home/you "$scratch/experiments"
ls -l docs
