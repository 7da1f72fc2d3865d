#!/usr/bin/env bash
# The real program and quillora-cli draw one picture together over loopback,
# under a virtual X server. A lobby (a small listener on the program's lobby
# socket, in a temporary folder of the test's own) writes the lobby settings
# into the test's own settings and starts `quillora --lobby`, so the program
# hosts a shared picture on a free port with a password made for this run.
# The painter draws one stroke with the pointer. A first `quillora-cli join`
# joins and stays to the end; a second joins, is handed the picture so far,
# draws the lighthouse sample, records its merged log and leaves, and the
# program's screen must then equal a render of that log. A chat line typed
# into the program's chat window must reach the member that stayed. The
# painter ends networking from the Network menu, confirms, and saves the
# merged log through the file dialog the program offers; the member that
# stayed records its own when the host goes away.
#
# Then quillora-cli checks that the three merged logs are valid, replay into
# pictures whose history verifies, and render to the same picture, byte for
# byte; and that the painter's stroke is in it: one pen stroke more than, and
# other pixels than, the same drawing shared by two quillora-cli members
# alone.
#
# Usage: draw-together.sh QUILLORA QUILLORA-CLI SEND-CLOSE SAMPLES-FOLDER
# Exit status: 0 passed, 77 skipped (no Xvfb or xdotool), 1 failed. The work
# folder (logs, renders, the programs' output, a capture of the screen after
# a failure) is kept after a failure, or always with QUILLORA_E2E_KEEP=1.
set -u

app=$1
cli=$2
send_close=$3
samples=$4

# Every wait ends by this many seconds; the run shares the machine with many
# others, so they are generous.
readonly wait_seconds=90
readonly picture_width=400
readonly picture_height=300
readonly painter=painter
readonly chat_line="hello from the painter"

e2e_tools="import compare python3 ss od"
# shellcheck source-path=SCRIPTDIR source=harness.sh
source "$(dirname "$0")/harness.sh"

# ---- Processes of the test besides the program, ended on any exit ----
helper_pids=""
finish() {
    local status=$?
    if [ "$passed" != 1 ]; then failure_screenshot; fi
    local pid
    for pid in $helper_pids; do
        kill "$pid" 2>/dev/null
    done
    for pid in $helper_pids; do
        wait "$pid" 2>/dev/null
    done
    cleanup
    exit "$status"
}
trap finish EXIT
process_ended() { ! kill -0 "$1" 2>/dev/null; }

# The event file the member without windows draws: the lighthouse sample,
# kept in the repository.
drawing="$samples/lighthouse.wpe"
[ -s "$drawing" ] || fail "the sample $drawing is missing"
if ! "$cli" info "$drawing" >"$work/drawing-info.txt" 2>&1 ||
    ! grep -q "^valid: yes$" "$work/drawing-info.txt"; then
    fail "the drawing is not valid: $(cat "$work/drawing-info.txt")"
fi

# A password of this run only, never written into the project.
password=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
[ "${#password}" = 12 ] || fail "cannot make a password"

# ---- The picture without the painter: two quillora-cli members alone ----
# The same picture settings and the same drawing; what the joining member
# records of it is the shared picture as it would be without the stroke.
# (Port 0: the host takes any free one and says which.)
QUILLORA_PASSWORD=$password timeout 300 "$cli" host --port 0 --bind 127.0.0.1 \
    --user "$painter" --width "$picture_width" --height "$picture_height" --members 3 \
    --layers 1 </dev/null >"$work/ref-host.out" 2>"$work/ref-host.err" &
