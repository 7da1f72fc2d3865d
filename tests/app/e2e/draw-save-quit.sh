#!/usr/bin/env bash
# The real program under a virtual X server, driven from outside as a user
# would: a blank picture made by quillora-cli is opened from the command
# line, three strokes are drawn with real pointer input, Ctrl+S saves, the
# picture area is captured from the screen, and the main window is closed
# (its confirmation answered). Then quillora-cli checks the saved file (the
# three strokes, verify passes) and that the captured picture area equals,
# pixel for pixel, a render of the history the program saved; a second
# start hands over an event file made from that history, and the program's
# replay of it must equal quillora-cli's render of the same file. The strokes
# are not compared with a fixed picture: how many pointer samples the X
# server delivers varies from run to run.
#
# Usage: draw-save-quit.sh QUILLORA QUILLORA-CLI SEND-CLOSE
# Exit status: 0 passed, 77 skipped (no Xvfb or xdotool), 1 failed. The work
# folder (captures, renders, the program's output) is kept after a failure,
# or always with QUILLORA_E2E_KEEP=1.
set -u

app=$1
cli=$2
send_close=$3

# Every wait ends by this many seconds.
readonly wait_seconds=60
readonly picture_width=400
readonly picture_height=300

e2e_tools="import compare"
# shellcheck source-path=SCRIPTDIR source=harness.sh
source "$(dirname "$0")/harness.sh"

# ---- A blank picture, opened by the program ----
start_on_blank_picture

# The program prints where it shows the picture after each paint that moved
# it; geometry reads the last such line.
wait_for "the picture to be shown" has_output geometry
shown=$(geometry)
px=$(field x "$shown")
py=$(field y "$shown")
pw=$(field width "$shown")
ph=$(field height "$shown")
cx=$(field canvas-x "$shown")
cy=$(field canvas-y "$shown")
scale=$(field scale "$shown")
say "picture part from $cx,$cy shown at $px,$py size ${pw}x$ph scale $scale"
[ "$scale" = 1 ] || fail "the picture opens at scale $scale, not 100 %"
# The strokes below stay within 380 x 270 of the shown part.
if [ "$pw" -lt 380 ] || [ "$ph" -lt 270 ]; then
    fail "only ${pw}x$ph of the ${picture_width}x$picture_height picture is shown"
fi

# Keyboard focus to the program, so that it is the active application.
xdo windowfocus --sync "$window"

hide_tool_windows

# ---- Three strokes with the pointer ----
stroke 30 40 80 70 130 100 180 130 230 160 280 190 330 220 370 250
stroke 40 260 90 210 140 240 190 190 240 240 290 190 340 240
stroke 200 30 230 50 250 80 240 110 210 120 180 110 170 80 180 50 200 30
# Off the canvas, so no pointer or brush outline lies over the capture.
xdo mousemove --sync 1279 1023

# ---- Ctrl+S ----
save_with_ctrl_s 3
say "saved: $(grep -E '^(canvas|layers|history):' "$work/info.txt" | tr '\n' ' ')"

# ---- The screen against a render of the saved history ----
"$cli" history "$picture" "$work/history.wpe" || fail "quillora-cli history failed"
"$cli" render "$work/history.wpe" "$work/render.bmp" --scale "$scale" ||
    fail "quillora-cli render failed"
[ "$(geometry)" = "$shown" ] || fail "the picture moved while drawing: $(geometry)"
# The last stroke's paint may still be on its way to the screen: capture
# until the picture area matches, or the wait is over.
differing=""
# The same part of the rendered picture (the read modifier crops).
shown_part="${pw}x${ph}+${cx}+${cy}"
screen_matches() {
    import -window "$window" -crop "${pw}x${ph}+${px}+${py}" +repage "bmp3:$work/screen.bmp" \
        2>"$work/import.err" || return 1
    differing=$(compare -metric AE "$work/screen.bmp" "$work/render.bmp[$shown_part]" null: 2>&1)
    [ "$differing" = 0 ]
}
deadline=$((SECONDS + 10))
until screen_matches; do
    if [ "$SECONDS" -ge "$deadline" ]; then
        compare "$work/screen.bmp" "$work/render.bmp[$shown_part]" "$work/difference.png" \
            2>/dev/null
        import -window "$window" "bmp3:$work/window.bmp" 2>/dev/null
        fail "the screen's picture area differs from the render in ${differing:-?} pixels" \
            "(screen.bmp, render.bmp, difference.png, window.bmp)"
    fi
    sleep 0.2
