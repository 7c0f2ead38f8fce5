#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick: header background, the nine header
# buttons (normal, hot, pressed), the five tray images and the application icon.
# Every picture is drawn at four times its size and scaled down, which gives clean
# anti-aliased edges at 16-20 pixels. Run from anywhere; writes assets/images/.
#
#   assets/tools/make-art.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$here/images"
mkdir -p "$out"
S=4                         # supersampling factor
INK='#E9EEF3'               # glyphs on the dark header
HOT_BG='rgba(255,255,255,0.16)'
PRESS_BG='#3F7FA0'          # the ring's blue
REC='#E5484D'               # record red
# Strip dates and names so the same drawing gives the same bytes.
PNG_OPTS=(-define png:exclude-chunks=date,time -strip)

# canvas W H BACKGROUND-DRAW GLYPH-DRAW OUTPUT [dy]
render() {
  local w=$1 h=$2 bg=$3 glyph=$4 file=$5 dy=${6:-0}
  convert -size $((w * S))x$((h * S)) xc:none \
    -draw "$bg" \
    \( -size $((w * S))x$((h * S)) xc:none -draw "$glyph" -geometry +0+$((dy * S)) \) -composite \
    -filter Box -resize ${w}x${h}! "${PNG_OPTS[@]}" "PNG32:$file"
}

# button NAME W H GLYPH
button() {
  local name=$1 w=$2 h=$3 glyph=$4
  local W=$((w * S)) H=$((h * S)) r=$((3 * S))
  local none="fill none stroke none point 0,0"
  local hot="fill $HOT_BG stroke none roundrectangle 1,1 $((W - 2)),$((H - 2)) $r,$r"
  local pressed="fill $PRESS_BG stroke none roundrectangle 1,1 $((W - 2)),$((H - 2)) $r,$r"
  render $w $h "$none" "$glyph" "$out/$name.png"
  render $w $h "$hot" "$glyph" "$out/${name}_hot.png"
  render $w $h "$pressed" "$glyph" "$out/${name}_pressed.png" 1
}

# Glyphs are written for a 20 x 18 button at 4x (80 x 72); the centre is (40, 36).
stroke="fill none stroke $INK stroke-width 6 stroke-linecap round stroke-linejoin round"
solid="fill $INK stroke none"

# Window picker: a crosshair in a ring.
button find_wnd 20 18 "$stroke circle 40,36 40,14 line 40,6 40,22 line 40,50 40,66 line 10,36 26,36 line 54,36 70,36 $solid circle 40,36 40,41"
# Full screen: four corner brackets pointing out.
button full_screen 20 18 "$stroke polyline 14,26 14,12 28,12 polyline 52,12 66,12 66,26 polyline 66,46 66,60 52,60 polyline 28,60 14,60 14,46"
# Restore: four corner brackets pointing in.
button restore 20 18 "$stroke polyline 14,24 26,24 26,12 polyline 54,12 54,24 66,24 polyline 66,48 54,48 54,60 polyline 26,60 26,48 14,48"
# Screenshot: a camera.
button capture 20 18 "$stroke roundrectangle 10,20 70,62 8,8 polyline 28,20 33,11 47,11 52,20 circle 40,40 40,52 $solid circle 61,28 61,31"
# Pause: two bars.
button pause 20 18 "$solid roundrectangle 24,14 34,58 3,3 roundrectangle 46,14 56,58 3,3"
# Resume: a play triangle.
button resume 20 18 "fill $INK stroke $INK stroke-width 4 stroke-linejoin round polygon 28,14 28,58 60,36"
# Main menu: three lines.
button menu 20 18 "$stroke line 18,20 62,20 line 18,36 62,36 line 18,52 62,52"
# Stop (29 x 18): a red square, the one thing to hit when recording.
button stop 29 18 "fill $REC stroke none roundrectangle 40,16 76,52 6,6"
# Record (48 x 20): a red dot and "REC".
button start 48 20 "fill $REC stroke none circle 30,40 30,56 fill $INK font DejaVu-Sans-Bold font-size 40 text 54,55 'REC'"

# Header background: a dark slate gradient with a light top edge and the ring's blue
# as a hairline at the bottom, so the bar and the ring read as one piece.
convert -size 702x20 gradient:'#353B45'-'#23272E' \
  -fill 'rgba(255,255,255,0.10)' -draw 'line 0,0 701,0' \
  -fill '#3F7FA0' -draw 'line 0,19 701,19' \
  "${PNG_OPTS[@]}" "PNG24:$out/header.png"