ref_host=$!
helper_pids="$helper_pids $ref_host"
ref_port() { sed -n 's/^hosting on port \([0-9]*\):.*/\1/p' "$work/ref-host.out"; }
ref_host_listening() {
    process_ended "$ref_host" && fail "quillora-cli host ended: $(cat "$work/ref-host.err")"
    [ -n "$(ref_port)" ]
}
wait_for "the reference host to listen" ref_host_listening
QUILLORA_PASSWORD=$password timeout 180 "$cli" join --address 127.0.0.1 --port "$(ref_port)" \
    --user cli --draw "$drawing" --until-drawn --settle 0.5 --record "$work/without-stroke.wpe" \
    </dev/null >"$work/ref-join.out" 2>"$work/ref-join.err" ||
    fail "the reference join failed: $(cat "$work/ref-join.err")"
kill -INT "$ref_host"
wait "$ref_host" 2>/dev/null
"$cli" render "$work/without-stroke.wpe" "$work/without-stroke.bmp" >/dev/null 2>&1 ||
    fail "quillora-cli cannot render the picture without the stroke"
"$cli" info "$work/without-stroke.wpe" >"$work/without-stroke.txt" 2>&1 ||
    fail "quillora-cli info refused the picture without the stroke"
pen_strokes() { sed -n 's/.*BrushStroke(pen) *\([0-9]*\)$/\1/p' "$1"; }
strokes_without=$(pen_strokes "$work/without-stroke.txt")
strokes_without=${strokes_without:-0}
say "the drawing shared without the painter: $strokes_without pen strokes"

# ---- The lobby: its socket, then its settings, then the program ----
# The program finds the lobby's socket by name in its temporary folder: one
# of the test's own, so no lobby of the machine's user hears it.
mkdir -p "$work/tmp"
chmod 700 "$work/tmp"
python3 - "$work/tmp/TGHMain" "$work/lobby.txt" <<'EOF' >"$work/lobby.err" 2>&1 &
import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(8)
while True:
    connection, _ = server.accept()
    data = b""
    while True:
        part = connection.recv(256)
        if not part:
            break
        data += part
    connection.close()
    with open(sys.argv[2], "ab") as out:
        out.write(data)
EOF
lobby_pid=$!
helper_pids="$helper_pids $lobby_pid"
lobby_listening() {
    process_ended "$lobby_pid" && fail "the lobby ended: $(cat "$work/lobby.err")"
    [ -S "$work/tmp/TGHMain" ]
}
wait_for "the lobby's socket" lobby_listening
touch "$work/lobby.txt"
lobby_heard() { grep -cx "$1" "$work/lobby.txt"; }

# The lobby's settings group in the program's settings file. Port 0: the
# program listens on a free one, found below. The file holds the password
# in clear, as a lobby writes it: only this user may read it.
mkdir -p "$XDG_CONFIG_HOME/farrowlight"
settings="$XDG_CONFIG_HOME/farrowlight/Quillora.ini"
(
    umask 077
    lobby_key='Software\farrowlight\Gatherhall\qLConfig'
    cat >"$settings" <<EOF
[Other]
$lobby_key\\IsServer=1
$lobby_key\\User=$painter
$lobby_key\\Password=$password
$lobby_key\\Port=0
$lobby_key\\X=$picture_width
$lobby_key\\Y=$picture_height
$lobby_key\\MaxConnections=3
$lobby_key\\Layer=1
EOF
)

# The program's windows on the screen; whether one of them has gone.
shown_windows() { timeout 20 xdotool search --onlyvisible --pid "$app_pid" --class quillora 2>/dev/null; }
window_gone() { ! shown_windows | grep -qx "$1"; }

TMPDIR="$work/tmp" QUILLORA_REPORT_CANVAS=1 "$app" --lobby >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
expect_running=1
wait_for "the program's window" main_window
say "main window $window"

# The port the program listens on.
port=""
app_listening() {
    port=$(ss -ltnpH 2>/dev/null | grep "pid=$app_pid," | awk '{print $4}' | sed 's/.*://' |
        head -n 1)
    [ -n "$port" ]
}
wait_for "the program to listen" app_listening
say "the program hosts on port $port"

wait_for_picture_shown "the shared picture"
wait_for "the chat window" has_output reported 'quillora-tool window=[0-9]* class=TChatWindow'

