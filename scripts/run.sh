#!/usr/bin/env bash
# The README's first command: installs what is needed, builds the programs and starts the player
# (arguments go to it: a song file to play at once). Without a display it says so and renders a
# bundled song to out/ instead: the sound as a WAV file and the pane's text as a text file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  song=Twinkle
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering songs/$song.CPZ to out/$song.wav and out/$song.txt instead of starting the player."
  mkdir -p out
  exec build/tools/velmora-render "songs/$song.CPZ" -o "out/$song.wav" --text "out/$song.txt"
fi
exec build/velmora/velmora "$@"