done
# The picture must not be blank: the strokes are on the screen.
"$cli" render "$work/blank.wpb" "$work/blank.bmp" || fail "quillora-cli render failed"
painted=$(compare -metric AE "$work/screen.bmp" "$work/blank.bmp[$shown_part]" null: 2>&1)
[ "$painted" -gt 0 ] 2>/dev/null || fail "the strokes are not on the screen ($painted pixels)"
say "screen equals the render of the saved history (strokes cover $painted pixels)"

# ---- A replay of an event file handed over by a second start ----
# The saved history replayed at half size makes an event file of its own
# (a picture of another size, so its window is told from the first); the
# program replays it in a new window and must end on what quillora-cli
# renders of the same file.
"$cli" replay "$work/history.wpe" "$work/half.wpb" --scale 0.5 || fail "quillora-cli replay failed"
"$cli" history "$work/half.wpb" "$work/half.wpe" || fail "quillora-cli history failed"
"$cli" render "$work/half.wpe" "$work/half.bmp" || fail "quillora-cli render failed"
reports() { grep -c "^quillora-canvas window=$window " "$work/app.err"; }
reports_before=$(reports)
timeout 20 "$app" "$work/half.wpe" >"$work/second.out" 2>"$work/second.err" ||
    fail "the second start did not hand its file over: $(cat "$work/second.err")"
replay_shown() { [ "$(reports)" -gt "$reports_before" ]; }
wait_for "the replay's window to be shown" replay_shown
# The replay runs while the program is the active application.
xdo windowfocus --sync "$window"
xdo mousemove --sync 1279 1023
replay_matches() {
    shown=$(geometry)
    px=$(field x "$shown")
    py=$(field y "$shown")
    pw=$(field width "$shown")
    ph=$(field height "$shown")
    cx=$(field canvas-x "$shown")
    cy=$(field canvas-y "$shown")
    import -window "$window" -crop "${pw}x${ph}+${px}+${py}" +repage "bmp3:$work/replay.bmp" \
        2>"$work/import.err" || return 1
    differing=$(compare -metric AE "$work/replay.bmp" "$work/half.bmp[${pw}x${ph}+${cx}+${cy}]" \
        null: 2>&1)
    [ "$differing" = 0 ]
}
deadline=$((SECONDS + 20))
until replay_matches; do
    if [ "$SECONDS" -ge "$deadline" ]; then
        import -window "$window" "bmp3:$work/window.bmp" 2>/dev/null
        fail "the replayed picture differs from the render in ${differing:-?} pixels" \
            "(replay.bmp, half.bmp, window.bmp; last report: $(geometry))"
    fi
    sleep 0.2
done
[ "$pw" -le $((picture_width / 2)) ] || fail "the replay's window shows ${pw} pixels across"
say "the replay of the handed-over event file equals its render (${pw}x$ph shown)"

# ---- Quit: close the main window and confirm ----
quit_confirmed

# ---- The saved file, after the program ended ----
"$cli" info "$picture" >"$work/info.txt" 2>&1 || fail "quillora-cli info refused the file"
grep -q "^canvas: $picture_width x $picture_height$" "$work/info.txt" ||
    fail "wrong canvas: $(cat "$work/info.txt")"
grep -q "BrushStroke(pen) *3$" "$work/info.txt" || fail "not three strokes: $(cat "$work/info.txt")"
grep -q "^valid: yes$" "$work/info.txt" || fail "not valid: $(cat "$work/info.txt")"
"$cli" verify "$picture" >"$work/verify.txt" 2>&1 || fail "verify: $(cat "$work/verify.txt")"
say "$(cat "$work/verify.txt")"
[ -e "$XDG_DATA_HOME/farrowlight/Quillora/\$\$\$tmp.wpb" ] && fail "the recovery copy was left"

passed=1
say "passed"
