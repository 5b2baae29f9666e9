#!/bin/sh
# Writes the update information file of a release to standard output: its four-part version and,
# for every file of the release folder, its name, address, size and SHA-256 digest. Sign the
# result with scripts/sign-update-info.sh before putting both files on the update server.
#   make-update-info.sh <version> <base address> <release folder> [file ...]
# The names are relative to the release folder and to the installation folder alike (for the
# usual installation: velox-communicator); without names every regular file of the folder is
# listed. Each file's address is <base address><name>; a base address that is a relative path
# (or empty) is resolved against the address of the information file itself.
set -eu
[ $# -ge 3 ] || { sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
version=$1
base=$2
folder=$3
shift 3
echo "$version" | grep -Eq '^[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}$' ||
  { echo "not a four-part version: $version" >&2; exit 2; }
case $base in *'"'*|*'\'*) echo "the base address may hold no quotes or backslashes" >&2; exit 2 ;; esac
cd "$folder"
if [ $# -eq 0 ]; then
  set -- $(find . -type f ! -name '.*' | sed 's#^\./##' | LC_ALL=C sort)
fi
[ $# -ge 1 ] || { echo "no files in $folder" >&2; exit 2; }

printf '{\n  "format": "WbUpd",\n  "version": "%s",\n  "files": [' "$version"
sep=''
for name in "$@"; do
  # Names go into JSON as they are: keep them to characters that need no escaping.
  echo "$name" | grep -Eq '^[A-Za-z0-9._+-]+(/[A-Za-z0-9._+-]+)*$' ||
    { echo "unsupported file name: $name" >&2; exit 2; }
  [ -f "$name" ] || { echo "no such file: $folder/$name" >&2; exit 2; }
  size=$(stat -c %s -- "$name")
  digest=$(sha256sum -- "$name" | cut -d' ' -f1)
  executable=false
  [ -x "$name" ] && executable=true
  printf '%s\n    {"name": "%s", "url": "%s%s", "size": %s, "sha256": "%s", "executable": %s}' \
    "$sep" "$name" "$base" "$name" "$size" "$digest" "$executable"
  sep=','
done
printf '\n  ]\n}\n'
