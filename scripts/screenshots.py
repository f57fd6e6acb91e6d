#!/usr/bin/python3
"""Drives the real Quarrow window through AT-SPI and captures the README's pictures.

Run by scripts/screenshots inside Xvfb and a private D-Bus session:
    screenshots.py <quarrow executable> <output folder>
Controls are found by their accessible names (every control has one); tiles and list cards
are clicked with the mouse (xdotool), because they answer the pointer like a user's tap.
"""
import os
import subprocess
import sys
import time

import pyatspi

TIMEOUT_S = 30


def fail(message):
    sys.exit(f"screenshots: {message}")


def wait_for(what, probe, timeout=TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # the tree changes under us while a screen is rebuilt
            found = None
        if found:
            return found
        time.sleep(0.2)
    dump_tree()
    fail(f"timed out waiting for {what}")


def dump_tree():
    """What the window showed when a wait failed: role and name of every showing control."""
    app = application()
    if app is None:
        return
    for node in descendants(app):
        try:
            if showing(node) and node.name:
                print(f"  {node.getRoleName()}: {node.name}", file=sys.stderr)
        except Exception:
            pass


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Quarrow":
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(name, role=None):
    def probe():
        for node in descendants(application()):
            if node.name == name and (role is None or node.getRoleName() == role) and showing(node):
                return node
        return None
    return wait_for(f'"{name}"' + (f" ({role})" if role else ""), probe)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "Toggle"):
            action.doAction(i)
            return
    fail(f'"{node.name}" cannot be pressed')


def wait_gone(name):
    def probe():
        return not any(n.name == name and showing(n) for n in descendants(application()))
    wait_for(f'"{name}" to go', probe)


def click(node):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
    # The pointer stays away from the pictures: no hover highlights.
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)


def type_into(name, text, role="text"):
    find(name, role).queryEditableText().setTextContents(text)


def settle(seconds=1.0):
    """Lets animations (theme cross-fade, page transitions, spinners) finish."""
    time.sleep(seconds)


def capture(path):
    frame = find("Quarrow", "frame")
    x, y, w, h = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                    "-strip", path], check=True)
    print(f"screenshots: wrote {path}")


def add_connection(name, host, port, database, user, password):
    press(find("Add Connection", "push button"))
    type_into("Connection Name", name)
    type_into("Host", host)
    type_into("Port", port)
    type_into("Database Name", database)
    type_into("Username", user)
    type_into("Password", password, "password text")
    press(find("Save Connection", "push button"))
    find(name)  # its tile, once the editor has closed
    wait_gone("Connection saved successfully")


def scroll_to(list_name, item_name):
    """Turns the mouse wheel over a list until the item is on screen."""
    view = find(list_name, "list")
    x, y, w, h = view.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True)

    def probe():
        for node in descendants(view):
            if node.name == item_name and showing(node):
                ix, iy, iw, ih = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if iy >= y and iy + ih <= y + h:
                    return node
        subprocess.run(["xdotool", "click", "5"], check=True)
        return None
    item = wait_for(f'"{item_name}" in "{list_name}"', probe)
    settle(0.5)
    return item


def open_table(name):
    press(find("Tables", "push button"))
    find("Tables", "list")
    click(scroll_to("Tables", name))
    find(name, "table")
    settle(1.5)


def main():
    exe, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    quarrow = subprocess.Popen([exe])
    try:
        wait_for("the Quarrow window", application)
        find("Demo Connection")
        add_connection("Analytics", "analytics.example.com", "5432", "warehouse", "report_reader", "example")
        add_connection("Local Development", "127.0.0.1", "5433", "app_dev", "developer", "example")
        click(find("Demo Connection"))
        settle()
        capture(os.path.join(out, "connections-light.png"))

        press(find("Settings", "push button"))
        press(find("Light Mode", "check box"))
        find("Dark Mode", "check box")
        settle()
        open_table("shop.customers")
        capture(os.path.join(out, "table-dark.png"))
    finally:
        quarrow.terminate()
        quarrow.wait(timeout=10)


if __name__ == "__main__":
    main()
