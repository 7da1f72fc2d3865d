#!/usr/bin/env bash
# The real program under a virtual X server, driven by real pointer clicks in
# its floating windows: on a blank picture made by quillora-cli, the layer
# window's Layer menu adds a layer, the colour window's hue bar and field pick
# a colour, Tab hides the tool windows, one stroke is drawn on the canvas,
# Ctrl+S saves (the notice answered) and the main window is closed (its
# confirmation answered). Then quillora-cli checks the saved file: two
# layers, the added one active, one stroke, verify passes, and a render of
# the saved history holds pixels of exactly the colour that was under the
# pointer in the colour window when it was clicked. Nothing is compared with
# a fixed picture: the colour is read from the screen, and the stroke's
# pixels depend on how many pointer samples the X server delivers.
#
# The controls are found where the program reports them (QUILLORA_REPORT_CANVAS
# prints each tool window's and each menu entry's place on the screen), so the
# test follows window placement and menu layout as they come.
#
# Usage: layer-colour-draw.sh QUILLORA QUILLORA-CLI SEND-CLOSE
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
# The colour window's parts, in its own logical pixels (TColourWindow).
readonly field_left=49
readonly bar_left=181
readonly bar_width=20
readonly swatch_centre_x=24
readonly swatch_centre_y=112
# Where the hue bar and the field are clicked: a green hue, a mid colour of
# its field (neither white, black, grey nor the pure hue).
readonly bar_row=85
readonly field_x=90
readonly field_y=30

e2e_tools="import stream od"
# shellcheck source-path=SCRIPTDIR source=harness.sh
source "$(dirname "$0")/harness.sh"

# ---- A blank picture, opened by the program ----
start_on_blank_picture

# The screen's colour at a point, as RRGGBB (empty when it cannot be read).
screen_colour() {
    local colour
    colour=$(import -window root -crop "1x1+$1+$2" +repage -depth 8 rgb:- 2>>"$work/import.err" |
        od -An -tx1 | tr -d ' \n' | tr a-f A-F)
    [ "${#colour}" = 6 ] && echo "$colour"
}

# The stroke below stays within 350 x 250 of the shown part.
wait_for_picture_shown "the picture"

# The tool windows and the layer window's menu bar, where they show.
wait_for "the colour window" has_output reported 'quillora-tool window=[0-9]* class=TColourWindow'
wait_for "the layer window's menu bar" \
    has_output reported 'quillora-menubar window=[0-9]* owner=TLayerWindow item=0'
colour_line=$(reported 'quillora-tool window=[0-9]* class=TColourWindow')
[ "$(field ratio "$colour_line")" = 1 ] || fail "the colour window is not at ratio 1: $colour_line"
say "colour window: $colour_line"

xdo windowfocus --sync "$window"

# A left click at a point of the screen.
click_at() {
    xdo mousemove --sync "$1" "$2"
    xdo click 1
}
# The centre of a reported rectangle.
centre_x() { echo $(($(field x "$1") + $(field width "$1") / 2)); }
centre_y() { echo $(($(field y "$1") + $(field height "$1") / 2)); }

# ---- A layer added with the layer window's Layer menu ----
# The Layer menu is the menu bar's first entry; its first entry adds a
# multiply layer, the standard kind.
layer_menu=$(reported 'quillora-menubar window=[0-9]* owner=TLayerWindow item=0')
say "layer window's Layer menu: $layer_menu"
[ "$(field enabled "$layer_menu")" = 1 ] || fail "the Layer menu is disabled: $layer_menu"
click_at "$(centre_x "$layer_menu")" "$(centre_y "$layer_menu")"
new_layer_entry() { reported 'quillora-menu window=[0-9]* owner=TLayerWindow menu=0 item=0'; }
wait_for "the Layer menu to open" has_output new_layer_entry
entry=$(new_layer_entry)
say "its entry for a new layer: $entry"
[ "$(field enabled "$entry")" = 1 ] || fail "the entry for a new layer is disabled: $entry"
popup=$(field window "$entry")
click_at "$(centre_x "$entry")" "$(centre_y "$entry")"
menu_closed() {
    ! timeout 20 xdotool search --onlyvisible --pid "$app_pid" --class quillora 2>/dev/null |
        grep -qx "$popup"
}
wait_for "the Layer menu to close" menu_closed

# ---- A colour picked in the colour window ----
cx=$(field x "$colour_line")
cy=$(field y "$colour_line")
target_x=$((cx + field_left + field_x))
target_y=$((cy + field_y))
swatch_x=$((cx + swatch_centre_x))
swatch_y=$((cy + swatch_centre_y))
colour_window_shown() { [ -n "$(screen_colour "$target_x" "$target_y")" ]; }
wait_for "the colour window on the screen" colour_window_shown
before=$(screen_colour "$target_x" "$target_y")
# The hue bar first: the field takes the new hue.
click_at $((cx + bar_left + bar_width / 2)) $((cy + bar_row))
field_rehued() {
    local now
    now=$(screen_colour "$target_x" "$target_y")
    [ -n "$now" ] && [ "$now" != "$before" ]
}
wait_for "the field to show the hue clicked" field_rehued
# The colour the user sees under the pointer is the colour picked.
picked=$(screen_colour "$target_x" "$target_y")
say "field colour at $field_x,$field_y: $before before the hue click, $picked after"
case "$picked" in
    FFFFFF | 000000) fail "the field shows $picked where a mid colour was expected" ;;
