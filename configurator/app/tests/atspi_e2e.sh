#!/usr/bin/env bash
# Drives the real vxcfgui through its accessibility tree against vexor-sim on loopback
# (tests/support/atspi_session.sh). Usage: atspi_e2e.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../../tests/support/atspi_session.sh" "$here/atspi_e2e.py" "$1" vxcfgui vexor-sim
