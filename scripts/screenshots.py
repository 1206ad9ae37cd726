#!/usr/bin/python3
"""Takes the README's screenshots from the real program, on the X display in DISPLAY.

    screenshots.py BUILD DOCS HOME

BUILD is a build folder (its pictaquad and pictures/), DOCS where the PNG files go. HOME,
a folder that does not exist yet, becomes a reader's home with a clone of this repository
in it, as they have them after the run script: the dialog shows the folder it opens in.
Each experiment's picture shows the program after each of its panels' keys, as it is on
the left, loaded and seen in the same way: what a key changes is defined in
src/experiments.cpp alone, and the README quotes the line of the lesson that it stands for,
which tests/check_readme.py finds in the code, and what the window says after the keys,
which this script takes from the table's strings.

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

from Xlib import X

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import test_program  # noqa: E402  (the end-to-end tests' driver)

STRINGS = r'((?:"(?:\\.|[^"\\])*"\s*)+)'


def literal(strings):
    """The value of adjacent C string literals."""
    return "".join(re.sub(r"\\(.)", r"\1", part)
                   for part in re.findall(r'"((?:\\.|[^"\\])*)"', strings))


def experiment_table():
    """Each key of src/experiments.cpp's table, lower case: its setting, the names of the
    values it goes through in order, and the first sentence of what to look for."""
    with open(os.path.join(ROOT, "src", "experiments.cpp")) as file:
        source = file.read()
    starts = [found.start() for found in re.finditer(r"\{Qt::Key_\w+,", source)]
    ends = starts[1:] + [source.find("};", starts[-1])]
    table = {}
    for start, end in zip(starts, ends):
        row = source[start:end]
        key, _, setting = re.match(r"\{Qt::Key_(\w+),\s*" + STRINGS + r",\s*" + STRINGS,
                                   row).groups()
        values = list(re.finditer(r'\{\s*\w+,\s*"((?:\\.|[^"\\])*)"\}', row))
        look_for = literal(re.search(STRINGS, row[values[-1].end():]).group(1))
        table[key.lower()] = (literal(setting), [literal('"%s"' % v.group(1)) for v in values],
                              look_for.split(". ")[0].rstrip(".") + ".")
    mark = literal(re.search(r"lessonsMark = " + STRINGS + ";", source).group(1))
    return table, mark


def message_after(keys):
    """What the window's bottom line says after the keys, as the table defines it; None for
    a last key that is no experiment's."""
    table, mark = experiment_table()
    if not keys or keys[-1] not in table:
        return None
    setting, values, _ = table[keys[-1]]
    chosen = keys.count(keys[-1]) % len(values)
    return setting + ": " + values[chosen] + (mark if chosen == 0 else "")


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


def near(viewer, quad, texel, measure):
    """Zoomed in with the wheel, towards the window's middle."""
    wheel(viewer, 4, 25)


def turned_far(viewer, quad, texel, measure):
    """The quad's top tipped far away from the camera: its far end is minified more along
    the slant than across."""
    drag(viewer, 0, 110)


def tipped(viewer, quad, texel, measure):
    """The quad's top tipped away less far: its near end at about its own size."""
    drag(viewer, 0, 80)


