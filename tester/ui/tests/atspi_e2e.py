"""Drives the real ostrel-tester through its accessibility tree, as a screen reader user would:
open TCP to ostrel-sim, choose a command by name, Send, read the log rows. Runs inside the bus
and display that atspi_e2e.sh sets up. Exit status 0 passed, 1 failed."""
import os
import re
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/support"))
from atspi_tree import check, click, failures, find, wait_for, walk  # noqa: E402

BIN_DIR = sys.argv[1]


def choose(combo, text):
    """Picks a drop-down item: open it where the tree says it is, type the item's name, Return.
    (Qt 6.4 offers no AT-SPI selection on the list, and its items only toggle a selection that
    the drop-down ignores.)"""
    items = combo.getChildAtIndex(0)
    names = [items.getChildAtIndex(i).name for i in range(items.childCount)]
    check(text in names, f"'{text}' is offered by the drop-down ({len(names)} items)")
    x, y, w, h = combo.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                   check=True)
    wait_for(lambda: combo.getChildAtIndex(0).getState().contains(pyatspi.STATE_SHOWING), 10,
             "the open drop-down list")
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for(lambda: combo.name == text, 10, f"the drop-down showing {text}")


def focus_window(title):
    """Without a window manager the X focus stays where it is; keystrokes need it on the window."""
    subprocess.run(["xdotool", "search", "--sync", "--name", "^" + re.escape(title) + "$",
                    "windowfocus", "--sync"], check=True, timeout=30)


def menu_command(menu_bar, menu, item):
    """Menu-bar commands are clicked, not pressed through the tree: a command's Press runs inside
    the accessibility call."""
    click(find(menu_bar, "menu item", menu))
    entry = wait_for(lambda: next((n for n in walk(menu_bar) if n.name == item and
                                   n.getState().contains(pyatspi.STATE_SHOWING)), None),
                     10, f"the menu item {item}")
    click(entry)


def set_text(field, text):
    field.queryEditableText().setTextContents(text)


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def main():
    sim = subprocess.Popen([BIN_DIR + "/ostrel-sim", "--type", "Dalen/12", "--tcp-port", "0"],
                           stdout=subprocess.PIPE, text=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    tester = None
    try:
        port = None
        for line in sim.stdout:
            m = re.match(r"tcp .*:(\d+)", line.strip())
            if m:
                port = m.group(1)
            if line.strip() == "ready":
                break
        check(port is not None, "ostrel-sim reports its TCP port")

        tester = subprocess.Popen([BIN_DIR + "/ostrel-tester"], env=env)
        app = wait_for(lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                     if a is not None and a.name == "ostrel-tester"), None),
                       120, "ostrel-tester on the accessibility bus")
        main_frame = wait_for(lambda: find(app, "frame", "Ostrel Tester v0.8.0"), 30,
                              "the main window")
        check(main_frame.getRoleName() == "frame", "the main window is a frame")
        focus_window("Ostrel Tester v0.8.0")

        choose(find(main_frame, "combo box", labelled="Firmware"), "Dalen/12")
        choose(find(main_frame, "combo box", labelled="Com. Type"), "Ethernet")
        address = find(main_frame, "frame", "IP Address")
        for i, octet in enumerate(["127", "0", "0", "1"]):
            box = find(address, "text", f"IP Address octet {i + 1}")
            check(box is not None, f"octet box {i + 1} has a name")
            set_text(box, octet)
        set_text(find(main_frame, "text", "Port Number"), port)
        press(find(main_frame, "push button", "Open"))

        command = find(main_frame, "combo box", "Command")
        check(command is not None, "the command drop-down is named 'Command'")
        wait_for(lambda: command.getChildAtIndex(0).childCount > 0, 15, "the command list fills")
        choose(command, "Cmd 35 - Get Status")
        press(find(main_frame, "push button", "Send"))

        log_frame = wait_for(lambda: find(app, "frame", "Command Log"), 30, "the log window")
        check(log_frame.getRoleName() == "frame", "the log window is a frame")
        table = wait_for(lambda: find(log_frame, "table", "Command Log"), 10, "the log table")
        grid = table.queryTable()
        wait_for(lambda: grid.nRows > 20, 30, "the log rows")
        rows = {}
        for r in range(grid.nRows):
            action = grid.getAccessibleAt(r, 0).name
            data = grid.getAccessibleAt(r, 1).name
            rows.setdefault(action, data)
        check(rows.get("Checksum...") == "Passed", "the log shows the passed checksum")
        check("Alarm Code" in rows and "Mixer Motor" in rows, "the log shows decoded values")
        check(rows.get("Request Time:", "") != "", "the log shows the request time")
        headers = [grid.getColumnDescription(c) for c in range(grid.nColumns)]
        check(headers == ["Action", "Data"], f"the hidden headers read as {headers}")
        row_header = grid.getRowDescription(0)
        check(row_header == "", f"no row numbers ({row_header!r})")
        menu_bar = find(log_frame, "menu bar")
        reachable = [n.name for n in walk(menu_bar)] if menu_bar is not None else []
        check("Export Log..." in reachable and "Export Values..." in reachable,
              f"the log window's menu bar reaches Export Log... ({reachable})")

        # Plot two decoded values and the round trip of the run: select the row, then the menu.
        row_of = {}
        for r in range(grid.nRows):
            row_of.setdefault(grid.getAccessibleAt(r, 0).name, r)
        for action, command in (("Component 1", "Plot Value"), ("Component 2", "Plot Value"),
                                ("Elapsed Time...", "Plot Round Trip")):
            # The view shows its last rows: the mouse wheel brings the first ones back.
            tx, ty, tw, th = table.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            subprocess.run(["xdotool", "mousemove", str(tx + tw // 2), str(ty + th // 2),
                            "click", "--repeat", "40", "--delay", "10", "4"], check=True)
            cell = grid.getAccessibleAt(row_of[action], 0)
            wait_for(lambda: cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[1] > ty,
                     10, f"the row {action} in view")
            click(cell)
            wait_for(lambda: grid.getAccessibleAt(row_of[action], 0).getState().contains(
                pyatspi.STATE_SELECTED), 10, f"the row {action} selected")
            menu_command(menu_bar, "Log", command)
            # The plot window takes the focus when it comes up; wait for it before going on.
            wait_for(lambda: find(app, "frame", "Plot"), 30, "the plot window")
            time.sleep(0.5)
        plot_frame = wait_for(lambda: find(app, "frame", "Plot"), 30, "the plot window")
        check(plot_frame.getRoleName() == "frame", "the plot window is a frame")
        check(find(plot_frame, "push button", "Save Image...") is not None,
              "the plot window offers Save Image...")

        # Auto resend every 50 ms feeds the plot.
        set_text(find(main_frame, "text", "Interval   (ms)"), "50")
        press(find(main_frame, "push button", "Start"))
        before = grid.nRows
        wait_for(lambda: grid.nRows > before + 100, 60, "auto resend adding rows")
        check(True, "auto resend adds rows")
        screenshot = os.environ.get("PLOT_SCREENSHOT")
        if screenshot:
            # Long enough for the simulator's low-material alarm (30-36 s) to come and go.
            time.sleep(float(os.environ.get("PLOT_SECONDS", "45")))
            subprocess.run(["import", "-window", "root", screenshot], check=True)
        press(find(main_frame, "push button", "Stop"))
    finally:
        for process in (tester, sim):
            if process is not None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except TimeoutError as e:
        print(f"FAIL timed out waiting for {e}", flush=True)
        sys.exit(1)
