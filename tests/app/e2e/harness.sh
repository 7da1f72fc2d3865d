# What the end-to-end tests share: messages, the tool checks, a work folder
# cleaned up on any exit (kept after a failure or with QUILLORA_E2E_KEEP=1),
# waits that never hang, a user of our own, and a virtual X server on a
# display of its own. Sourced by each test after it has set app, cli,
# send_close, wait_seconds, picture_width, picture_height and e2e_tools (the tools it needs besides Xvfb and
# xdotool).
# shellcheck shell=bash disable=SC2154

say() { echo "e2e: $*"; }
fail() {
    say "FAILED: $*"
    exit 1
}

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        say "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done
for tool in $e2e_tools; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup.sh installs it)"
done
for file in "$app" "$cli" "$send_close"; do
    [ -x "$file" ] || fail "$file is not built"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillora-e2e.XXXXXX")
xvfb_pid=""
wm_pid=""
app_pid=""
passed=0

cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null
        sleep 0.5
        kill -9 "$app_pid" 2>/dev/null
    fi
    if [ -n "$wm_pid" ] && kill -0 "$wm_pid" 2>/dev/null; then
        kill "$wm_pid" 2>/dev/null
        wait "$wm_pid" 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    if [ "$passed" = 1 ] && [ "${QUILLORA_E2E_KEEP:-0}" != 1 ]; then
        rm -rf "$work"
    elif [ "$passed" = 1 ]; then
        say "files kept in $work"
    else
        [ -s "$work/app.err" ] && { say "program's stderr:"; sed 's/^/  /' "$work/app.err"; }
        say "files kept in $work"
    fi
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM HUP

