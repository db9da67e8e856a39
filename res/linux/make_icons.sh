#!/bin/sh
# Renders the hicolor PNG sizes from quarnel.svg with ImageMagick. Run from
# this folder; the PNGs it writes are kept in the repository.
set -e
for s in 16 32 48 64 128 256; do
  convert -background none quarnel.svg -resize "${s}x${s}" -depth 8 "icons/quarnel-$s.png"
done