# A left click at a point of the screen; the centre of a reported rectangle.
click_at() {
    xdo mousemove --sync "$1" "$2"
    xdo click 1
}
centre_x() { echo $(($(field x "$1") + $(field width "$1") / 2)); }
centre_y() { echo $(($(field y "$1") + $(field height "$1") / 2)); }
# The shown picture area captured from the screen; the area is reported
# relative to the main window, which a window manager places below its title.
capture() {
    import -window "$window" -crop "${pw}x${ph}+${px}+${py}" +repage "bmp3:$1" 2>>"$work/import.err"
}

# ---- The painter's stroke ----
xdo windowfocus --sync "$window"
hide_tool_windows
xdo mousemove --sync 1279 1023
# The empty picture on the screen, once the hidden windows' place is painted
# again: as quillora-cli renders a blank picture of the size.
"$cli" new "$work/blank.wpb" "$picture_width" "$picture_height" >/dev/null ||
    fail "quillora-cli new failed"
"$cli" render "$work/blank.wpb" "$work/blank.bmp" >/dev/null || fail "quillora-cli render failed"
shown_part="${pw}x${ph}+$(field canvas-x "$shown")+$(field canvas-y "$shown")"
differing=""
shows_empty_picture() {
    capture "$work/empty.bmp" || return 1
    differing=$(compare -metric AE "$work/empty.bmp" "$work/blank.bmp[$shown_part]" null: 2>&1)
    [ "$differing" = 0 ]
}
wait_for "the empty picture on the screen" shows_empty_picture
stroke 40 50 100 90 160 120 220 160 280 190 340 230
xdo mousemove --sync 1279 1023
painted=""
stroke_shown() {
    capture "$work/painted.bmp" || return 1
    painted=$(compare -metric AE "$work/painted.bmp" "$work/empty.bmp" null: 2>&1)
    [ "$painted" -gt 0 ] 2>/dev/null
}
wait_for "the stroke on the screen" stroke_shown
say "the painter's stroke covers $painted pixels on the screen"

# ---- A member that stays to the end: quillora-cli, for the chat ----
# It joins first, so the drawing member gets a block of layers of its own
# (a newcomer in a departed member's place starts that block afresh).
QUILLORA_PASSWORD=$password timeout 300 "$cli" join --address 127.0.0.1 --port "$port" \
    --user ear --record "$work/ear.wpe" \
    </dev/null >"$work/ear.out" 2>"$work/ear.err" &
ear=$!
helper_pids="$helper_pids $ear"
ear_in() {
    process_ended "$ear" && fail "the staying quillora-cli join ended: $(cat "$work/ear.err")"
    grep -q "^members:.* ear" "$work/ear.err"
}
wait_for "the staying quillora-cli to be let in" ear_in

# ---- quillora-cli joins, is handed the stroke, draws, records, leaves ----
QUILLORA_PASSWORD=$password timeout 300 "$cli" join --address 127.0.0.1 --port "$port" \
    --user cli --draw "$drawing" --until-drawn --settle 0.5 --record "$work/cli.wpe" \
    </dev/null >"$work/cli.out" 2>"$work/cli.err" &
drawer=$!
helper_pids="$helper_pids $drawer"
wait_for "quillora-cli to draw and leave" process_ended "$drawer"
drawer_status=0
wait "$drawer" || drawer_status=$?
[ "$drawer_status" = 0 ] || fail "quillora-cli join ended with $drawer_status: $(cat "$work/cli.err")"
grep -q "^members:.* cli" "$work/cli.err" || fail "quillora-cli was not let in: $(cat "$work/cli.err")"
[ -s "$work/cli.wpe" ] || fail "quillora-cli recorded nothing: $(cat "$work/cli.out")"
# The program has read everything up to the member's leaving once the lobby
# hears of it.
member_left() { [ "$(lobby_heard 0x604)" -ge 1 ]; }
wait_for "the lobby to hear that quillora-cli left" member_left
say "quillora-cli drew and left: $(tr '\n' ' ' <"$work/cli.err")"