esac
click_at "$target_x" "$target_y"
swatch_shows_pick() { [ "$(screen_colour "$swatch_x" "$swatch_y")" = "$picked" ]; }
wait_for "the swatch to show the colour picked ($picked)" swatch_shows_pick
say "picked $picked; the swatch shows it"

# ---- The tool windows hidden, one stroke ----
xdo windowfocus --sync "$window"
hide_tool_windows
[ "$(geometry)" = "$shown" ] || fail "the picture moved: $(geometry)"

stroke 40 50 90 80 140 110 190 140 240 170 290 200 340 230
xdo mousemove --sync 1279 1023


# ---- Ctrl+S ----
save_with_ctrl_s 1

# ---- Quit: close the main window and confirm ----
quit_confirmed

# ---- The saved file, after the program ended ----
"$cli" info "$picture" >"$work/info.txt" 2>&1 || fail "quillora-cli info refused the file"
info() { cat "$work/info.txt"; }
grep -q "^canvas: $picture_width x $picture_height$" "$work/info.txt" || fail "wrong canvas: $(info)"
# The added layer lies over the first and is the one drawn on.
grep -q "^layers: 2 (active 1)$" "$work/info.txt" || fail "not two layers, the new one active: $(info)"
grep -q "^   1  multiply " "$work/info.txt" || fail "the added layer is not a multiply layer: $(info)"
grep -q "BrushStroke(pen) *1$" "$work/info.txt" || fail "not one stroke: $(info)"
grep -q "^valid: yes$" "$work/info.txt" || fail "not valid: $(info)"
"$cli" verify "$picture" >"$work/verify.txt" 2>&1 || fail "verify: $(cat "$work/verify.txt")"
say "$(cat "$work/verify.txt")"

# The stroke record's brush colour: a pen stroke record starts with its kind
# (u16 0), the brush block's target layer (the added layer, 1) and the brush
# colour as the bytes R, G, B.
"$cli" history "$picture" "$work/history.wpe" || fail "quillora-cli history failed"
history_bytes=" $(od -An -v -tx1 "$work/history.wpe" | tr -s ' \n' '  ' | tr a-f A-F) "
stroke_head=" 00 00 01 ${picked:0:2} ${picked:2:2} ${picked:4:2} "
[[ "$history_bytes" == *"$stroke_head"* ]] ||
    fail "no pen stroke on layer 1 in colour $picked in the saved history:$history_bytes"
say "the saved history holds a pen stroke on layer 1 in colour $picked"

# The stroke as drawn: the pen covers its pixels partly (its edge and the
# mouse's pressure), so on white paper over a blank layer each painted pixel
# is a tint of the colour, white + a * (colour - white) in every channel. The
# most covered pixel of a render of the saved history must be such a tint.
"$cli" render "$work/history.wpe" "$work/render.bmp" || fail "quillora-cli render failed"
stream -map rgb -storage-type char -depth 8 "$work/render.bmp" - 2>"$work/stream.err" |
    od -An -v -tx1 -w3 | tr -d ' ' | tr a-f A-F >"$work/render.rgb" ||
    fail "cannot read the render: $(cat "$work/stream.err")"
pixels=$(wc -l <"$work/render.rgb")
[ "$pixels" = $((picture_width * picture_height)) ] || fail "the render has $pixels pixels"
painted=$(grep -vcx FFFFFF "$work/render.rgb")
[ "$painted" -gt 0 ] || fail "the render of the saved history is blank"
# Its distance from white, in each channel.
whiteness() { echo $((255 - 16#${1:0:2})) $((255 - 16#${1:2:2})) $((255 - 16#${1:4:2})); }
strongest="" strongest_sum=-1
while read -r colour; do
    read -r r g b <<<"$(whiteness "$colour")"
    if [ $((r + g + b)) -gt "$strongest_sum" ]; then
        strongest=$colour
        strongest_sum=$((r + g + b))
    fi
done < <(grep -vx FFFFFF "$work/render.rgb" | sort -u)
read -r pr pg pb <<<"$(whiteness "$picked")"
read -r sr sg sb <<<"$(whiteness "$strongest")"
# The coverage a, as the channel farthest from white shows it.
full=$pr part=$sr
[ "$pg" -gt "$full" ] && full=$pg part=$sg
[ "$pb" -gt "$full" ] && full=$pb part=$sb
[ $((part * 2)) -ge "$full" ] ||
    fail "the stroke covers its pixels at most $part/$full of the way ($strongest against $picked)"
for channel in "$pr $sr" "$pg $sg" "$pb $sb"; do
    read -r want got <<<"$channel"
    expected=$((want * part / full))
    if [ $((got - expected)) -gt 3 ] || [ $((expected - got)) -gt 3 ]; then
        fail "the stroke's most covered pixel $strongest is no tint of $picked"
    fi
done
say "the stroke covers $painted pixels; its most covered, $strongest, is $picked at $((100 * part / full)) %"
[ -e "$XDG_DATA_HOME/farrowlight/Quillora/\$\$\$tmp.wpb" ] && fail "the recovery copy was left"

passed=1
say "passed"
