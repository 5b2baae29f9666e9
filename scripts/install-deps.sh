#!/usr/bin/env bash
# Installs what building, running, testing and benchmarking need, from Debian 12's packages.
# Asks nothing; installs only what is missing.
# Usage: scripts/install-deps.sh [build|test|bench|fuzz|package]
set -euo pipefail
what=${1:-build}

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libmnl-dev libmodbus-dev libsodium-dev)
# The test peers run on Debian's /usr/bin/python3. python3-pymodbus 3.0 imports serial and
# serial_asyncio when its server starts but only recommends their packages, so they are named here.
case "$what" in
  test)  packages+=(iproute2 util-linux socat python3 python3-pymodbus python3-serial
                    python3-serial-asyncio mbpoll tshark xauth xvfb minisign openssl
                    dpkg-dev file lintian appstream desktop-file-utils) ;;
  bench) packages+=(iproute2 util-linux libbenchmark-dev python3 mbpoll) ;;
  # CPack's Debian package: dpkg-shlibdeps and file find its dependencies; then the checks.
  package) packages+=(dpkg-dev file lintian appstream desktop-file-utils) ;;
  fuzz)  packages+=(clang-14 libclang-rt-14-dev libfuzzer-14-dev iproute2 util-linux) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root or install sudo: missing ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