# Runs a command until it succeeds or the wait is over; fails at once when
# the program ended (unless it is the program's end that is awaited).
expect_running=0
wait_for() {
    local what=$1
    shift
    local deadline=$((SECONDS + wait_seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
        if [ "$expect_running" = 1 ] && ! kill -0 "$app_pid" 2>/dev/null; then
            fail "the program ended while waiting for $what"
        fi
        sleep 0.1
    done
}
# True when the command prints something: for wait_for, which runs it again
# on every try (a "$(...)" argument would be read once, before the wait).
has_output() { [ -n "$("$@")" ]; }
# xdotool, never waiting for ever.
xdo() { timeout 20 xdotool "$@" || fail "xdotool $* failed or timed out"; }

# A user of our own: settings, data, the recovery copy and the single-instance
# socket all live under the work folder. Fresh settings put every tool window
# at its default place.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# One screen pixel per device pixel, on X.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_SCALE_FACTOR_ROUNDING_POLICY QT_FONT_DPI
export QT_ENABLE_HIGHDPI_SCALING=0

# ---- The X server ----
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_written() {
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended: $(cat "$work/xvfb.log")"
    [ -n "$(head -n 1 "$work/display")" ]
}
wait_for "Xvfb to take a display" display_written
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
say "Xvfb on $DISPLAY"
# QUILLORA_E2E_WM names a window manager to run on the display (openbox, say),
# so the same steps run as on a desktop; by default there is none.
if [ -n "${QUILLORA_E2E_WM:-}" ]; then
    if ! command -v "$QUILLORA_E2E_WM" >/dev/null 2>&1; then
        say "SKIPPED: $QUILLORA_E2E_WM is not installed"
        exit 77
    fi
    "$QUILLORA_E2E_WM" >"$work/wm.log" 2>&1 &
    wm_pid=$!
    wm_running() {
        kill -0 "$wm_pid" 2>/dev/null || fail "$QUILLORA_E2E_WM ended: $(cat "$work/wm.log")"
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
    }
    wait_for "$QUILLORA_E2E_WM to manage the display" wm_running
fi


# A blank picture of picture_width x picture_height made by quillora-cli
# (kept as blank.wpb too), opened by the program named on its command line,
# which reports where it shows things; waits for its main window.
start_on_blank_picture() {
    picture="$work/picture.wpb"
    "$cli" new "$picture" "$picture_width" "$picture_height" || fail "quillora-cli new failed"
    cp "$picture" "$work/blank.wpb"
    QUILLORA_REPORT_CANVAS=1 "$app" "$picture" >"$work/app.out" 2>"$work/app.err" &
    app_pid=$!
    expect_running=1
    wait_for "the program's window" main_window
    say "main window $window"
}
# A message box of the program: its window, the one besides the main window.
box=""
message_box() {
    box=$(timeout 20 xdotool search --onlyvisible --pid "$app_pid" --class quillora 2>/dev/null |
        grep -vx "$window" | head -n 1)
    [ -n "$box" ]
}
no_message_box() { ! message_box; }
# Waits for a message box, answers it with the keys given and waits until it
# has gone.
answer_box() {
    local what=$1
    shift
    wait_for "$what" message_box
    say "$what: window $box"
    xdo windowfocus --sync "$box"
    xdo key --clearmodifiers "$@"
    wait_for "$what to close" no_message_box
}

# Closes the main window as a window manager's close button would, answers
# the question whether to quit with "Yes" ("No" is the default button: Tab
# moves to "Yes", Space presses it) and checks that the program ended well.
quit_confirmed() {
    "$send_close" "$window" || fail "cannot send the close request"
    wait_for "the confirmation to exit" message_box
    say "the confirmation to exit: window $box"
    xdo windowfocus --sync "$box"
    expect_running=0
    xdo key --clearmodifiers Tab space
    wait_for "the program to end after the confirmation" program_ended
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    [ "$status" = 0 ] || fail "the program ended with status $status"
}
program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
# The floating tool windows lie over the picture: Tab hides them all, as a
# painter would, so strokes land on the canvas and captures show it.
tool_windows_hidden() {
    local others
    others=$(timeout 20 xdotool search --onlyvisible --pid "$app_pid" --class quillora \
        2>/dev/null | grep -cvx "$window")
    [ "$others" -eq 0 ]
}
hide_tool_windows() {
    xdo key --clearmodifiers Tab
    wait_for "the tool windows to hide" tool_windows_hidden
    xdo windowfocus --sync "$window"
}
# A stroke with the pointer through points given relative to the shown
# picture's top left (px, py).
move() { xdo mousemove --window "$window" --sync $((px + $1)) $((py + $2)); }
stroke() {
    move "$1" "$2"
    shift 2
    xdo mousedown 1
    while [ $# -ge 2 ]; do
        move "$1" "$2"
        shift 2
    done
    xdo mouseup 1
}
# Ctrl+S, then waits until the saved file holds that many pen strokes (its
# info in info.txt) and answers the notice of the save (OK is the default).
save_with_ctrl_s() {
    local strokes=$1
    xdo key --clearmodifiers ctrl+s
    saved_strokes() {
        cmp -s "$picture" "$work/blank.wpb" && return 1
        "$cli" info "$picture" >"$work/info.txt" 2>&1 || return 1
        grep -q "BrushStroke(pen) *$strokes$" "$work/info.txt"
    }
    wait_for "Ctrl+S to save $strokes strokes" saved_strokes
    answer_box "the notice of the save" Return
}
# A field "name=value" of a line the program reported.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
# The last line the program reported that starts with the given words.
reported() { grep "^$1 " "$work/app.err" | tail -n 1; }
# Where the program shows the picture in the main window: its last report.
geometry() { reported "quillora-canvas window=$window"; }
# Waits for the picture ("the picture", "the shared picture": $1) to be shown
# and reads where into shown, px, py, pw, ph and scale. It must open at 100 %
# with at least 350 x 250 of it in view, the room the strokes below take.
wait_for_picture_shown() {
    wait_for "$1 to be shown" has_output geometry
    shown=$(geometry)
    px=$(field x "$shown")
    py=$(field y "$shown")
    pw=$(field width "$shown")
    ph=$(field height "$shown")
    scale=$(field scale "$shown")
    say "${1#the } shown at $px,$py size ${pw}x$ph scale $scale"
    [ "$scale" = 1 ] || fail "$1 opens at scale $scale, not 100 %"
    if [ "$pw" -lt 350 ] || [ "$ph" -lt 250 ]; then
        fail "only ${pw}x$ph of the ${picture_width}x$picture_height picture is shown"
    fi
}
# The whole screen into the work folder, for a look at what went wrong; says
# where it is. Nothing when the X server is gone or import is missing.
failure_screenshot() {
    [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null || return 0
    command -v import >/dev/null 2>&1 || return 0
    if timeout 20 import -window root "$work/failure-screen.png" 2>/dev/null; then
        say "the screen at the failure: $work/failure-screen.png"
    fi
}
# The program's main window as the program reports it (QUILLORA_REPORT_CANVAS=1,
# its stderr in app.err): the window its menu bar is in, once it shows. Call
# after starting the program into app_pid. A search by name can meet a tool
# window that maps before its caption is set, as it then bears the program's
# name.
window=""
main_window() {
    window=$(grep '^quillora-menubar window=[0-9]* owner=TMainWindow ' "$work/app.err" |
        tail -n 1 | sed -n 's/^quillora-menubar window=\([0-9]*\) .*/\1/p')
    [ -n "$window" ] || return 1
    timeout 20 xdotool search --onlyvisible --pid "$app_pid" --class quillora 2>/dev/null |
        grep -qx "$window"
}
