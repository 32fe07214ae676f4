#!/usr/bin/env bash
# Renders the committed PNG sizes of both program icons from their SVG (after editing an SVG).
# Needs rsvg-convert (Debian: librsvg2-bin); the build itself uses only the committed PNGs.
set -euo pipefail
cd "$(dirname "$0")/../resources"
for program in velmora tanrik; do
  for n in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$n" -h "$n" "$program/icons/$program.svg" -o "$program/icons/$program-$n.png"
  done
done