# The program shows what that member recorded: the lighthouse and the stroke.
"$cli" render "$work/cli.wpe" "$work/cli.bmp" >/dev/null 2>"$work/cli-render.err" ||
    fail "quillora-cli cannot render cli.wpe: $(cat "$work/cli-render.err")"
screen_shows_drawing() {
    capture "$work/together-screen.bmp" || return 1
    differing=$(compare -metric AE "$work/together-screen.bmp" "$work/cli.bmp[$shown_part]" null: 2>&1)
    [ "$differing" = 0 ]
}
wait_for "the program to show what quillora-cli recorded" screen_shows_drawing
say "the program's screen equals the render of quillora-cli's merged log"

# ---- A chat line typed into the program reaches the member that stayed ----
# The chat window shows again with the other tool windows.
xdo windowfocus --sync "$window"
xdo key --clearmodifiers Tab
chat_shown() { ! window_gone "$(field window "$(reported 'quillora-tool window=[0-9]* class=TChatWindow')")"; }
wait_for "the chat window to show again" chat_shown
chat=$(reported 'quillora-tool window=[0-9]* class=TChatWindow')
say "chat window: $chat"
# The message field runs along the window's bottom edge.
chat_window=$(field window "$chat")
xdo windowfocus --sync "$chat_window"
click_at "$(centre_x "$chat")" $(($(field y "$chat") + $(field height "$chat") - 12))
xdo type --delay 20 "$chat_line"
xdo key --clearmodifiers Return
chat_heard() {
    process_ended "$ear" && fail "the staying quillora-cli join ended: $(cat "$work/ear.err")"
    grep -qxF "[$painter] $chat_line" "$work/ear.out"
}
wait_for "the chat line at quillora-cli" chat_heard
say "quillora-cli heard: $(grep -F "[$painter]" "$work/ear.out")"

# ---- Networking ended from the Network menu; the merged log saved ----
xdo windowfocus --sync "$window"
hide_tool_windows
network_menu=$(reported 'quillora-menubar window=[0-9]* owner=TMainWindow item=4')
[ -n "$network_menu" ] || fail "the main window's menu bar was not reported"
click_at "$(centre_x "$network_menu")" "$(centre_y "$network_menu")"
# Ending networking is the menu's last entry.
finish_entry() { reported 'quillora-menu window=[0-9]* owner=TMainWindow menu=4 item=[0-9]*'; }
wait_for "the Network menu to open" has_output finish_entry
entry=$(finish_entry)
say "the entry that ends networking: $entry"
[ "$(field enabled "$entry")" = 1 ] || fail "ending networking is disabled: $entry"
click_at "$(centre_x "$entry")" "$(centre_y "$entry")"
wait_for "the Network menu to close" window_gone "$(field window "$entry")"
# Closing the shared picture asks first ("No" is the default: Tab moves to
# "Yes", Space presses it); the offer to save follows at once, and then the
# notice of the save, each in a window of its own. Each is awaited by its
# window, as one may take the other's place without a moment between.
# A message box or dialog other than the one named.
other_box() {
    message_box || return 1
    [ "$box" != "$1" ] || { box=$(shown_windows | grep -vx "$window" | grep -vx "$1" | head -n 1); [ -n "$box" ]; }
}
wait_for "the question whether to close the shared picture" other_box none
question=$box
say "the question whether to close the shared picture: window $question"
xdo windowfocus --sync "$question"
xdo key --clearmodifiers Tab space
wait_for "the question to close" window_gone "$question"
saved="$work/together.wpe"
wait_for "the offer to save the merged log" other_box "$question"
offer=$box
say "the offer to save the merged log: window $offer"
xdo windowfocus --sync "$offer"
# The file name field has the focus in a save dialog.
xdo key --clearmodifiers ctrl+a
xdo type --delay 20 "$saved"
xdo key --clearmodifiers Return
wait_for "the offer to save to close" window_gone "$offer"
wait_for "the notice that the merged log was saved" other_box "$offer"
notice=$box
say "the notice that the merged log was saved: window $notice"
xdo windowfocus --sync "$notice"
xdo key --clearmodifiers Return
wait_for "the notice to close" window_gone "$notice"
[ -s "$saved" ] || fail "the program saved no merged log at $saved"
host_closed() { [ "$(lobby_heard 0x602)" -ge 1 ]; }
wait_for "the lobby to hear that the host closed" host_closed

