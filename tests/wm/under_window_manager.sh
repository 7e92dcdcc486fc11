#!/usr/bin/env bash
# Runs a test program on the xcb platform, on an X server of its own (Xvfb, on a display number the
# server picks) with openbox managing its windows; ends both afterwards. Exit code 77 (skipped)
# when a tool is missing, unless CI is set, where a missing tool fails.
set -u
for tool in Xvfb openbox xdotool xprop xwininfo xmessage; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "missing $tool (scripts/deps test installs it)" >&2
        [ -n "${CI:-}" ] && exit 1
        exit 77
    fi
done

tmp="$(mktemp -d)"
xvfb="" wm=""
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# The server writes the display number it took to descriptor 3 once it accepts clients.
start_server() {
    rm -f "$tmp/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    xvfb=$!
    for _ in $(seq 200); do
        [ -s "$tmp/display" ] && break
        sleep 0.05
    done
    [ -s "$tmp/display" ] || return 1
    export DISPLAY=":$(head -n 1 "$tmp/display")"
}

# openbox with its default settings, none of the user's.
start_wm() {
    HOME="$tmp" XDG_CONFIG_HOME="$tmp" openbox --sm-disable 2>"$tmp/wm.log" &
    wm=$!
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { wm_manages; return; }
        sleep 0.05
    done
    return 1
}

# openbox announces itself before it handles requests, and a window mapped in between is never shown
# (on a loaded machine the test's main window was). A window of our own, mapped again until openbox
# has managed it, tells when it handles them; it is gone before the test starts.
# The first key a test sends through xdotool switches the server's keyboard to xdotool's own device,
# and the changed keyboard map makes openbox drop and take again its key bindings: a key pressed in
# between goes to the application, and one Alt+F4 in a hundred never reached openbox. One key
# pressed here makes that switch, and the probe after it is managed only once openbox has taken its
# bindings again.
wm_manages() {
    xdotool key Shift_L 2>/dev/null
    xmessage -title zn-wm-probe probe 2>/dev/null &
    local probe=$! id="" managed=""
    for _ in $(seq 600); do
        [ -n "$id" ] || id="$(xdotool search --name '^zn-wm-probe$' 2>/dev/null | head -n 1)"
        if [ -n "$id" ]; then
            if xprop -id "$id" WM_STATE 2>/dev/null | grep -q "window state"; then
                managed=1
                break
            fi
            xdotool windowmap "$id" 2>/dev/null
        fi
        sleep 0.05
    done
    kill "$probe" 2>/dev/null
    wait "$probe" 2>/dev/null
    [ -n "$managed" ] || return 1
    # Out of openbox's list too, so that the test finds only its own windows.
    for _ in $(seq 600); do
        xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qiw "$(printf '0x%x' "$id")" || return 0
        sleep 0.05
    done
    return 1
}

# Another X server starting on the same machine at the same moment can take the display away
# between the two steps; a second or third try gets a display of its own.
started=""
for attempt in 1 2 3; do
    if start_server && start_wm; then
        started=1
        break
    fi
    echo "X server or openbox did not start (try $attempt):" >&2
    cat "$tmp/xvfb.log" "$tmp/wm.log" >&2 2>/dev/null
    [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    wm="" xvfb=""
done
[ -n "$started" ] || exit 1

QT_QPA_PLATFORM=xcb "$@"
rc=$?
exit "$rc"
