#!/usr/bin/env bash
# Drives the real vxcfgui through its accessibility tree, as a screen reader would: an X
# server of its own (Xvfb), a private session bus with the accessibility bus, and the Python
# AT-SPI bindings; vexor-sim on loopback. Exits 77 (skipped) with the reason when one of them is missing.
# Usage: atspi_e2e.sh BIN_DIR
set -euo pipefail
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*" >&2; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed (scripts/setup installs it)"
command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed (dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
[ -x "$bin_dir/vxcfgui" ] && [ -x "$bin_dir/vexor-sim" ] || skip "vxcfgui or vexor-sim not built"

# A display number nobody uses.
display=""
for n in $(seq 140 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || skip "no free X display number"
Xvfb ":$display" -screen 0 "${SCREEN_SIZE:-1280x900}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || skip "Xvfb did not start"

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
  exit $status' "$here/atspi_e2e.py" "$bin_dir"
