"""What the accessibility-tree drivers share: checks that are counted, waiting on the tree,
finding nodes by role and name, and clicking a node where the screen shows it."""
import subprocess
import time

import pyatspi

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(fn, seconds=30.0, what="condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = fn()
        except Exception:  # the tree changes under us while windows come up
            value = None
        if value:
            return value
        time.sleep(0.1)
    raise TimeoutError(what)


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def find(root, role, name=None, labelled=None):
    for node in walk(root):
        if node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if labelled is not None:
            labels = [r.getTarget(0).name for r in node.getRelationSet()
                      if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
            if labelled not in labels:
                continue
        return node
    return None


def click(node, button="1"):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", button],
                   check=True)
