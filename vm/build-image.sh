#!/usr/bin/env bash
# The guest images.
#   vm/build-image.sh image <out dir> <orvo-guestd>
#       <out dir>/orvo-vm.x64.img (a gzip'd initramfs: busybox-static, the
#       daemon, the init, the modules of vm/modules.txt) and
#       <out dir>/orvo-vm.x64.kernel (the installed Debian kernel)
#   vm/build-image.sh rootfs <file> [<marker text>]
#       a small ext4 root filesystem with busybox-static (and /marker)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kernel_version=$(ls /lib/modules | sort -V | tail -1)
[ -n "$kernel_version" ] && [ -f "/boot/vmlinuz-$kernel_version" ] || { echo "no kernel installed (linux-image-amd64)" >&2; exit 1; }

case "${1:-}" in
  image)
    out=$2 guestd=$3
    mkdir -p "$out"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/bin" "$work/modules"
    cp /bin/busybox "$work/bin/busybox"
    cp "$here/init" "$work/init"
    cp "$guestd" "$work/orvo-guestd"
    : > "$work/modules/order"
    grep -v '^#' "$here/modules.txt" | while read -r m; do
      [ -z "$m" ] && continue
      f=$(modinfo -k "$kernel_version" -n "$m" 2>/dev/null || true)
      case "$f" in
        /*) cp "$f" "$work/modules/$m.ko"; echo "$m" >> "$work/modules/order" ;;
      esac
    done
    (cd "$work" && find . | cpio -o -H newc --quiet | gzip -9) > "$out/orvo-vm.x64.img.part"
    mv "$out/orvo-vm.x64.img.part" "$out/orvo-vm.x64.img"
    cp "/boot/vmlinuz-$kernel_version" "$out/orvo-vm.x64.kernel"
    ;;
  rootfs)
    file=$2 marker=${3:-}
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/bin" "$work/sessions" "$work/tmp" "$work/proc" "$work/sys" "$work/dev" "$work/run"
    cp /bin/busybox "$work/bin/busybox"
    for tool in $(/bin/busybox --list); do [ "$tool" = busybox ] || ln -s busybox "$work/bin/$tool"; done
    [ -n "$marker" ] && printf '%s\n' "$marker" > "$work/marker"
    mkdir -p "$(dirname "$file")"
    rm -f "$file"
    mkfs.ext4 -q -F -L orvo-rootfs -d "$work" "$file" 64M
    ;;
  *)
    echo "usage: $0 image <out dir> <orvo-guestd> | rootfs <file> [marker]" >&2
    exit 2
    ;;
esac
