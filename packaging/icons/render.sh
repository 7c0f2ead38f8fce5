#!/usr/bin/env bash
# Renders the application icon io.github.vistrel.desk.svg to the PNG sizes the
# package installs (16 to 256 pixels), next to this script as <size>.png. The PNGs
# are committed, so a build needs no SVG renderer; run this after changing the SVG.
# Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/io.github.vistrel.desk.svg" -o "$here/$size.png"
done
