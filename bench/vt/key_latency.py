#!/usr/bin/env python3
"""Key press to echoed glyph on screen, measured the same way for every
terminal: a key is sent with XTest, then the screen (the root window, so
whatever the terminal or its compositor shows) is read back with XGetImage
over the band of rows where the echo appears, until any pixel there
changes.

    key_latency.py WINDOW-ID SAMPLES

The terminal must be echoing typed characters on one line (the benchmark
runs `stty -icanon; cat >/dev/null`). The first key finds the band: the
rows that changed between two full grabs of the window. Prints one latency
in milliseconds per line ("nan" when nothing changed within a second).
The first two keys are not measured.
"""
import ctypes
import ctypes.util
import random
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetSubImage.restype = ctypes.POINTER(XImage)
x11.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                             ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                             ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_ulong)]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


def grab(dpy, root, x, y, w, h):
    img = x11.XGetImage(dpy, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    return img, ctypes.string_at(img.contents.data, img.contents.bytes_per_line * h)


def main():
    window = int(sys.argv[1], 0)
    samples = int(sys.argv[2])
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open the display")
    root = x11.XDefaultRootWindow(dpy)
    rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x11.XTranslateCoordinates(dpy, window, root, 0, 0, ctypes.byref(rx), ctypes.byref(ry),
                              ctypes.byref(child))
    r, gx, gy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
    w, h, bw, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x11.XGetGeometry(dpy, window, ctypes.byref(r), ctypes.byref(gx), ctypes.byref(gy),
                     ctypes.byref(w), ctypes.byref(h), ctypes.byref(bw), ctypes.byref(depth))
    # Only the part of the window on the screen can be read back.
    sw, sh = ctypes.c_uint(), ctypes.c_uint()
    x11.XGetGeometry(dpy, root, ctypes.byref(r), ctypes.byref(gx), ctypes.byref(gy),
                     ctypes.byref(sw), ctypes.byref(sh), ctypes.byref(bw), ctypes.byref(depth))
    wx, wy = max(0, rx.value), max(0, ry.value)
    ww = min(rx.value + w.value, sw.value) - wx
    wh = min(ry.value + h.value, sh.value) - wy
    keycode = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(b"x"))

    def key():
        xtst.XTestFakeKeyEvent(dpy, keycode, 1, 0)
        xtst.XTestFakeKeyEvent(dpy, keycode, 0, 0)
        x11.XFlush(dpy)

    # Keys go where the pointer is when no window manager gives the focus.
    xtst.XTestFakeMotionEvent(dpy, -1, wx + ww // 2, wy + wh // 2, 0)
    x11.XSync(dpy, 0)
    time.sleep(0.3)

    # A first key settles whatever else a key changes (a window that shows
    # it has the keyboard). Rows that change with no key (an animation) are
    # left out; the band is the rows the second key changes, from the
    # glyph's left edge to the window's right edge (later glyphs go right).
    key()
    time.sleep(0.5)
    img, before = grab(dpy, root, wx, wy, ww, wh)
    stride = img.contents.bytes_per_line

    def changed_rows(a, b):
        return {y for y in range(wh) if a[y * stride:(y + 1) * stride] != b[y * stride:(y + 1) * stride]}

    animated = set()
    for _ in range(8):
        time.sleep(0.1)
        _, again = grab(dpy, root, wx, wy, ww, wh)
        animated |= changed_rows(before, again)
        before = again
    key()
    time.sleep(0.5)
    _, after = grab(dpy, root, wx, wy, ww, wh)
    rows = sorted(changed_rows(before, after) - animated)
    if not rows:
        sys.exit("the key changed nothing on screen")
    top, bottom = rows[0], rows[-1]
    if bottom - top > 80:
        sys.exit(f"the key changed rows {top}-{bottom}: more than one line")
    left = min(x for y in rows for x in range(ww)
               if before[y * stride + 4 * x:y * stride + 4 * x + 4] != after[y * stride + 4 * x:y * stride + 4 * x + 4])
    y0 = max(0, top - 2)
    x0 = max(0, left - 2)
    band = (wx + x0, wy + y0, ww - x0, min(wh, bottom + 3) - y0)
    if animated & set(range(y0, y0 + band[3])):
        sys.exit("something else moves on the rows of the echo")

    cur = x11.XGetImage(dpy, root, *band, ALL_PLANES, Z_PIXMAP)
    size = cur.contents.bytes_per_line * band[3]
    for _ in range(samples):
        time.sleep(random.uniform(0.05, 0.1))
        _, base = grab(dpy, root, *band)
        t0 = time.perf_counter()
        key()
        result = "nan"
        while time.perf_counter() - t0 < 1.0:
            x11.XGetSubImage(dpy, root, *band, ALL_PLANES, Z_PIXMAP, cur, 0, 0)
            if ctypes.string_at(cur.contents.data, size) != base:
                result = f"{(time.perf_counter() - t0) * 1000:.3f}"
                break
        print(result, flush=True)


if __name__ == "__main__":
    main()
