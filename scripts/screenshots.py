#!/usr/bin/python3
"""Takes the README's screenshots from the real program, on the X display in DISPLAY.

    screenshots.py BUILD DOCS HOME

BUILD is a build folder (its pictaquad and pictures/), DOCS where the PNG files go. HOME,
a folder that does not exist yet, becomes a reader's home with a clone of this repository
in it, as they have them after the run script: the dialog shows the folder it opens in.
Each experiment's picture shows the program as it is on the left and, on the right, the
same program after the experiment's keys, loaded and seen in the same way: what a key
changes is defined in src/experiments.cpp alone, and the README quotes the line of the
lesson that it stands for, which tests/check_readme.py finds in the code.

The figures that the README and docs/ quote from the pictures are measured on them,
printed, and compared with the text: where they differ, it ends with a failure that says
so.
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import test_program  # noqa: E402  (the end-to-end tests' driver)


def drag(window, dx, dy, start=None, button=1, key=None):
    """Drags the mouse from start, the window's middle if None, with the button and a key
    held; with the left button alone it turns the camera. The viewer sets the camera
    spinning if the last step before the release is fast: the steps are a few pixels."""
    geometry = window.get_geometry()
    x, y = start or (geometry.width // 2, geometry.height // 2)
    subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y)]
                   + (["keydown", key] if key else []) + ["mousedown", str(button)],
                   check=True)
    steps = max(10, max(abs(dx), abs(dy)) // 3)
    for step in range(1, steps + 1):
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id),
                        str(x + dx * step // steps), str(y + dy * step // steps)], check=True)
        time.sleep(0.03)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", str(button)] + (["keyup", key] if key else []),
                   check=True)
    time.sleep(0.5)


def still(program, window):
    """What the window shows once it has stopped changing: the camera may be moving."""
    return test_program.steady(lambda: program.shows(window), "the viewer to stop changing")


BACKGROUND = (51, 51, 51)  # the viewer's own


def quad_on_screen(rows):
    """The quad's bounds on the screen, (left, top, right, bottom): all but the background."""
    xs = [x for row in rows for x, pixel in enumerate(row) if pixel != BACKGROUND]
    ys = [y for y, row in enumerate(rows) if any(pixel != BACKGROUND for pixel in row)]
    return min(xs), min(ys), max(xs), max(ys)


def zoom_on_corner(viewer, x, y, inward, width):
    """Zooms on a corner of the quad at (x, y) until width pixels fill the window's width,
    with the corner a quarter in from the window's edges and the quad inward of it: Shift
    and a drag with the middle button is the viewer's zoom on a region, which keeps the
    camera's orientation."""
    geometry = viewer.get_geometry()
    height = width * geometry.height // geometry.width
    left = x - width // 4 if inward[0] > 0 else x - width * 3 // 4
    top = y - height // 4 if inward[1] > 0 else y - height * 3 // 4
    drag(viewer, width, height, start=(left, top), button=2, key="shift")


