#!/bin/sh
# Stand-in placed as BASE_DIR/vlc/vlc by the tests: records how it was called and runs
# the real VLC headless (no video, no sound card). VLC refuses to run as root, so as
# root it runs as the unprivileged user "nobody".
# KELO_TEST_VLC_MODULO=oldrc swaps the RC module for the classic one that the Windows
# build loads under the name "rc", so both modules can be exercised here.
dir=$(cd "$(dirname "$0")" && pwd)
{
  echo "--- $$"
  for a in "$@"; do echo "$a"; done
} >> "$dir/args.log"
echo "$$" >> "$dir/pids.log"
if [ "$KELO_TEST_VLC_MODULO" = "oldrc" ]; then
  n=$#
  i=0
  while [ $i -lt $n ]; do
    a=$1
    shift
    if [ "$a" = "rc" ]; then set -- "$@" oldrc --rc-fake-tty; else set -- "$@" "$a"; fi
    i=$((i + 1))
  done
fi
mkdir -p "$dir/home" 2>/dev/null && chmod 777 "$dir/home" 2>/dev/null
if [ "$(id -u)" = "0" ]; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$dir/home" \
    /usr/bin/vlc -I dummy --no-video --aout adummy "$@"
fi
exec env HOME="$dir/home" /usr/bin/vlc -I dummy --no-video --aout adummy "$@"
