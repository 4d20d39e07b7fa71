#!/bin/sh
# check_install.sh <build folder>: installs into a temporary prefix and
# checks the desktop files are there.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for f in bin/orvo bin/render-node/renderer.mjs bin/render-node/package-lock.json bin/render-node/no-date-clock.so \
         share/applications/dev.orvoai.orvo.desktop \
         share/icons/hicolor/32x32/apps/dev.orvoai.orvo.png \
         share/icons/hicolor/128x128/apps/dev.orvoai.orvo.png \
         share/icons/hicolor/256x256/apps/dev.orvoai.orvo.png \
         share/icons/hicolor/22x22/apps/dev.orvoai.orvo-symbolic.png; do
  [ -f "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
grep -qx 'Exec=orvo' "$prefix/share/applications/dev.orvoai.orvo.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/dev.orvoai.orvo.desktop"
fi
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
