#!/usr/bin/python3
"""Runs the built program as a person does: in a process of its own on the X display,
answering its real file dialog from the keyboard, reading the window back from the screen
and comparing its standard output and error line by line.

The executable comes in the PICTAQUAD environment variable, libraries to preload into it
(for a sanitized build) in PICTAQUAD_PRELOAD, the window manager in OPENBOX; the display
is DISPLAY.
"""

import os
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from Xlib import X, display
from Xlib.protocol import event

PROGRAM = os.environ.get("PICTAQUAD", "pictaquad")
PRELOAD = os.environ.get("PICTAQUAD_PRELOAD", "")
OPENBOX = os.environ.get("OPENBOX", "openbox")
TIMEOUT = 20.0
WINDOW_STATE = ('<!DOCTYPE QGLViewer>\n<QGLViewer version="2.8.0">\n'
                ' <Geometry fullScreen="false" width="600" height="400" posX="0" posY="0"/>\n'
                '</QGLViewer>\n')


def png(path, width, height, pixels):
    """Writes an 8-bit RGB PNG of the given zlib-compressed rows."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels)
                   + chunk(b"IEND", b""))
    return path


def write_png(path, width, height, colour_at):
    """Writes an 8-bit RGB PNG whose pixel (x, y) is colour_at(x, y)."""
    rows = b"".join(
        b"\x00" + b"".join(bytes(colour_at(x, y)) for x in range(width)) for y in range(height)
    )
    return png(path, width, height, zlib.compress(rows))


def black_png(path, width, height):
    """A black PNG of any size: rows of zeros, compressed a row at a time."""
    row = bytes(1 + 3 * width)
    compressor = zlib.compressobj(1)
    pixels = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    return png(path, width, height, pixels)


def corners_png(path, width, height):
    """A PNG whose four corners, an eighth of each side, are red, blue, yellow and magenta
    from the top-left, on green: a picture that shows whole shows all four."""
    def row(left, right):
        corner = width // 8
        return (b"\x00" + bytes(left) * corner + bytes(GREEN) * (width - 2 * corner)
                + bytes(right) * corner)

    top, middle, bottom = row(RED, BLUE), row(GREEN, GREEN), row(YELLOW, (255, 0, 255))
    corner = height // 8
    compressor = zlib.compressobj(1)
    pixels = b"".join(compressor.compress(top if y < corner else bottom if y >= height - corner
                                          else middle) for y in range(height))
    return png(path, width, height, pixels + compressor.flush())


def tagged_png(path, width, height, colour, primaries):
    """An RGB PNG of one colour, tagged with the primaries' chromaticities (white, red, green,
    blue) and a gamma of 2.2."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    chromaticities = struct.pack(">8I", *(round(c * 100000) for xy in primaries for c in xy))
    rows = (b"\x00" + bytes(colour) * width) * height
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                   + chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"cHRM", chromaticities)
                   + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


