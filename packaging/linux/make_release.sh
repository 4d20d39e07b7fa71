#!/bin/sh
# make_release.sh <build folder> <output folder> <release signing key (PEM)>
# Makes the files of one release from an installed build:
#   orvo-linux-<arch>                 the plain program
#   Orvo-<version>-<arch>.tar.gz      the release bundle: one folder Orvo with
#                                     the programs, the shell module, the
#                                     renderer, share/ and orvo-bundle.json
#   checksums.txt                     "<sha256>  <name>" per file
#   checksums.txt.sig                 base64 Ed25519 signature of checksums.txt
# The key must be the one whose public half the program was built with
# (ORVO_RELEASE_PUBLIC_KEY).
set -eu
[ $# -eq 3 ] || { echo "usage: $0 <build folder> <output folder> <signing key pem>" >&2; exit 2; }
build=$1 out=$2 key=$3
case $(uname -m) in
  x86_64) arch=amd64 ;;
  aarch64) arch=arm64 ;;
  *) echo "unknown architecture $(uname -m)" >&2; exit 1 ;;
esac
version=$("$build/orvo" --version | sed -n 's/^Orvo //p')
[ -n "$version" ] || { echo "could not read the version of $build/orvo" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
bundle=$work/Orvo
mkdir -p "$bundle"
cp -a "$work/prefix/bin/." "$bundle/"
for extra in orvo-sandbox-init orvo-shell-gtk.so orvo-sidecar-grpc.so orvo-eds.so orvo-tracker.so orvo-curl.so; do
  [ -e "$build/$extra" ] && [ ! -e "$bundle/$extra" ] && cp -a "$build/$extra" "$bundle/"
done
cp -a "$work/prefix/share" "$bundle/share"
printf '{"version":"%s","arch":"%s"}\n' "$version" "$arch" > "$bundle/orvo-bundle.json"

mkdir -p "$out"
plain=orvo-linux-$arch
tarball=Orvo-$version-$arch.tar.gz
cp "$build/orvo" "$out/$plain"
chmod 0755 "$out/$plain"
tar -C "$work" --owner=0 --group=0 --numeric-owner -czf "$out/$tarball" Orvo
(cd "$out" && sha256sum "$plain" "$tarball" > checksums.txt)
openssl pkeyutl -sign -rawin -inkey "$key" -in "$out/checksums.txt" | base64 -w0 > "$out/checksums.txt.sig"
printf '\n' >> "$out/checksums.txt.sig"
echo "release $version ($arch) in $out: $plain $tarball checksums.txt checksums.txt.sig"
