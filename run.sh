#!/usr/bin/env bash
# Installs what is missing, builds in Release (in build-run/, apart from test.sh's builds),
# creates a demo configuration and SQLite database on first use, and starts the control window
# when a display is available, else the service headless on port 8080.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=OFF >/dev/null
cmake --build build-run -j2 >/dev/null

if [ ! -f demo/corvalis-ws.toml ]; then
  build-run/corvalis-ws --init-demo demo
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Control window: press Start (port 8080) or Open Browser; closing the window stops the service"
  exec build-run/corvalis-ws --config demo/corvalis-ws.toml
fi
echo "Open http://localhost:8080/ or https://localhost:8443/ (self-signed certificate; Ctrl+C stops the service)"
exec build-run/corvalis-ws --headless --port 8080 --config demo/corvalis-ws.toml
