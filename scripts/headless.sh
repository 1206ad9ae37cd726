#!/usr/bin/env bash
# Runs a command on a headless X server of its own:
#
#     scripts/headless.sh COMMAND [ARGUMENT...]
#
# The server picks a free display itself (-displayfd) and tells it once it listens, so that
# two runs side by side, or another X server on the machine, never take the same one, as a
# display number guessed beforehand can. Only this command's cookie opens it. The server
# ends with the command, whose exit status this script returns.
set -euo pipefail

folder=$(mktemp -d "${TMPDIR:-/tmp}/headless.XXXXXX")
server=
finish() {
    [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$folder"
}
trap finish EXIT

# The server takes every cookie in its file, whatever display it names: the display is
# not known before the server has picked it.
touch "$folder/server-cookie" "$folder/Xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -q -f "$folder/server-cookie" add :0 . "$cookie"
export XAUTHORITY=$folder/Xauthority
# -noreset: the server must not restart between one program and the next.
Xvfb -displayfd 3 -auth "$folder/server-cookie" -screen 0 1280x1024x24 -noreset -nolisten tcp \
     3>"$folder/display" 2>"$folder/server.log" &
server=$!

# The server writes its display number once it accepts clients; waited for as long as it
# lives, so that a slow start on a busy machine is no failure.
while [[ ! -s $folder/display ]] || [[ $(tail -c 1 "$folder/display" | od -An -c) != *'\n'* ]]; do
    if ! kill -0 "$server" 2>/dev/null; then
        echo "headless.sh: the X server did not start:" >&2
        cat "$folder/server.log" >&2
        exit 1
    fi
    sleep 0.05
done
export DISPLAY=:$(tr -d '\n' <"$folder/display")
xauth -q add "$DISPLAY" . "$cookie"

status=0
"$@" || status=$?
exit "$status"
