#!/bin/sh
# Renders the application icon from icon.svg: the PNGs the bundle and the
# window use, icon.ico (the executable's icon group) and icon.icns.
# Needs rsvg-convert (librsvg2-bin) and python3. The results are kept in the
# repository, so the build itself needs neither.
set -eu
cd "$(dirname "$0")"

render() {  # size file
  rsvg-convert --width "$1" --height "$1" --format png icon.svg --output "$2"
}

for size in 16 24 32 48 64 128; do
  render "$size" "${size}x${size}.png"
done
render 256 128x128@2x.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render 512 "$work/512.png"

# The .ico lists its images in this order; the 256-pixel image is the
# 128x128@2x render.
python3 pack_icons.py ico icon.ico \
  32x32.png 16x16.png 24x24.png 48x48.png 64x64.png 128x128@2x.png

python3 pack_icons.py icns icon.icns \
  icp4=16x16.png icp5=32x32.png icp6=64x64.png ic07=128x128.png \
  ic08=128x128@2x.png ic09="$work/512.png" \
  ic11=32x32.png ic12=64x64.png ic13=128x128@2x.png ic14="$work/512.png"