# The member that stayed ends as its host went away, and records.
wait_for "the staying quillora-cli to end" process_ended "$ear"
ear_status=0
wait "$ear" || ear_status=$?
[ "$ear_status" = 0 ] || fail "the staying quillora-cli ended with $ear_status: $(cat "$work/ear.err")"
grep -q "the host went away" "$work/ear.err" || fail "not told the host went away: $(cat "$work/ear.err")"

# No picture is open any more: closing the main window ends the program,
# asking first only when it has something to ask.
"$send_close" "$window" || fail "cannot send the close request"
expect_running=0
ended_or_asking() { program_ended || message_box; }
wait_for "the program to end" ended_or_asking
if ! program_ended; then
    say "the confirmation to exit: window $box"
    xdo windowfocus --sync "$box"
    xdo key --clearmodifiers Tab space
    wait_for "the program to end after the confirmation" program_ended
fi
app_status=0
wait "$app_pid" || app_status=$?
app_pid=""
[ "$app_status" = 0 ] || fail "the program ended with status $app_status"

# ---- Both sides' results ----
# Each log is valid, replays into a picture whose history verifies, and
# renders.
for log in together cli ear; do
    "$cli" info "$work/$log.wpe" >"$work/$log-info.txt" 2>&1 ||
        fail "quillora-cli info refused $log.wpe"
    grep -q "^valid: yes$" "$work/$log-info.txt" ||
        fail "$log.wpe is not valid: $(cat "$work/$log-info.txt")"
    "$cli" replay "$work/$log.wpe" "$work/$log.wpb" >/dev/null 2>"$work/$log-replay.err" ||
        fail "quillora-cli cannot replay $log.wpe: $(cat "$work/$log-replay.err")"
    "$cli" verify "$work/$log.wpb" >"$work/$log-verify.txt" 2>&1 ||
        fail "the replay of $log.wpe does not verify: $(cat "$work/$log-verify.txt")"
    "$cli" render "$work/$log.wpe" "$work/$log.bmp" >/dev/null 2>"$work/$log-render.err" ||
        fail "quillora-cli cannot render $log.wpe: $(cat "$work/$log-render.err")"
done
cmp -s "$work/together.bmp" "$work/cli.bmp" ||
    fail "the program's merged log and quillora-cli's replay to other pictures" \
        "($(compare -metric AE "$work/together.bmp" "$work/cli.bmp" null: 2>&1) pixels differ)"
cmp -s "$work/together.bmp" "$work/ear.bmp" ||
    fail "the merged log of the member that stayed replays to another picture" \
        "($(compare -metric AE "$work/together.bmp" "$work/ear.bmp" null: 2>&1) pixels differ)"
say "the program's and both quillora-cli members' merged logs replay to the same picture"

# The painter's stroke is in it: one pen stroke more than, and other pixels
# than, the drawing shared without the painter.
strokes=$(pen_strokes "$work/together-info.txt")
[ "${strokes:-0}" = $((strokes_without + 1)) ] ||
    fail "the merged log holds ${strokes:-0} pen strokes, not $((strokes_without + 1)):" \
        "$(cat "$work/together-info.txt")"
differing=$(compare -metric AE "$work/together.bmp" "$work/without-stroke.bmp" null: 2>&1)
[ "$differing" -gt 0 ] 2>/dev/null ||
    fail "the picture equals the one without the painter's stroke ($differing)"
say "the painter's stroke changes $differing pixels of the shared drawing"

passed=1
say "passed"
