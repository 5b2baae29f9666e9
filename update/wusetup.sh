#!/bin/sh
# The installer program of the update, written to the temporary folder as "wusetup.exe" before
# every update. The program has already replaced its files; this finishes the update by starting
# the new program once the old process has ended (at most 30 s later), so that the two never run
# side by side.
#   sh wusetup.exe <process id of the old program> <program> [arguments...]
pid=$1
shift
[ $# -ge 1 ] || { echo "usage: wusetup.exe <process id> <program> [arguments...]" >&2; exit 2; }
waited=0
while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
exec "$@"
