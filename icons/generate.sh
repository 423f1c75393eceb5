#!/usr/bin/env bash
# Renders the application icon images from the page's logo drawing (needs librsvg2-bin), then
# regenerates the embedded 32-pixel window icon when the core's conversion script is present,
# and the Windows icon icons/velkor.ico (needs imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
logo=page/assets/velkor-logo.svg

# 16 to 64 and 256 go into the executable; every size goes to the desktop icon theme.
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" "$logo" --output "icons/${size}x${size}.png"
done
cp icons/256x256.png icons/velkor-logo.png
# The Windows icon group: six 32-bit images, the 32-pixel one first (the one a list of icons
# shows when it takes the first); ImageMagick stores the 256-pixel one as PNG, as Windows does.
convert icons/32x32.png icons/16x16.png icons/24x24.png icons/48x48.png icons/64x64.png \
  icons/256x256.png icons/velkor.ico

if [[ -x tools/icon_to_source.sh ]]; then
  tools/icon_to_source.sh icons/32x32.png
else
  echo "tools/icon_to_source.sh is missing: src/core/window_icon.cpp was not regenerated" >&2
fi
