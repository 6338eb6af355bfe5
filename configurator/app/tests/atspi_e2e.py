"""Drives the real vxcfgui through its accessibility tree, as a screen reader user would: add two
servers of vexor-sim with Specify by IP Address, read the list, and start the program a second
time. Runs inside the bus and display that atspi_e2e.sh sets up. Exit status 0 passed, 1 failed."""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/support"))
from atspi_tree import check, click, failures, find, wait_for, walk  # noqa: E402

BIN_DIR = sys.argv[1]
# The window reaches servers on the usual ports; these addresses are this test's alone.
SERVERS = ["127.94.9.1", "127.94.9.2"]


def press(node):
    node.queryAction().doAction(0)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "vxcfgui":
            return app
    return None


def specify(app, address):
    # A tool button's Press runs the command, and so its modal dialog, inside the call: click it.
    click(find(app, "push button", "Specify by IP Address"))
    dialog = wait_for(lambda: find(app, "dialog", "Search by IP Address"), 20,
                      "the Search by IP Address dialog")
    field = find(dialog, "text", "IP Address")
    field.queryEditableText().setTextContents(address)
    press(find(dialog, "push button", "OK"))


def cells(app):
    table = find(app, "table", "Server list")
    return [node.name for node in walk(table) if node.getRoleName() == "table cell"]


sim = subprocess.Popen(
    [os.path.join(BIN_DIR, "vexor-sim"), "--restart-ms", "200",
     "--server", SERVERS[0] + ",model=0x311,name=First",
     "--server", SERVERS[1] + ",model=0x334,password=pw"],
    stdout=subprocess.PIPE, text=True)
window = None
try:
    wait_for(lambda: sim.stdout.readline().strip() == "ready", 20, "vexor-sim ready")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    window = subprocess.Popen([os.path.join(BIN_DIR, "vxcfgui")], env=env)
    app = wait_for(application, 60, "vxcfgui on the accessibility bus")
    frame = wait_for(lambda: find(app, "frame", "Configurator"), 30, "the Configurator window")
    for name in ["Broadcast Search", "Specify by IP Address", "Upgrade Firmware",
                 "Modify Configuration", "Unlock", "Import", "Export"]:
        check(find(frame, "push button", name) is not None, f"toolbar button '{name}'")
    check(find(frame, "status bar") is not None or find(frame, "label", "Status") is not None,
          "the status bar")

    for address in SERVERS:
        specify(app, address)
        wait_for(lambda: address in cells(app), 30, f"{address} in the server list")
        check(True, f"Specify by IP Address lists {address}")
    rows = cells(app)
    check("Locked Fixed" in rows, "the password server reads 'Locked Fixed'")
    check(any(c.strip() == "Fixed" for c in rows), "the other reads 'Fixed'")
    details = find(frame, "text", "Server details")
    check(details is not None and "Firmware Ver." in details.queryText().getText(0, -1),
          "the detail pane shows the selected server")

    # A second start on this display hands over to the first and ends.
    second = subprocess.run([os.path.join(BIN_DIR, "vxcfgui")], env=env, timeout=30)
    check(second.returncode == 0 and window.poll() is None,
          "a second start ends and the first keeps running")
except TimeoutError as e:
    check(False, f"timed out waiting for {e}")
finally:
    for p in (window, sim):
        if p is not None and p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

print("PASSED" if not failures else f"FAILED: {len(failures)} check(s)", flush=True)
sys.exit(1 if failures else 0)
