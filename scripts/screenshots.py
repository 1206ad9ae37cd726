#!/usr/bin/python3
"""Takes the README's screenshots from the real program, on the X display in DISPLAY.

    screenshots.py BUILD DOCS

BUILD is a build folder (its pictaquad and pictures/), DOCS where the PNG files go.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import test_program  # noqa: E402  (the end-to-end tests' driver)


def drag(window, dx, dy):
    """Turns the camera with the left mouse button, slowly enough not to set it spinning."""
    geometry = window.get_geometry()
    x, y = geometry.width // 2, geometry.height // 2
    subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y),
                    "mousedown", "1"], check=True)
    steps = 10
    for step in range(1, steps + 1):
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id),
                        str(x + dx * step // steps), str(y + dy * step // steps)], check=True)
        time.sleep(0.03)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.5)


def main(build, docs):
    test_program.PROGRAM = os.path.join(build, "pictaquad")
    # The dialog shows the folder it opens in: a home and a clone of this repository, as a
    # reader has them after the run script. A home of its own also keeps the dialog's
    # remembered folders out of the pictures.
    folder = tempfile.mkdtemp(prefix="pictaquad-screenshots-")
    home = os.path.join(folder, "you")
    start_in = os.path.join(home, "pictaquad", "build", "pictures")
    shutil.copytree(os.path.join(build, "pictures"), start_in)
    os.environ["HOME"] = home
    program = test_program.Program(folder, start_in=start_in)
    try:
        dialog = program.window("Select an image")
        # Wide enough for the whole path.
        dialog.configure(width=860)
        program.x.sync()
        time.sleep(0.5)
        program.save(dialog, os.path.join(docs, "file-dialog.png"))
        program.choose(os.path.join(start_in, "test-card.png"))
        viewer = program.viewer("test-card.png")
        time.sleep(0.5)
        program.save(viewer, os.path.join(docs, "viewer.png"))
        drag(viewer, 90, 40)
        program.save(viewer, os.path.join(docs, "viewer-turned.png"))
        program.close(viewer)
        program.exit_status()
    finally:
        program.stop()
        shutil.rmtree(folder)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
