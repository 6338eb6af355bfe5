#!/usr/bin/env bash
# Runs a Python driver against a window program through its accessibility tree, as a screen
# reader would: an X server of its own (Xvfb), a private session bus with the accessibility bus,
# and the Python AT-SPI bindings (atspi_tree.py beside this script holds the driver's helpers).
# Exits 77 (skipped) with the reason when one of them, or one of the programs, is missing.
# Usage: atspi_session.sh DRIVER.py BIN_DIR PROGRAM...
set -euo pipefail
driver=$1
bin_dir=$2
shift 2

skip() { echo "SKIPPED: $*" >&2; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed (scripts/setup installs it)"
command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed (dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
for program in "$@"; do
  [ -x "$bin_dir/$program" ] || skip "$program is not built"
done

# Xvfb picks a free display number itself and writes it to a pipe once it accepts clients: two
# sessions started together never reach for the same number.
scratch=$(mktemp -d)
mkfifo "$scratch/display"
exec 3<>"$scratch/display"
rm -rf "$scratch"
Xvfb -displayfd 3 -screen 0 "${SCREEN_SIZE:-1280x900}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
display=""
read -r -t 10 display <&3 || true
exec 3<&-
[ -n "$display" ] || skip "Xvfb did not start"

export DISPLAY=":$display"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
# The launcher runs for the session; dbus-run-session ends it with the bus.
dbus-run-session -- sh -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  /usr/bin/python3 "$0" "$1"
  status=$?
  kill "$launcher" 2>/dev/null
  wait "$launcher" 2>/dev/null
  exit $status' "$driver" "$bin_dir"
