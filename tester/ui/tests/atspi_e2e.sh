#!/usr/bin/env bash
# Drives the real ostrel-tester through its accessibility tree (tests/support/atspi_session.sh).
# Usage: atspi_e2e.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../../tests/support/atspi_session.sh" "$here/atspi_e2e.py" "$1" ostrel-tester \
  ostrel-sim
