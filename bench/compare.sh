#!/usr/bin/env bash
# Compares two builds' loads of a 48 megapixel photo, their bench_load runs taking turns:
#
#     bench/compare.sh OLD_BUILD NEW_BUILD [TURNS]
#
# Each build folder holds a bench_load made from this folder's bench/bench_load.cpp (it
# uses only the program's public calls, so an older commit builds it too: copy the file
# into that commit's bench/ and configure with -DPICTAQUAD_BENCHMARK=ON). Turn by turn, old
# then new, each runs one round on a headless X server of its own; at the end come the
# medians of the turns, new / old, and each build's program / its bare steps.
#
# With THREE set to three.js's three.module.js (npm install three) and Chromium installed,
# each turn also loads the 48 and the 12 megapixel photos in three.js, in a fresh Chromium
# on the same headless X server and software OpenGL (ANGLE on Mesa), from the start of the
# load to the end of the first frame, and the table compares the builds' fresh loads with it.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 OLD_BUILD NEW_BUILD [TURNS]" >&2
    exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
turns=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
results=$(mktemp -d "${TMPDIR:-/tmp}/compare.XXXXXX")
trap 'rm -rf "$results"' EXIT
# A runtime folder of its own, and none of the test display's focus warnings.
mkdir -m 0700 "$results/runtime"
export XDG_RUNTIME_DIR=$results/runtime QT_LOGGING_RULES=qt.qpa.xcb=false

three=${THREE:-}
if [[ -n $three ]] && ! command -v chromium > /dev/null; then
    echo "THREE is set, but there is no chromium: three.js is left out" >&2
    three=
fi
if [[ -n $three ]]; then
    mkdir "$results/photos"
    bash "$here/../scripts/headless.sh" "$new/bench_load" --photos "$results/photos"
fi

# One fresh Chromium's three.js load of a photo: "three<tab>NAME fresh<tab>milliseconds".
three_load() {
    local profile=$results/chromium
    rm -rf "$profile"
    timeout 120 bash "$here/../scripts/headless.sh" chromium --no-sandbox --no-first-run \
        --user-data-dir="$profile" --window-size=600,400 --use-angle=gl --ignore-gpu-blocklist \
        --allow-file-access-from-files --enable-logging=stderr --v=0 \
        "file://$here/threejs.html?picture=file://$results/photos/$1&three=file://$(realpath "$three")" \
        2>&1 | awk -v name="$2" '/"RESULT\tthree.js\t/ { sub(/.*three.js\t/, ""); sub(/".*/, "");
                                                    print "three\t" name " fresh\t" $0 }' \
        >> "$results/figures" || true
}

for ((turn = 1; turn <= turns; ++turn)); do
    for build in old new; do
        folder=$old
        [[ $build == new ]] && folder=$new
        echo "turn $turn of $turns: $build ($folder)" >&2
        (cd "$results" && bash "$here/../scripts/headless.sh" "$folder/bench_load" --rounds 1) \
            | awk -F'\t' -v build="$build" '$1 == "RESULT" { print build "\t" $2 "\t" $3 }' \
            >> "$results/figures"
    done
    if [[ -n $three ]]; then
        echo "turn $turn of $turns: three.js" >&2
        three_load photo-48mp.jpg program
        three_load photo-12mp.jpg "12 MP JPEG: program"
    fi
done

python3 - "$results/figures" "$turns" <<'PYTHON'
import statistics, sys
figures = {}
for line in open(sys.argv[1]):
    build, name, value = line.rstrip('\n').split('\t')
    figures.setdefault((build, name), []).append(float(value))
med = lambda build, name: statistics.median(figures.get((build, name), [float('nan')]))
print(f"\nMedians of {sys.argv[2]} turns, in ms (peak in textures' bytes); the 48 MP JPEG's "
      "figures unnamed\n")
print("| | old | new | new / old | old, each turn | new, each turn |\n|---|---:|---:|---:|---|---|")
names = [name for build, name in figures if build == 'new']
for name in names:
    o, n = med('old', name), med('new', name)
    turns = lambda build: " ".join(f"{v:.0f}" for v in figures.get((build, name), []))
    print(f"| {name} | {o:.2f} | {n:.2f} | {n / o if o else float('nan'):.2f} "
          f"| {turns('old')} | {turns('new')} |")
print("\n| program / its bare steps | old | new |\n|---|---:|---:|")
for when in ("fresh", "after idle", "back to back"):
    print(f"| {when} | {med('old', 'program ' + when) / med('old', 'bare ' + when):.2f} "
          f"| {med('new', 'program ' + when) / med('new', 'bare ' + when):.2f} |")
threes = [name for build, name in figures if build == 'three']
if threes:
    print("\n| fresh load | three.js | old / three.js | new / three.js | three.js, each turn |"
          "\n|---|---:|---:|---:|---|")
    for name in threes:
        t = med('three', name)
        each = " ".join(f"{v:.0f}" for v in figures[('three', name)])
        print(f"| {name} | {t:.0f} | {med('old', name) / t:.2f} | {med('new', name) / t:.2f} "
              f"| {each} |")
PYTHON
