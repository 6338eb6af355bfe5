#!/bin/sh
# Retakes docs/configurator/sheet-*.png: the sheet's pages and the dialogs on an Xvfb display.
# Usage: configurator/sheet/tests/screenshots.sh [BUILD_DIR]   (default build/asan; the target
# vexor-sheet-shots must be built there)
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/asan}
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
    "$build/bin/vexor-sheet-shots" "$root/docs/configurator"
