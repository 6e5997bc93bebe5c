#!/usr/bin/env python3
"""Whether a VNC viewer sees what an X display shows now, not a while ago.

  vnc_current.py --display :N --port P --passwd FILE --rect WxH+X+Y
                 [--rounds 10] [--within 1.0] [--idle 0] [--pause 0]
                 [--deadline 180] [--evidence DIR]

One VNC connection is held open all along, as a viewer holds it: connected,
its first picture taken, then quiet. After `idle` seconds, round after round
(`pause` seconds before each) the rectangle is grabbed from the display
itself (Xlib, no VNC), a second VNC client takes a snapshot of it, and the
display is grabbed again. The snapshot must equal one of the two grabs: what
the viewer gets was on the display during the round. A round counts when the
two grabs lie at most `within` seconds apart; a slower one (a busy machine,
or a server slow to answer) neither passes nor fails and is taken again.
Success: `rounds` counting rounds in a row match before the deadline; a
mismatch starts the row anew. Each round prints a line; a snapshot that
matches neither grab is looked for among all earlier grabs, which tells how
far behind the display it is.

--evidence DIR: after success, a whole-screen pair taken within `within`
seconds of each other: vnc-snapshot.png and direct-grab.png.
"""
import argparse
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# Pixels whose luma differs by more than this count as changed; JPEG at the
# snapshot's quality (100) moves the luma of a pixel by a few levels only.
LUMA_TOLERANCE = 48


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, the ones read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Display:
    """A connection to the X display that grabs rectangles of its root window."""

    def __init__(self, name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise SystemExit(f"cannot open display {name}")
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def grab(self, rect):
        """The rectangle (w, h, x, y) as RGB bytes."""
        w, h, x0, y0 = rect
        img = self.x.XGetImage(self.dpy, self.root, x0, y0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            raise SystemExit("XGetImage failed")
        try:
            im = img.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise SystemExit(f"unexpected image format: {im.bits_per_pixel} bpp, byte order {im.byte_order}")
            raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        finally:
            self.x.XDestroyImage(img)
        rgb = bytearray(w * h * 3)
        for row in range(h):
            line = raw[row * im.bytes_per_line: row * im.bytes_per_line + w * 4]
            out = row * w * 3
            rgb[out + 0: out + w * 3: 3] = line[2::4]
            rgb[out + 1: out + w * 3: 3] = line[1::4]
            rgb[out + 2: out + w * 3: 3] = line[0::4]
        return bytes(rgb)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def luma(rgb):
    r, g, b = rgb[0::3], rgb[1::3], rgb[2::3]
    return bytes((299 * r[i] + 587 * g[i] + 114 * b[i]) // 1000 for i in range(len(r)))


def changed_pixels(a, b):
    return sum(1 for p, q in zip(a, b) if abs(p - q) > LUMA_TOLERANCE)


def same(a, b):
    # A changed digit of the clock alone is dozens of pixels.
    return len(a) == len(b) and changed_pixels(a, b) <= 2 + len(a) // 5000


def decode_rgb(path, w, h):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=False)
    if out.returncode != 0 or len(out.stdout) != w * h * 3:
        return None
    return out.stdout


def write_png(path, rgb, w, h):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


class Snapshots:
    def __init__(self, port, passwd, work):
        self.target = f"127.0.0.1:{port - 5900}"
        self.passwd = passwd
        self.work = work
        self.n = 0

    def command(self, rect, path, extra=()):
        # Raw pixels on the loopback: nothing lost on the way (and every
        # server speaks it).
        cmd = ["vncsnapshot", "-quiet", "-encodings", "raw", "-nocursor", "-quality", "100", "-passwd", self.passwd]
        if rect:
            w, h, x, y = rect
            cmd += ["-rect", f"{w}x{h}+{x}+{y}"]
        return cmd + list(extra) + [self.target, path]

    def take(self, rect):
        """A snapshot of the rectangle from a fresh connection: its JPEG file (None: it failed)."""
        self.n += 1
        path = os.path.join(self.work, f"snap{self.n}.jpg")
        try:
            done = subprocess.run(self.command(rect, path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=30, check=False)
        except subprocess.TimeoutExpired:
            return None
        return path if done.returncode == 0 and os.path.exists(path) else None


def parse_rect(text):
    size, x, y = text.split("+")
    w, h = size.split("x")
    return int(w), int(h), int(x), int(y)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--display", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--passwd", required=True)
    ap.add_argument("--rect", required=True, type=parse_rect)
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--within", type=float, default=1.0)
    ap.add_argument("--deadline", type=float, default=180.0)
    ap.add_argument("--pause", type=float, default=0.0)
    ap.add_argument("--idle", type=float, default=0.0)
    ap.add_argument("--evidence")
    args = ap.parse_args()
    w, h, _, _ = args.rect

    display = Display(args.display)
    work = tempfile.mkdtemp(prefix="vv-vnc-")
    snaps = Snapshots(args.port, args.passwd, work)
    # The viewer that stays connected: one picture of the whole screen, then
    # it waits on the same connection, as a viewer does in front of an
    # operator who only watches (its second picture is an hour away).
    viewer = subprocess.Popen(snaps.command(None, os.path.join(work, "viewer.jpg"), ["-count", "2", "-fps", "3600"]),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    history = []  # (time, luma) of every direct grab
    row = best = rounds = slow = 0
    seen = set()
    ok = False
    try:
        # The viewer is in once its first picture is written.
        while not any(n.startswith("viewer") for n in os.listdir(work)):
            if viewer.poll() is not None:
                print("the held viewer could not connect")
                return 1
            if time.monotonic() - start > args.deadline:
                print("the held viewer got no picture")
                return 1
            time.sleep(0.1)
        time.sleep(args.idle)
        while time.monotonic() - start < args.deadline:
            if viewer.poll() is not None:
                print("the held viewer lost its connection")
                return 1
            rounds += 1
            time.sleep(args.pause)
            a0 = time.monotonic()
            g0 = luma(display.grab(args.rect))
            path = snaps.take(args.rect)
            v1 = time.monotonic()
            g1 = luma(display.grab(args.rect))
            b1 = time.monotonic()
            history += [(a0, g0), (b1, g1)]
            seen.update((g0, g1))
            rgb = decode_rgb(path, w, h) if path else None
            if rgb is None:
                print(f"round {rounds}: no snapshot")
                row = 0
                continue
            v = luma(rgb)
            span = b1 - a0
            if span > args.within:
                slow += 1
                print(f"round {rounds}: {span:.2f}s from grab to grab, too slow to count")
                continue
            if same(v, g0) or same(v, g1):
                row += 1
                best = max(best, row)
                print(f"round {rounds}: the snapshot shows the display ({span:.2f}s from grab to grab), {row} in a row")
                if row >= args.rounds:
                    ok = True
                    break
                continue
            row = 0
            last = next((t for t, g in reversed(history) if same(v, g)), None)
            behind = f"{v1 - last:.1f}s behind the display" if last is not None else \
                f"showing nothing the display showed in the last {v1 - history[0][0]:.1f}s"
            print(f"round {rounds}: the snapshot is {behind} "
                  f"({changed_pixels(v, g1)} pixels differ from the display now)")
        if not ok:
            print(f"not {args.rounds} matching rounds in a row within {args.deadline:.0f}s "
                  f"(best {best}, {rounds} rounds, {slow} too slow: the snapshot took longer than {args.within}s)")
            return 1
        if len(seen) < 2:
            # Nothing changed there: the rounds prove nothing.
            print("the display did not change in the rectangle during the rounds")
            return 1
        if args.evidence:
            os.makedirs(args.evidence, exist_ok=True)
            full_w, full_h = display_size(display)
            for _ in range(20):
                a0 = time.monotonic()
                path = os.path.join(work, "full.jpg")
                subprocess.run(snaps.command(None, path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=60, check=False)
                grab = display.grab((full_w, full_h, 0, 0))
                b1 = time.monotonic()
                rgb = decode_rgb(path, full_w, full_h)
                if rgb is not None and b1 - a0 <= args.within:
                    write_png(os.path.join(args.evidence, "vnc-snapshot.png"), rgb, full_w, full_h)
                    write_png(os.path.join(args.evidence, "direct-grab.png"), grab, full_w, full_h)
                    print(f"evidence: snapshot and grab {b1 - a0:.2f}s apart, "
                          f"{changed_pixels(luma(rgb), luma(grab))} pixels differ, in {args.evidence}")
                    break
        return 0
    finally:
        viewer.terminate()
        viewer.wait()
        display.close()
        for n in os.listdir(work):
            os.unlink(os.path.join(work, n))
        os.rmdir(work)


def display_size(display):
    x = display.x
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    screen = x.XDefaultScreen(display.dpy)
    return x.XDisplayWidth(display.dpy, screen), x.XDisplayHeight(display.dpy, screen)


if __name__ == "__main__":
    sys.exit(main())
