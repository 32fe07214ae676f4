#!/usr/bin/env bash
# The README's first command: installs what is needed, builds the programs and starts the player
# (arguments go to it: a song file to play at once, named from the folder the command was given
# in). Without a display it says so and renders a bundled song to out/ instead: the sound as a
# WAV file and the pane's text as a text file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# Only the programs are built. The folder is the developer's build/ as well, so its settings are
# left as they are (a first configure is a release build); tests built there stay up to date.
if [ -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null
else
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$root/build" -j "$(nproc)" --target velmora tanrik velmora-render velmora-play cpz tanrik-compose
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  song=Twinkle
  out="$root/out"
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering songs/$song.CPZ to $out/$song.wav and $out/$song.txt instead of starting the player."
  mkdir -p "$out"
  exec "$root/build/tools/velmora-render" "$root/songs/$song.CPZ" -o "$out/$song.wav" --text "$out/$song.txt"
fi
exec "$root/build/velmora/velmora" "$@"