def flat_jpeg(width, height, colour):
    """A baseline JPEG of one colour: each 8x8 block codes only its mean, in a few bits."""
    r, g, b = colour
    levels = (0.299 * r + 0.587 * g + 0.114 * b,
              128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
              128 + 0.5 * r - 0.418688 * g - 0.081312 * b)

    def segment(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", 2 + len(data)) + data

    # The usual DC table's codes for categories 0 to 11; the AC table's one code ends a block.
    dc_codes = ["00", "010", "011", "100", "101", "110", "1110", "11110", "111110",
                "1111110", "11111110", "111111110"]
    bits, previous = [], [0, 0, 0]
    for _ in range(((width + 7) // 8) * ((height + 7) // 8)):
        for component, level in enumerate(levels):
            dc = 8 * (round(level) - 128)  # quantisation 1
            difference, previous[component] = dc - previous[component], dc
            category = abs(difference).bit_length()
            value = difference if difference >= 0 else difference + (1 << category) - 1
            bits.append(dc_codes[category]
                        + (format(value, "0%db" % category) if category else "") + "0")
    stream = "".join(bits)
    stream += "1" * (-len(stream) % 8)
    data = bytes(int(stream[i:i + 8], 2) for i in range(0, len(stream), 8))
    data = data.replace(b"\xff", b"\xff\x00")
    dc_table = b"\x00" + bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]) + bytes(range(12))
    ac_table = b"\x10" + bytes([1] + [0] * 15) + b"\x00"
    return (b"\xff\xd8" + segment(0xDB, b"\x00" + b"\x01" * 64)
            + segment(0xC0, struct.pack(">BHHB", 8, height, width, 3)
                      + bytes.fromhex("011100021100031100"))
            + segment(0xC4, dc_table) + segment(0xC4, ac_table)
            + segment(0xDA, bytes.fromhex("03010002000300003f00")) + data + b"\xff\xd9")


def card(width, height):
    """Green, with a red block at the top-left: orientation shows at a glance."""
    return lambda x, y: (255, 0, 0) if x < width // 8 and y < height // 8 else (0, 255, 0)


def solid(colour):
    return lambda x, y: colour


RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


def hue(pixel):
    """Which of the pictures' pure colours a screen pixel shows, if any."""
    r, g, b = pixel
    high, low = 160, 70
    for name, (wr, wg, wb) in (("red", RED), ("green", GREEN), ("blue", BLUE),
                               ("yellow", YELLOW)):
        if all((c > high) if w else (c < low) for c, w in ((r, wr), (g, wg), (b, wb))):
            return name
    return None


BACKGROUND = (51, 51, 51)  # the viewer's


def shows_the_checkerboard(rows):
    """True when the window shows the start's checkerboard, framed: a square as high as the
    window in its middle, eight black and white squares a side, white at the top-left."""
    height, width = len(rows), len(rows[0])
    left = (width - height) / 2
    for row in range(7):  # the bottom row has the window's message over it
        for column in range(8):
            r, g, b = rows[int((row + 0.5) * height / 8)][int(left + (column + 0.5) * height / 8)]
            white = (row + column) % 2 == 0
            if not ((min(r, g, b) > 200) if white else (max(r, g, b) < 40)):
                return False
    return True


def wait_for(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def steady(read, what, timeout=TIMEOUT):
    """What read() gives once it gives the same twice in a row, a moment apart."""
    last = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = read()
        if now == last:
            return now
        last = now
        time.sleep(0.3)
    raise AssertionError("timed out waiting for " + what)


class Program:
    """One run of the program, in a working folder of its own."""

    def __init__(self, folder, start_in=None, arguments=()):
        self.folder = folder
        self.out = open(os.path.join(folder, "stdout.txt"), "w+")
        self.err = open(os.path.join(folder, "stderr.txt"), "w+")
        # The viewer's state is the test's own.
        config = os.path.join(folder, "config")
        environment = dict(os.environ, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=config)
        # The window as the tests have always had it, 600x400 at the top-left: without a
        # window manager the help window opens there too, over a larger viewer's middle.
        state = os.path.join(config, "pictaquad", "qglviewer.xml")
        if not os.path.exists(state):
            os.makedirs(os.path.dirname(state), exist_ok=True)
            with open(state, "w") as file:
                file.write(WINDOW_STATE)
        if PRELOAD:
            environment["LD_PRELOAD"] = PRELOAD
        self.process = subprocess.Popen([PROGRAM, *arguments], cwd=start_in or folder,
                                        stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err, env=environment)
        self.x = display.Display()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()
        self.x.close()

    def window(self, title):
        """The program's shown top-level window with this title, once there is one."""
        return wait_for(lambda: self.shown(title), "the window " + repr(title))

    def shown(self, title):
        for window in self.top_levels():
            try:
                # A picture's title goes on with where it is in its folder: "a.png (1 of 3)".
                if (re.fullmatch(re.escape(title) + r"( \(\d+ of \d+\))?", self.title(window))
                        and window.get_attributes().map_state == X.IsViewable):
                    return window
            except Exception:
                pass  # gone between listing and asking
        return None

    def top_levels(self):
        """The top-level windows; under a window manager, inside the frames it adds."""
        for window in self.x.screen().root.query_tree().children:
            yield window
            try:
                yield from window.query_tree().children
            except Exception:
                pass  # gone between listing and asking

    def title(self, window):
        # The toolkit names an untitled window after the program in _NET_WM_NAME only.
        name = window.get_full_text_property(self.x.intern_atom("_NET_WM_NAME"))
        name = name or window.get_wm_name() or ""
        return name.decode() if isinstance(name, bytes) else name

    def gone(self, title):
        """Waits until no shown window has this title any more."""
        wait_for(lambda: not self.shown(title), "the window " + repr(title) + " to close")

    def choose(self, path):
        """Answers the file dialog by typing the path and pressing Enter, or cancels it."""
        dialog = self.window("Select an image")
        self.focused(dialog)
        if path is None:
            self.key("Escape")
        else:
            subprocess.run(["xdotool", "type", "--delay", "10", path], check=True)
            self.key("Return")
        self.gone("Select an image")
        return dialog

    def key(self, name, window=None):
        """Presses a key; with a window, gives that window the keyboard first."""
        if window is not None:
            subprocess.run(["xdotool", "windowfocus", str(window.id)], check=True)
            self.focused(window)
        subprocess.run(["xdotool", "key", name], check=True)

    def focused(self, window):
        """Waits until the window has the keyboard, so that no key press goes astray."""
        wait_for(lambda: self.x.get_input_focus().focus == window, "the keyboard focus")
        time.sleep(0.1)  # and until the toolkit has seen it get there

    def viewer(self, title="pictaquad"):
        """The viewer window, titled after the picture it shows or, with none, after the
        program; with the help window moved off it so that it can be seen."""
        # With no window manager both open at the top-left, the help window on top.
        help_window = self.window("Help")
        help_window.configure(x=700, y=0)
        self.x.sync()
        viewer = self.window(title)
        # Uncovered, the viewer is black until it has drawn itself again.
        wait_for(lambda: self.shows(viewer)[5][5] != (0, 0, 0), "the viewer to draw")
        return viewer

    def shows(self, window):
        """The window's pixels as they are on the screen: rows of (red, green, blue)."""
        geometry = window.get_geometry()
        raw = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap,
                               0xFFFFFFFF).data
        return [[(raw[i + 2], raw[i + 1], raw[i])
                 for i in range(row * geometry.width * 4, (row + 1) * geometry.width * 4, 4)]
                for row in range(geometry.height)]

    def shows_a_message(self, window, before):
        """True when the window shows what it showed before but for a line of text at its
        bottom, where the viewer writes its messages."""
        now = self.shows(window)
        strip = len(now) - 30
        if now[:strip] != before[:strip]:
            return False
        changed = sum(pixel != old for row, old_row in zip(now[strip:], before[strip:])
                      for pixel, old in zip(row, old_row))
        return changed >= 100

    def picture_area(self, window, background):
        """The smallest box, left, top, right, bottom, round what is not the background."""
        rows = self.shows(window)
        xs = [x for row in rows for x, pixel in enumerate(row) if pixel != background]
        ys = [y for y, row in enumerate(rows) if any(pixel != background for pixel in row)]
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None

    def drag(self, window, dx, dy):
        """Drags across the window's middle with the left button: the viewer turns."""
        geometry = window.get_geometry()
        x, y = geometry.width // 2, geometry.height // 2
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y),
                        "mousedown", "1"], check=True)
        for step in range(1, 11):
            subprocess.run(["xdotool", "mousemove", "--window", str(window.id),
                            str(x + dx * step // 10), str(y + dy * step // 10)], check=True)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)

    def save(self, window, path):
        """Writes what the window shows on the screen to a PNG file."""
        rows = self.shows(window)
        write_png(path, len(rows[0]), len(rows), lambda x, y: rows[y][x])

    def where(self, window, colour):
        """The middle of the pixels of this colour on the screen, and how many there are."""
        xs, ys = [], []
        for y, row in enumerate(self.shows(window)):
            for x, pixel in enumerate(row):
                if hue(pixel) == colour:
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None, 0
        return (sum(xs) / len(xs), sum(ys) / len(ys)), len(xs)

    def place(self, window):
        """Where the window's frame is on the screen, and the window's own size."""
        frame = window.query_tree().parent
        if frame.id == self.x.screen().root.id:
            frame = window  # no window manager, no frame
        corner, size = frame.get_geometry(), window.get_geometry()
        return corner.x, corner.y, size.width, size.height

    def settled(self, window):
        """The window's place once it has kept it for a moment."""
        return steady(lambda: self.place(window), "the window to stop moving")

    def close(self, window):
        """Asks the window to close, as a window manager's close button does."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        message = event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()

    def virtual_memory(self):
        """The address space that the program has mapped, in bytes."""
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmSize for the program")

    def limit_address_space(self, size):
        """Sets the program's soft limit on address space; None lifts it to the hard one."""
        hard = resource.prlimit(self.process.pid, resource.RLIMIT_AS)[1]
        resource.prlimit(self.process.pid, resource.RLIMIT_AS,
                         (hard if size is None else size, hard))

    def exit_status(self):
        return self.process.wait(timeout=TIMEOUT)

    def output(self):
        self.out.seek(0)
        return self.out.read().splitlines()

    def errors(self):
        """Standard error's lines, but for the one that says once, where bubblewrap cannot
        run, which walls hold the picture reader without it."""
        self.err.seek(0)
        return [line for line in self.err.read().splitlines()
                if not line.startswith("Pictures are read without bubblewrap")]


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pictaquad-")
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        shutil.rmtree(self.folder)

    def start(self, *arguments):
        self.program = Program(self.folder, arguments=arguments)
        return self.program

    def window_manager(self):
        """Runs a window manager on the display until the test ends."""
        manager = subprocess.Popen([OPENBOX], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)
        x = display.Display()
        self.addCleanup(x.close)
        check = x.intern_atom("_NET_SUPPORTING_WM_CHECK")

        def running():
            if manager.poll() is not None:
                raise AssertionError(OPENBOX + " ended at once: another window manager?")
            return x.screen().root.get_full_property(check, X.AnyPropertyType)
        wait_for(running, "the window manager")

    def picture(self, name, width, height, colour_at=None):
        return write_png(os.path.join(self.folder, name), width, height,
                         colour_at or card(width, height))

    def finish(self, program, viewer):
        """Closes the viewer and expects the program to end well."""
        program.close(viewer)
        self.assertEqual(program.exit_status(), 0)

    def test_the_first_picture_shows_the_right_way_up(self):
        first = self.picture("first.png", 64, 48)
        program = self.start()
        program.choose(first)
        viewer = program.viewer("first.png")

        wait_for(lambda: program.where(viewer, "red")[1], "the red corner")
        (red_x, red_y), reds = program.where(viewer, "red")
        (green_x, green_y), greens = program.where(viewer, "green")
        self.assertLess(red_x, green_x)
        self.assertLess(red_y, green_y)  # the screen's rows run downwards
        # An eighth of the picture's width and height: a sixty-fourth of its area.
        self.assertAlmostEqual(reds / (reds + greens), 1 / 64, delta=0.01)

        self.finish(program, viewer)
        self.assertEqual(program.output(), ["Loading %s, 64x48 pixels" % first,
                                            "Image size set to 64x64 pixels"])
        self.assertEqual(program.errors(), [])

    def test_l_loads_another_picture_that_shows_without_further_input(self):
        first = self.picture("first.png", 64, 48)
        second = self.picture("second.png", 32, 32, solid(BLUE))
        program = self.start()
        program.choose(first)
        viewer = program.viewer("first.png")
        wait_for(lambda: program.where(viewer, "green")[1], "the first picture")

        program.key("l", viewer)
        program.choose(second)

        wait_for(lambda: program.where(viewer, "blue")[1], "the second picture")
        self.assertEqual(program.window("second.png"), viewer)
        self.assertEqual(program.where(viewer, "green")[1], 0)
        self.finish(program, viewer)
        self.assertEqual(program.output(), ["Loading %s, 64x48 pixels" % first,
                                            "Image size set to 64x64 pixels",
                                            "Loading %s, 32x32 pixels" % second])
        self.assertEqual(program.errors(), [])

    def test_cancel_and_a_text_file_leave_the_plain_square_and_the_window_says_why(self):
        notes = os.path.join(self.folder, "notes.png")
        with open(notes, "w") as text:
            text.write("Not a picture at all.\n")
        program = self.start()
        program.choose(None)
        viewer = program.viewer()
        before = program.shows(viewer)
        self.assertTrue(shows_the_checkerboard(before))  # no picture
        # Along the bottom, below the square, the window says how to load one.
        background = before[5][5]
        self.assertTrue(any(pixel != background for row in before[-30:] for pixel in row))

        program.key("l", viewer)
        program.choose(notes)

        # Started from the menu there is no terminal: the window shows the error for a while,
        # then how to load a picture again. Just after the dialog has closed, its pixels may
        # still show over the viewer's: a change, but no message.
        wait_for(lambda: program.shows_a_message(viewer, before),
                 "the message at the bottom of the window")
        wait_for(lambda: program.shows(viewer) == before, "the message to go")
        self.finish(program, viewer)
        self.assertEqual(program.output(), [])
        self.assertEqual(program.errors(), ["Unable to load %s, unsupported file format" % notes])

    @unittest.skipIf(PRELOAD, "the sanitizers reserve more address space than any limit")
    def test_a_picture_that_memory_cannot_hold_is_refused_and_the_program_goes_on(self):
        big = black_png(os.path.join(self.folder, "big.png"), 8192, 8192)
        program = self.start()
        program.window("Select an image")
        # Room to decode the picture's 256 MiB, not for the texture beside them.
        mib = 1 << 20
        program.limit_address_space(program.virtual_memory() + 384 * mib)
        program.choose(big)

        viewer = program.viewer()
        wait_for(program.errors, "the error line")
        program.limit_address_space(None)
        self.finish(program, viewer)
        self.assertEqual(program.output(), ["Loading %s, 8192x8192 pixels" % big])
        self.assertEqual(program.errors(),
                         ["Unable to load %s, OpenGL ran out of memory for its 8192x8192 texture" % big])

    def test_a_panorama_past_the_largest_texture_shows_whole_and_says_at_what_size(self):
        panorama = corners_png(os.path.join(self.folder, "panorama.png"), 17000, 3800)
        program = self.start()
        program.choose(panorama)
        viewer = program.viewer("panorama.png")
        # Framed whole by the load itself.
        wait_for(lambda: all(program.where(viewer, colour)[1] for colour in
                             ("red", "blue", "yellow")), "the three corners in view")
        (red_x, red_y), _ = program.where(viewer, "red")
        (blue_x, blue_y), _ = program.where(viewer, "blue")
        (yellow_x, yellow_y), _ = program.where(viewer, "yellow")
        self.assertAlmostEqual(red_y, blue_y, delta=2)
        self.assertAlmostEqual(red_x, yellow_x, delta=2)
        # The corners' middles are as far apart as the picture's sides, less an eighth.
        self.assertAlmostEqual((blue_x - red_x) / (yellow_y - red_y), 17000 / 3800, delta=0.15)

        self.finish(program, viewer)
        self.assertEqual(program.output(), [
            "Loading %s, 17000x3800 pixels" % panorama,
            "Image scaled to 16384x3662 pixels, within OpenGL's largest texture of 16384x16384",
            "Image size set to 16384x4096 pixels"])
        self.assertEqual(program.errors(), [])

    def test_a_photo_tagged_with_its_colours_shows_them(self):
        # Its red and green primaries are sRGB's green and red: what it stores as green is red.
        swapped = ((0.3127, 0.3290), (0.30, 0.60), (0.64, 0.33), (0.15, 0.06))
        photo = tagged_png(os.path.join(self.folder, "tagged.png"), 64, 48, GREEN, swapped)
        program = self.start()
        program.choose(photo)
        viewer = program.viewer("tagged.png")

        wait_for(lambda: program.where(viewer, "red")[1], "the photo's red")
        self.assertEqual(program.where(viewer, "green")[1], 0)
        self.finish(program, viewer)
        self.assertEqual(program.errors(), [])

    def test_a_cut_jpeg_shows_what_it_holds_and_says_it_is_damaged(self):
        jpeg = flat_jpeg(512, 512, BLUE)
        cut = os.path.join(self.folder, "cut.jpg")
        with open(cut, "wb") as file:
            file.write(jpeg[:len(jpeg) // 2])
        program = self.start()
        program.choose(None)
        viewer = program.viewer()
        before = program.shows(viewer)

        program.key("l", viewer)
        program.choose(cut)

        wait_for(lambda: program.where(viewer, "blue")[1], "the part that is there")
        shown = program.shows(viewer)
        wait_for(lambda: program.shows(viewer) != shown, "the message to go")
        self.assertNotEqual(shown, before)
        self.finish(program, viewer)
        self.assertEqual(program.output(), ["Loading %s, 512x512 pixels" % cut])
        self.assertEqual(program.errors(),
                         ["Damaged file %s, the picture is incomplete" % cut])

    def slow_picture(self, seconds):
        """A file of the tests' own format whose decoder reads it on for that long, then
        shows blue."""
        path = os.path.join(self.folder, "slow.faulty")
        with open(path, "wb") as file:
            file.write(b"FAULTY slow %d blue\n" % seconds + b" " * (10 * seconds * 16384))
        return path

    def start_a_slow_load(self):
        """The program showing a first picture, and loading a slow one after it; what the
        window showed before, and the picture's name."""
        first = self.picture("first.png", 64, 48)
        program = self.start()
        program.choose(first)
        viewer = program.viewer("first.png")
        wait_for(lambda: program.where(viewer, "green")[1], "the first picture")
        before = steady(lambda: program.shows(viewer), "the first picture to settle")

        program.key("l", viewer)
        program.choose(self.slow_picture(30))
        # The dialog gone, the window draws itself again at once: the picture as it was, and
        # along its bottom what loads.
        wait_for(lambda: program.shows_a_message(viewer, before), "the message of the load")
        return program, viewer, before, first

    def test_esc_cancels_a_load_and_then_quits(self):
        program, viewer, before, first = self.start_a_slow_load()

        program.key("Escape", viewer)
        wait_for(lambda: program.shows(viewer) == before, "the message to go")
        self.assertIsNone(program.process.poll())
        program.key("Escape", viewer)

        self.assertEqual(program.exit_status(), 0)
        self.assertEqual(program.output(), ["Loading %s, 64x48 pixels" % first,
                                            "Image size set to 64x64 pixels"])
        self.assertEqual(program.errors(), [])

    def test_closing_the_viewer_during_a_load_leaves_no_reader_behind(self):
        program, viewer, _, _ = self.start_a_slow_load()
        pid = program.process.pid
        with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
            readers = [int(child) for child in children.read().split()]
        self.assertTrue(readers, "no picture reader while the picture loads")

        self.finish(program, viewer)
        for reader in readers:
            wait_for(lambda: not os.path.exists("/proc/%d" % reader), "the reader to end")

    def test_the_viewers_own_keys_still_work(self):
        program = self.start()
        program.choose(self.picture("first.png", 64, 48))
        viewer = program.viewer("first.png")
        wait_for(lambda: program.where(viewer, "green")[1], "the picture")
        before = program.shows(viewer)

        program.key("a", viewer)  # the viewer's axis

        wait_for(lambda: program.shows(viewer) != before, "the axis to show", timeout=5)
        self.assertIsNone(program.process.poll())
        self.finish(program, viewer)
        self.assertEqual(program.errors(), [])

    def test_the_window_opens_where_it_was_closed_under_a_window_manager(self):
        self.window_manager()
        program = self.start()
        program.choose(None)
        viewer = program.window("pictaquad")
        # Somewhere the window manager would not put it by itself.
        subprocess.run(["xdotool", "windowmove", str(viewer.id), "200", "150"], check=True)
        wait_for(lambda: abs(program.place(viewer)[1] - 150) < 50, "the window to move")
        closed = program.settled(viewer)
        self.finish(program, viewer)

        for start in ("second", "third"):
            program.stop()
            program = self.start()
            program.choose(None)
            viewer = program.window("pictaquad")
            self.assertEqual(program.settled(viewer), closed, "at the %s start" % start)
            self.finish(program, viewer)

    def test_the_window_shows_the_checkerboard_behind_the_first_dialog(self):
        self.window_manager()
        program = self.start()
        dialog = program.window("Select an image")
        viewer = program.window("pictaquad")  # mapped, with the dialog over it
        program.focused(dialog)
        program.choose(None)
        viewer = program.viewer()
        # Out of the way: the window manager keeps the help window where it put it.
        program.close(program.window("Help"))
        program.gone("Help")
        program.key("Home", viewer)
        wait_for(lambda: shows_the_checkerboard(program.shows(viewer)), "the checkerboard")
        self.finish(program, viewer)
        self.assertEqual(program.output(), [])

    def test_each_picture_fills_the_window_face_on_and_home_brings_it_back(self):
        self.window_manager()
        pictures = [("test card", 640, 480), ("panorama", 6000, 700), ("tall", 300, 900),
                    ("257x257", 257, 257)]
        program = self.start()
        program.choose(None)
        viewer = program.viewer()
        for number, (name, width, height) in enumerate(pictures):
            with self.subTest(name):
                path = corners_png(os.path.join(self.folder, "%d.png" % number), width, height)
                if number % 2:  # turned before, by a drag
                    before = program.shows(viewer)
                    program.drag(viewer, 120, 40)
                    wait_for(lambda: program.shows(viewer) != before, "the turn")
                program.key("l", viewer)
                program.choose(path)
                program.window("%d.png" % number)
                wait_for(lambda: program.where(viewer, "red")[1], "the picture")
                shown = steady(lambda: program.shows(viewer), "the picture to settle")
                _, _, window_width, window_height = program.place(viewer)
                left, top, right, bottom = program.picture_area(viewer, BACKGROUND)
                across = left <= 1 and right >= window_width - 2
                down = top <= 1 and bottom >= window_height - 2
                self.assertTrue(across or down, (left, top, right, bottom))
                # Whole, face-on: all four corners, and the picture's own proportions.
                for colour in ("red", "blue", "yellow"):
                    self.assertTrue(program.where(viewer, colour)[1], colour)
                self.assertAlmostEqual((right + 1 - left) / (bottom + 1 - top), width / height,
                                       delta=0.03 * width / height)

                program.drag(viewer, -90, 60)
                wait_for(lambda: program.shows(viewer) != shown, "the turn")
                program.key("Home", viewer)
                wait_for(lambda: program.shows(viewer) == shown, "the picture face-on again")
        self.finish(program, viewer)
        self.assertEqual(program.errors(), [])

    def test_a_file_named_on_the_command_line_opens_without_a_dialog(self):
        first = self.picture("first.png", 64, 48)
        notes = os.path.join(self.folder, "notes.txt")
        with open(notes, "w") as text:
            text.write("Not a picture at all.\n")
        for name, argument, title, output, errors in (
                ("a picture, by its name in the working folder", "first.png", "first.png",
                 ["Loading %s, 64x48 pixels" % first, "Image size set to 64x64 pixels"], []),
                ("a text file", notes, "pictaquad", [],
                 ["Unable to load %s, unsupported file format" % notes])):
            with self.subTest(name):
                if self.program:
                    self.program.stop()
                program = self.start(argument)
                viewer = program.viewer(title)
                if not output:
                    wait_for(lambda: shows_the_checkerboard(program.shows(viewer)),
                             "the checkerboard")
                self.assertFalse(program.shown("Select an image"))
                self.finish(program, viewer)
                self.assertEqual(program.output(), output)
                self.assertEqual(program.errors(), errors)

    def test_page_down_and_up_step_through_the_folder(self):
        a = self.picture("a.png", 32, 32, solid(RED))
        b = self.picture("B.png", 32, 32, solid(BLUE))
        c = self.picture("c.png", 32, 32, solid(YELLOW))
        with open(os.path.join(self.folder, "b-notes.txt"), "w") as text:
            text.write("Not a picture at all.\n")
        program = self.start(b)
        viewer = program.viewer("B.png")
        wait_for(lambda: program.where(viewer, "blue")[1], "the first picture")
        for key, title, colour in (("Next", "c.png", "yellow"), ("Next", None, "yellow"),
                                   ("Prior", "B.png", "blue"), ("Prior", "a.png", "red"),
                                   ("Prior", None, "red")):
            with self.subTest(key=key, title=title):
                before = program.shows(viewer)
                program.key(key, viewer)
                if title is None:  # at the end: the window says so, and shows what it did
                    wait_for(lambda: program.shows_a_message(viewer, before), "the message")
                else:
                    program.window(title)
                    wait_for(lambda: program.where(viewer, colour)[1], colour)
        self.finish(program, viewer)
        self.assertEqual(program.output(), ["Loading %s, 32x32 pixels" % path
                                            for path in (b, c, b, a)])
        self.assertEqual(program.errors(), [])

    def test_closing_the_viewer_with_the_help_window_open_ends_the_program(self):
        first = self.picture("first.png", 64, 48)
        program = self.start()
        program.choose(first)
        program.window("Help")

        self.finish(program, program.window("first.png"))
        self.assertEqual(program.output(), ["Loading %s, 64x48 pixels" % first,
                                            "Image size set to 64x64 pixels"])
        self.assertEqual(program.errors(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