def wheel(viewer, button, clicks):
    geometry = viewer.get_geometry()
    subprocess.run(["xdotool", "mousemove", "--window", str(viewer.id),
                    str(geometry.width // 2), str(geometry.height // 2)], check=True)
    for _ in range(clicks):
        subprocess.run(["xdotool", "click", str(button)], check=True)
        time.sleep(0.1)
    time.sleep(0.5)


def far(viewer, quad, texel, measure):
    """Zoomed out with the wheel, the picture a third of its framed width: each pixel on the
    screen then covers some forty texels of an 8000-wide photo."""
    wheel(viewer, 5, 8)


def logo(path, side=128):
    """A logo's edge: a red disc on transparent black, its right edge at the middle, where
    the window's middle is after key 1. An RGBA PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    radius = side // 4
    rows = b"".join(b"\x00" + b"".join(
        bytes((220, 30, 30, 255)) if (x + 0.5 - radius) ** 2 + (y + 0.5 - side / 2) ** 2
        < radius ** 2 else bytes(4) for x in range(side)) for y in range(side))
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                   + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


def checks(path, side=1024, square=16):
    """Fine black and white squares, detail that a turned quad squeezes along its slant."""
    return test_program.write_png(path, side, side, lambda x, y: (255,) * 3 if (
        x // square + y // square) % 2 else (0, 0, 0))


# Each experiment: the picture it loads, from the build's pictures or made here; the keys
# of each panel, the program as it is first, two panels a row; how it is looked at once the
# keys are pressed, a named shot after each look in turn (None for the view the viewer
# gives); and what is measured on each shot, if anything. The window's message after each
# panel's keys, as src/experiments.cpp makes it, must stand in the README.
EXPERIMENTS = {
    "nearest": ("icon.png", [[], ["m"]], [("", None)], None),
    "no-edge-copies": ("test-card.png", [[], ["e"]], [("", bottom_right)], None),
    "repeat": ("icon.png", [[], ["w"]], [("", top_left)], None),
    "no-padding": ("test-card.png", [[], ["u"]], [("", None)], None),
    "wrap-modes": ("test-card.png", [["u", "u"], ["u", "u", "w"], ["u", "u", "w", "w"],
                                     ["u", "u", "w", "w", "w"]], [("", None)], None),
    "replace": ("test-card.png", [[], ["t"]], [("turned", turn)], white_shown),
    "no-lighting": ("test-card.png", [[], ["i"]], [("facing", redrawn), ("turned", turn)],
                    white_shown),
    "mipmaps": (wires, [[], ["n"]], [("", far)], wires_shown),
    # Unlit, the quad turned far from the headlight is not dark.
    "mipmap-levels": ("test-card.png", [["i", "n"], ["i", "n", "p"]],
                      [("", tipped)], None),
    "anisotropic": (checks, [["i", "n"], ["i", "n", "o"]], [("", turned_far)], None),
    "straight-alpha": (logo, [["1"], ["1", "b"]], [("", near)], None),
    "one-to-one": ("test-card.png", [[], ["1"]], [("", None)], None),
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
            # Each key says in the window's bottom line what it set, for a few seconds.
            plain = still(program, viewer)
            for key in keys:
                program.key(key)
            bottom_line = lambda: program.shows(viewer)[-30:]
            test_program.wait_for(lambda: bottom_line() != plain[-30:],
                                  "the message of the keys %s" % " ".join(keys))
            # The message and the notes over the picture gone, after notesShownFor in
            # src/messages.cpp, before the looks measure the quad: the bottom line cannot
            # tell, a framed picture reaches into it and the key changes it.
            time.sleep(12.5)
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


def on_screen(program, window):
    """What the screen shows where the window is, with the windows over it: the notes on
    what to look for are a window of their own."""
    root = program.x.screen().root
    at = root.translate_coords(window, 0, 0)
    geometry = window.get_geometry()
    raw = root.get_image(at.x, at.y, geometry.width, geometry.height, X.ZPixmap,
                         0xFFFFFFFF).data
    return [[(raw[i + 2], raw[i + 1], raw[i])
             for i in range(row * geometry.width * 4, (row + 1) * geometry.width * 4, 4)]
            for row in range(geometry.height)]


def notes(build, docs, picture="test-card.png", key="m"):
    """The test card framed, and the key's notes over it, which say how to see what the key
    changes; gives what the window says, and the notes' first sentence, as the table has
    them."""
    folder = tempfile.mkdtemp(prefix="pictaquad-notes-")
    program = test_program.Program(folder)
    try:
        program.choose(os.path.join(build, "pictures", picture))
        viewer = program.viewer(picture)
        plain = still(program, viewer)
        program.key(key, viewer)
        test_program.wait_for(lambda: program.shows(viewer)[-30:] != plain[-30:],
                              "the message of the key %s" % key.upper())
        rows = test_program.steady(lambda: on_screen(program, viewer), "the notes to show")
        test_program.write_png(os.path.join(docs, "experiment-notes.png"), len(rows[0]),
                               len(rows), lambda x, y: rows[y][x])
        program.close(viewer)
        program.exit_status()
    finally:
        program.stop()
        shutil.rmtree(folder)
    return [("notes", message_after([key])), ("notes", experiment_table()[0][key][2])]


def side_by_side(panels, path):
    """The panels two a row, white between; each panel's shots one under the other."""
    white = (255, 255, 255)
    rows = []
    for at in range(0, len(panels), 2):
        pair = panels[at:at + 2]
        for shots in zip(*pair):
            if rows:
                rows += [[white] * len(rows[0])] * 8
            rows += [sum(([white] * 8 + row for row in across), [])[8:]
                     for across in zip(*shots)]
    test_program.write_png(path, len(rows[0]), len(rows), lambda x, y: rows[y][x])


def experiments(build, docs, pictures, figures):
    """For each experiment, the program after each panel's keys, with the same picture,
    looked at in the same way; the figures measured on the shots go into figures. Pictures
    not among the build's are made in pictures. Gives what the window says after each
    panel's keys."""
    said = []
    for name in sorted(EXPERIMENTS):
        picture, panels, looks, measure = EXPERIMENTS[name]
        if callable(picture):
            picture = picture(os.path.join(pictures, name + ".png"))
        else:
            picture = os.path.join(build, "pictures", picture)
        shot, quad = [], None
        for keys in panels:
            shots, quad = shoot(os.path.join(build, "pictaquad"), picture, looks, quad, keys)
            shot.append(shots)
            message = message_after(keys)
            print("Experiment %s: the keys %s: %s" % (name, " ".join(keys).upper() or "none",
                                                       message or "-"))
            if message:
                said.append((name, message))
        if measure:
            for side, shots in (("as it is", shot[0]), ("changed", shot[-1])):
                for (look, _), rows in zip(looks, shots):
                    figures[" ".join(filter(None, (name, side, look)))] = measure(rows)
        side_by_side(shot, os.path.join(docs, "experiment-%s.png" % name))
    return said


def check_said(readme, said):
    """The window's texts that the README does not quote, one line each."""
    with open(readme) as file:
        text = re.sub(r"\s+", " ", file.read())
    return ["The README does not quote what the window says for experiment-%s.png: %r"
            % (name, words) for name, words in said if words not in text]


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
        said = experiments(build, docs, pictures, figures) + notes(build, docs)
    finally:
        shutil.rmtree(pictures)
    print("Figures measured on the pictures:")
    for name, figure in sorted(figures.items()):
        print("    %s: %d" % (name, figure))
    wrong += check_quoted([os.path.join(docs, "..", "README.md")]
                          + sorted(glob.glob(os.path.join(docs, "*.md"))), figures)
    wrong += check_said(os.path.join(docs, "..", "README.md"), said)
    if wrong:
        sys.exit("\n".join(wrong))


if __name__ == "__main__":
    main(*sys.argv[1:])
