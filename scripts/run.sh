#!/usr/bin/env bash
# The main job: installs what is needed, builds, renders a bundled melody to a WAV file and plays
# it through the engine on the default sound device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
melody='q3CCGGAAhGqFFEEDDhCqGGFFEEhDqGGFFEEhDqCCGGAAhGqFFEEDDhC'
mkdir -p out
build/tools/velmora-render --notes "$melody" -o out/melody.wav
echo "Rendered out/melody.wav ($(stat -c %s out/melody.wav) bytes)"
build/tools/velmora-play --notes "$melody"