# Tray images, 16 x 16. 0: the mark on grey (not shown in normal use), 1-3: the
# recording animation (a pulsing red dot inside the mark), 4: idle.
tray() { # FILE FRAME-COLOUR DOT-RADIUS DOT-COLOUR
  local file=$1 frame=$2 rad=$3 dot=$4
  convert -size 64x64 xc:none \
    -fill "$frame" -stroke none -draw 'roundrectangle 2,2 61,61 12,12' \
    -fill '#1E2127' -draw 'roundrectangle 12,12 51,51 6,6' \
    -fill "$dot" -draw "circle 32,32 32,$((32 - rad))" \
    -filter Box -resize 16x16! "${PNG_OPTS[@]}" "PNG32:$file"
}
tray "$out/tray0.png" '#7A828C' 8 '#B9C0C8'
tray "$out/tray1.png" '#3F7FA0' 7 "$REC"
tray "$out/tray2.png" '#3F7FA0' 11 "$REC"
tray "$out/tray3.png" '#3F7FA0' 15 '#FF6B70'
tray "$out/tray4.png" '#3F7FA0' 9 '#E9EEF3'

# Application icon, 256 x 256: the frame (blue ring under a dark header) with a
# red record dot in the middle.
convert -size 1024x1024 xc:none \
  -fill '#3F7FA0' -draw 'roundrectangle 64,96 960,928 96,96' \
  -fill '#2A2F37' -draw 'roundrectangle 64,96 960,300 96,96' -draw 'rectangle 64,220 960,300' \
  -fill '#1E2127' -draw 'roundrectangle 144,340 880,848 40,40' \
  -fill "$REC" -draw 'circle 512,594 512,464' \
  -fill '#E9EEF3' -draw 'circle 170,198 170,222' -draw 'circle 250,198 250,222' \
  -filter Box -resize 256x256! "${PNG_OPTS[@]}" "PNG32:$out/app_icon.png"

# Dialog parts, drawn in the same ink: the drop-down arrow of the lists (9 x 6),
# the tick of the check boxes (13 x 13) and the browse button of the folder and
# file fields (16 x 16, a folder).
convert -size 36x24 xc:none -fill none -stroke "$INK" -strokewidth 5 -draw 'polyline 4,4 18,18 32,4' \
  -filter Box -resize 9x6! "${PNG_OPTS[@]}" "PNG32:$out/combo_arrow.png"
convert -size 52x52 xc:none -fill none -stroke '#FFFFFF' -strokewidth 7 -draw 'polyline 10,27 21,38 42,14' \
  -filter Box -resize 13x13! "${PNG_OPTS[@]}" "PNG32:$out/check.png"
convert -size 64x64 xc:none -fill none -stroke "$INK" -strokewidth 5 -draw 'polyline 8,16 24,16 29,22 56,22 56,52 8,52 8,16' \
  -draw 'line 8,30 56,30' -filter Box -resize 16x16! "${PNG_OPTS[@]}" "PNG32:$out/browse.png"

# About banner, 453 x 83: the dark slate of the header fading to the ring's blue,
# a few soft circles (a lens, out of focus) and the frame itself, small, on the
# right: a header bar over a blue ring with the red record dot inside.
convert -size 453x83 gradient:'#1E2127'-'#2C4A5C' -rotate 0 \
  \( -size 453x83 xc:none \
     -fill 'rgba(95,163,198,0.10)' -draw 'circle 60,70 60,10' \
     -fill 'rgba(95,163,198,0.07)' -draw 'circle 140,10 140,-40' \
     -fill 'rgba(185,150,240,0.08)' -draw 'circle 330,90 330,40' \
     -fill 'rgba(255,255,255,0.05)' -draw 'circle 250,40 250,25' \
  \) -composite \
  -fill none -stroke '#3F7FA0' -strokewidth 2 -draw 'roundrectangle 392,22 438,62 4,4' \
  -stroke none -fill '#2A2F37' -draw 'rectangle 393,23 437,31' \
  -fill '#E5484D' -draw 'circle 415,47 415,41' \
  -fill '#3F7FA0' -draw 'line 0,82 452,82' \
  "${PNG_OPTS[@]}" "PNG24:$out/about_banner.png"

echo "pictures written to $out"
