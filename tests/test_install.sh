#!/usr/bin/env bash
# Installs the build into a folder of its own and checks that a desktop finds the program
# there: the executable, a valid menu entry that starts it with a picture, and the icon the
# entry names.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/pictaquad.desktop

test -x "$prefix/bin/pictaquad"
test -x "$prefix/bin/pictaquad-reader" # both found beside the program
test -x "$prefix/bin/pictaquad-launcher"
desktop-file-validate "$entry"
# Offered by the file manager's "Open with" for pictures, which it names on the command line.
grep -qx 'Exec=pictaquad %f' "$entry"
grep -qx 'MimeType=.*image/png;.*' "$entry"
grep -qx 'MimeType=.*image/jpeg;.*' "$entry"
grep -qx 'Icon=pictaquad' "$entry"
test -s "$prefix/share/icons/hicolor/scalable/apps/pictaquad.svg"
echo "installed and found: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