def zoom_until_six_texels_wide(corner, inward):
    """Zooms on a corner of the quad, (x, y) of its bounds, until six texels fill the
    window's width. A picture framed small has texels of a fraction of a pixel, and one
    zoom that far would miss the corner: at most eightfold at a time, measured again after
    each."""
    def look(viewer, quad, texel, measure):
        width = viewer.get_geometry().width
        while True:
            region = max(int(6 * texel), width // 8)
            zoom_on_corner(viewer, *corner(quad), inward, region)
            if region == int(6 * texel):
                return
            texel *= width / region
            quad = measure()
    return look


bottom_right = zoom_until_six_texels_wide(lambda quad: (quad[2], quad[3]), (-1, -1))
top_left = zoom_until_six_texels_wide(lambda quad: (quad[0], quad[1]), (1, 1))


def turn(viewer, quad, texel, measure):
    drag(viewer, 130, 40)


def redrawn(viewer, quad, texel, measure):
    """The same view, drawn twice more: A shows the axis, and A again hides it."""
    for _ in range(2):
        subprocess.run(["xdotool", "key", "a"], check=True)
        time.sleep(0.3)


def far(viewer, quad, texel, measure):
    """Zoomed out with the wheel, the picture a third of its framed width: each pixel on the
    screen then covers some forty texels of an 8000-wide photo."""
    geometry = viewer.get_geometry()
    subprocess.run(["xdotool", "mousemove", "--window", str(viewer.id),
                    str(geometry.width // 2), str(geometry.height // 2)], check=True)
    for _ in range(8):
        subprocess.run(["xdotool", "click", "5"], check=True)
        time.sleep(0.1)
    time.sleep(0.5)


def wires(path, width=8000, height=6000, count=200):
    """A photo's worth of pixels: a sky, lighter to the right, crossed by count dark wires
    one pixel high, evenly spaced. Rows of two kinds, compressed a row at a time."""
    sky = b"".join(bytes((90 + 100 * x // width, 140 + 70 * x // width, 220))
                   for x in range(width))
    wire = bytes((30, 30, 40)) * width
    spacing = height // count
    compressor = zlib.compressobj(1)
    rows = b"".join(compressor.compress(b"\x00" + (wire if y % spacing == spacing // 2
                                                   else sky)) for y in range(height))
    return test_program.png(path, width, height, rows + compressor.flush())


def white_shown(rows):
    """What the test card's white shows as: the quad's brightest pixel, since the lit colour
    is the same all over a flat quad under a light at infinity."""
    left, top, right, bottom = quad_on_screen(rows)
    return max(min(pixel) for row in rows[top:bottom + 1] for pixel in row[left:right + 1])


def wires_shown(rows):
    """How many of the wires show across the middle of the quad: runs of rows darker than
    the sky around them."""
    left, top, right, bottom = quad_on_screen(rows)
    middle = (left + right) // 2
    greys = [sum(sum(pixel) for pixel in row[middle - 10:middle + 10]) / 60
             for row in rows[top + 2:bottom - 1]]
    sky = sorted(greys)[len(greys) // 2]
    dark = [grey < sky - 20 for grey in greys]
    return sum(1 for i, is_dark in enumerate(dark) if is_dark and (i == 0 or not dark[i - 1]))


# Each experiment: the picture it loads, from the build's pictures or made here; the keys
# that make the change; how it is looked at once loaded, a named shot after each look in
# turn (None for the view the viewer gives); whether the changed program's shots get the
# quad's outline, as the program as it is draws it; and what is measured on each shot, if
# anything.
EXPERIMENTS = {
    "nearest": ("icon.png", ["m"], [("", None)], False, None),
    "no-edge-copies": ("test-card.png", ["e"], [("", bottom_right)], False, None),
    "repeat": ("icon.png", ["w"], [("", top_left)], False, None),
    "no-padding": ("test-card.png", ["u"], [("", None)], True, None),
    "replace": ("test-card.png", ["t"], [("turned", turn)], False, white_shown),
    "no-lighting": ("test-card.png", ["i"], [("facing", redrawn), ("turned", turn)], False,
                    white_shown),
    "mipmaps": (wires, ["n"], [("", far)], False, wires_shown),
}

# The documents' sentences that quote those figures, with their line ends as spaces: each
# number that a pattern captures must be the figure of that name, or of each name in a
# tuple, measured here; a release limits a sentence to the Debian release it speaks of.
QUOTED = [
    (None, r"the white bar above shows (\d+) instead of (\d+)",
     ["viewer turned", "viewer facing"]),
    (None, r"from the headlight: the white bar shows (\d+)\. `GL_REPLACE` takes the texel as"
           r" it is: (\d+)",
     ["replace as it is turned", "replace changed turned"]),
    ("12", r"On Debian 12 the white bar shows (\d+) both ways",
     [("no-lighting changed facing", "no-lighting changed turned")]),
    ("13", r"On Debian 13 the white bar shows (\d+) both ways",
     [("no-lighting changed facing", "no-lighting changed turned")]),
    (None, r"With the lighting on: (\d+) and (\d+)\.",
     ["no-lighting as it is facing", "no-lighting as it is turned"]),
    (None, r"shows (\d+) of its 200 wires", ["mipmaps as it is"]),
    (None, r"With mipmaps, (\d+): an even", ["mipmaps changed"]),
]


def release():
    with open("/etc/os-release") as lines:
        for line in lines:
            if line.startswith("VERSION_ID="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


def check_quoted(documents, figures):
    """The documents' quoted figures that differ from those measured, one line each."""
    text = ""
    for document in documents:
        with open(document) as file:
            text += re.sub(r"\s+", " ", file.read()) + " "
    wrong = []
    for only_on, pattern, names in QUOTED:
        if only_on and only_on != release():
            print("Not measured on this release: Debian %s's %r" % (only_on, pattern))
            continue
        found = re.search(pattern, text)
        if not found:
            wrong.append("No sentence of the documents matches %r" % pattern)
            continue
        for group, quoted in zip(names, found.groups()):
            for name in group if isinstance(group, tuple) else [group]:
                if name in figures and int(quoted) != figures[name]:
                    wrong.append("The documents say %s where the picture shows %d (%s): %r"
                                 % (quoted, figures[name], name, found.group(0)))
    return wrong


def picture_width(path):
    with open(path, "rb") as png:
        return struct.unpack(">I", png.read(24)[16:20])[0]


def shoot(program_path, picture, looks, quad=None, keys=()):
    """What the program at program_path shows with the picture loaded and the keys pressed,
    after each look, and the quad's bounds on the screen before the keys. Given quad, the
    looks go there. Each look is a name and how the program is looked at."""
    test_program.PROGRAM = program_path
    folder = tempfile.mkdtemp(prefix="pictaquad-experiment-")
    program = test_program.Program(folder)
    try:
        program.choose(picture)
        viewer = program.viewer(os.path.basename(picture))
        quad = quad or quad_on_screen(still(program, viewer))
        subprocess.run(["xdotool", "windowfocus", str(viewer.id)], check=True)
        program.focused(viewer)
        if keys:
            # Each key says in the window's bottom line what it set, for a few seconds:
            # the shots are taken once the line is clear again.
            plain = still(program, viewer)
            for key in keys:
                program.key(key)
            bottom_line = lambda: program.shows(viewer)[-30:]
            test_program.wait_for(lambda: bottom_line() != plain[-30:],
                                  "the message of the keys %s" % " ".join(keys))
            # Gone after its 4 seconds (experimentShownFor in src/messages.cpp); the bottom
            # line cannot tell, since a framed picture reaches into it and the key changes it.
            time.sleep(4.5)
        shots = []
        for _, look in looks:
            if look:
                look(viewer, quad, (quad[2] - quad[0] + 1) / picture_width(picture),
                     lambda: quad_on_screen(still(program, viewer)))
            shots.append(still(program, viewer))
        program.close(viewer)
        program.exit_status()
        return shots, quad
    finally:
        program.stop()
        shutil.rmtree(folder)


def outline(rows, quad):
    """Dashes along the quad's edges."""
    left, top, right, bottom = quad
    dash = lambda i: (i // 6) % 2 == 0
    for x in range(left, right + 1):
        if dash(x):
            rows[top][x] = rows[bottom][x] = (255, 255, 255)
    for y in range(top, bottom + 1):
        if dash(y):
            rows[y][left] = rows[y][right] = (255, 255, 255)


def side_by_side(left, right, path):
    """The shots on the left and those on the right, each pair a row, white between."""
    white = (255, 255, 255)
    rows = []
    for a, b in zip(left, right):
        if rows:
            rows += [[white] * len(rows[0])] * 8
        rows += [ra + [white] * 8 + rb for ra, rb in zip(a, b)]
    test_program.write_png(path, len(rows[0]), len(rows), lambda x, y: rows[y][x])


def experiments(build, docs, pictures, figures):
    """For each experiment, the program as it is on the left and after the experiment's
    keys on the right, with the same picture, looked at in the same way; the figures
    measured on the shots go into figures. Pictures not among the build's are made in
    pictures."""
    for name in sorted(EXPERIMENTS):
        picture, keys, looks, mark, measure = EXPERIMENTS[name]
        if callable(picture):
            picture = picture(os.path.join(pictures, name + ".png"))
        else:
            picture = os.path.join(build, "pictures", picture)
        as_it_is, quad = shoot(os.path.join(build, "pictaquad"), picture, looks)
        changed, _ = shoot(os.path.join(build, "pictaquad"), picture, looks, quad, keys)
        print("Experiment %s: the key %s" % (name, " ".join(keys).upper()))
        if measure:
            for side, shots in (("as it is", as_it_is), ("changed", changed)):
                for (look, _), rows in zip(looks, shots):
                    figures[" ".join(filter(None, (name, side, look)))] = measure(rows)
        if mark:
            for rows in changed:
                outline(rows, quad)
        side_by_side(as_it_is, changed, os.path.join(docs, "experiment-%s.png" % name))


def main(build, docs, home):
    test_program.PROGRAM = os.path.join(build, "pictaquad")
    # A home of its own also keeps the dialog's remembered folders out of the pictures.
    start_in = os.path.join(home, "pictaquad", "build", "pictures")
    shutil.copytree(os.path.join(build, "pictures"), start_in)
    os.environ["HOME"] = home
    folder = tempfile.mkdtemp(prefix="pictaquad-screenshots-")
    program = test_program.Program(folder, start_in=start_in)
    figures = {}
    wrong = []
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
        figures["viewer facing"] = white_shown(still(program, viewer))
        drag(viewer, 90, 40)
        program.save(viewer, os.path.join(docs, "viewer-turned.png"))
        figures["viewer turned"] = white_shown(still(program, viewer))
        program.close(viewer)
        program.exit_status()
        # For the README's sample output.
        print("\n".join(program.output()))
    finally:
        program.stop()
        shutil.rmtree(folder)
    # The start, the first dialog cancelled: the checkerboard, and how to load a picture.
    folder = tempfile.mkdtemp(prefix="pictaquad-screenshots-")
    program = test_program.Program(folder, start_in=start_in)
    try:
        program.choose(None)
        viewer = program.viewer()
        program.close(program.window("Help"))
        program.gone("Help")
        program.key("Home", viewer)  # drawn again where the help window was
        program.save(viewer, os.path.join(docs, "start.png"))
        program.close(viewer)
        program.exit_status()
    finally:
        program.stop()
        shutil.rmtree(folder)
    pictures = tempfile.mkdtemp(prefix="pictaquad-pictures-")
    try:
        experiments(build, docs, pictures, figures)
    finally:
        shutil.rmtree(pictures)
    print("Figures measured on the pictures:")
    for name, figure in sorted(figures.items()):
        print("    %s: %d" % (name, figure))
    wrong += check_quoted([os.path.join(docs, "..", "README.md")]
                          + sorted(glob.glob(os.path.join(docs, "*.md"))), figures)
    if wrong:
        sys.exit("\n".join(wrong))


if __name__ == "__main__":
    main(*sys.argv[1:])
