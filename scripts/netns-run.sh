#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so that nothing it sends
# can leave this machine. Tests that need a second host make it inside this namespace.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- env VELOX_NETNS=1 bash -c 'ip link set lo up && exec "$@"' netns "$@"
else
  # Without root a user namespace maps us to root inside, which is enough for loopback.
  exec unshare --map-root-user --net -- env VELOX_NETNS=1 bash -c 'ip link set lo up && exec "$@"' netns "$@"
fi
