#!/bin/sh
# Signs a release's update information file with the project's minisign secret key, writing the
# signature beside it (<file>.minisig), and checks the signature with the public key when one is
# given. The program believes an information file only with a valid signature of the public key
# built into it (CMake cache value VELOX_UPDATE_PUBLIC_KEY, the base64 line of the .pub file).
#   sign-update-info.sh <secret key file> <information file> [public key file]
# Make the key pair once, and keep the secret key off the build machines:
#   minisign -G -p velox-update.pub -s velox-update.key
set -eu
[ $# -ge 2 ] || { sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
key=$1
info=$2
command -v minisign >/dev/null || { echo "minisign is not installed (apt install minisign)" >&2; exit 1; }
version=$(grep -o '"version": *"[0-9.]*"' "$info" | head -n 1 | sed 's/.*"\([0-9.]*\)"$/\1/')
[ -n "$version" ] || { echo "$info names no version" >&2; exit 2; }
minisign -S -s "$key" -m "$info" -x "$info.minisig" \
  -t "Velox Communicator update information, version $version"
if [ $# -ge 3 ]; then
  minisign -V -q -p "$3" -m "$info" -x "$info.minisig"
fi
