#!/bin/sh
# Draws the program's icons with ImageMagick. Run from this folder; the PNGs
# it writes are kept in the repository.
set -e

# Details: the report view, rows of a small picture and a line of text.
convert -size 16x16 xc:none +antialias \
  -fill '#2f5fb3' -draw 'rectangle 1,2 3,4' -draw 'rectangle 1,7 3,9' -draw 'rectangle 1,12 3,14' \
  -fill '#404040' -draw 'rectangle 5,3 14,3' -draw 'rectangle 5,8 12,8' -draw 'rectangle 5,13 13,13' \
  -fill '#9a9a9a' -draw 'rectangle 5,1 14,1' \
  details.png

# Previous and Next: arrows.
convert -size 16x16 xc:none +antialias -fill '#2f7d32' -stroke '#1b4d1e' \
  -draw 'polygon 1,8 8,1 8,5 14,5 14,11 8,11 8,15' previous.png
convert -size 16x16 xc:none +antialias -fill '#2f7d32' -stroke '#1b4d1e' \
  -draw 'polygon 15,8 8,1 8,5 2,5 2,11 8,11 8,15' next.png

# About: a question mark on a blue disc.
convert -size 16x16 xc:none -fill '#2f5fb3' -stroke '#1d3c73' -draw 'circle 7.5,7.5 7.5,0.5' \
  -stroke none -fill white -font DejaVu-Sans-Bold -pointsize 12 -gravity center \
  -annotate +0+0 '?' about.png

# The program: a disk platter with one sector lit, and the head's arm.
platter() {
  size=$1; out=$2
  c=$(echo "$size" | awk '{print ($1-1)/2}')
  r=$(echo "$size" | awk '{print $1*0.46}')
  h=$(echo "$size" | awk '{print $1*0.09}')
  wedge=$(awk -v c="$c" -v r="$r" 'BEGIN {
      pi = atan2(0, -1); s = "polygon " c "," c;
      for (a = -60; a <= -25; a += 5) { t = a * pi / 180; s = s " " c + r * 0.96 * cos(t) "," c + r * 0.96 * sin(t) }
      print s }')
  convert -size "${size}x${size}" xc:none \
    -fill '#c9ced8' -stroke '#4a4f5a' -strokewidth "$(echo "$size" | awk '{print $1/32}')" \
    -draw "circle $c,$c $c,$(echo "$c $r" | awk '{print $1-$2}')" \
    -stroke none -fill '#d9342b' -draw "$wedge" \
    -fill none -stroke '#9aa1ad' -strokewidth 1 \
    -draw "circle $c,$c $c,$(echo "$c $r" | awk '{print $1-$2*0.62}')" \
    -fill '#4a4f5a' -stroke none -draw "circle $c,$c $c,$(echo "$c $h" | awk '{print $1-$2}')" \
    -stroke '#2b2e35' -strokewidth "$(echo "$size" | awk '{print $1/12}')" \
    -draw "line $(echo "$size" | awk '{print $1*0.9","$1*0.9" "$1*0.62","$1*0.36}')" \
    "$out"
}
platter 32 quarnel.png
platter 64 quarnel-64.png
