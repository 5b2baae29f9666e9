#!/usr/bin/env bash
# Builds the Debian package from a build folder with CPack and checks it as a distribution would:
# the AppStream metadata, the desktop entry, lintian on the .deb, and that the packaged
# executable, unpacked into a temporary folder, runs and prints its version. It also checks that
# the package grants no privilege of its own.
#
#   tests/packaging/check-package.sh <build folder> <source folder> <version>
#
# Exits 77 (a skip for ctest) only when a tool is missing; scripts/install-deps.sh test or
# package installs them.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
version=$3

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the packaging tools are missing: ${missing[*]}" \
       "(scripts/install-deps.sh package installs them)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # <what> <command...>: runs the command, reports, and counts a failure
  local what=$1; shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"; sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}

check "appstreamcli validate" \
  appstreamcli validate --no-net "$source/packaging/velox-communicator.metainfo.xml"
check "desktop-file-validate" \
  desktop-file-validate "$source/packaging/velox-communicator.desktop"

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb") \
     >"$work/cpack.log" 2>&1; then
  echo "FAILED: cpack"; sed 's/^/    /' "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/deb/*.deb)
echo "built: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ \(Depends\|Version\|Architecture\):/\1:/p'

# Errors fail; warnings are allowed and shown.
check "lintian without errors" lintian --fail-on error --tag-display-limit 0 "$deb"
sed 's/^/    /' "$work/out"

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
check "the packaged executable prints its version" \
  bash -c '[ "$("$1" --version)" = "velox-communicator $2" ]' sh \
  "$work/root/usr/bin/velox-communicator" "$version"
for f in usr/share/applications/velox-communicator.desktop \
         usr/share/icons/hicolor/scalable/apps/velox-communicator.svg \
         usr/share/icons/hicolor/48x48/apps/velox-communicator.png \
         usr/share/metainfo/example.velox_communicator.VeloxCommunicator.metainfo.xml \
         usr/share/man/man1/velox-communicator.1.gz \
         usr/share/doc/velox-communicator/copyright; do
  check "the package holds /$f" test -f "$work/root/$f"
done

# No maintainer script, and no file with a capability or a set-id bit: the package grants no
# privilege (the README says how an administrator allows ports 502 and 23).
dpkg-deb -e "$deb" "$work/control"
check "no maintainer scripts" \
  bash -c '! ls "$1" | grep -Eq "^(preinst|postinst|prerm|postrm)$"' sh "$work/control"
check "no set-id files" bash -c '[ -z "$(find "$1" -perm /6000)" ]' sh "$work/root"

[ "$failures" -eq 0 ]
