#!/usr/bin/env python3
"""Makes the bundled sample images: a line drawing, a page of text and a photo-like grey scene,
each 576 x 720 as PNG, then their MacPaint forms with the `macpaint` command.

    python3 samples/make-samples.py [MACPAINT]     (default build/linux-x86/bin/macpaint)

Everything is drawn here from simple geometry and a built-in 5 x 7 font; the output is the same
on every run.
"""
import math
import os
import struct
import subprocess
import sys
import zlib

W, H = 576, 720
HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, rows):
    """rows: H byte strings of W grey levels."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 0, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


class Page:
    def __init__(self):
        self.px = [bytearray(b"\xff" * W) for _ in range(H)]

    def set(self, x, y, v=0):
        if 0 <= x < W and 0 <= y < H:
            self.px[y][x] = v

    def rect(self, x0, y0, x1, y1, fill=lambda x, y: True):
        for y in range(max(y0, 0), min(y1, H)):
            for x in range(max(x0, 0), min(x1, W)):
                if fill(x, y):
                    self.px[y][x] = 0

    def frame(self, x0, y0, x1, y1, t):
        self.rect(x0, y0, x1, y0 + t)
        self.rect(x0, y1 - t, x1, y1)
        self.rect(x0, y0, x0 + t, y1)
        self.rect(x1 - t, y0, x1, y1)

    def disc(self, cx, cy, r, fill=lambda x, y: True, inner=0):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if inner ** 2 <= d <= r * r and fill(x, y):
                    self.set(x, y)

    def line(self, x0, y0, x1, y1, t=3):
        n = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            self.rect(int(x - t / 2), int(y - t / 2), int(x - t / 2) + t, int(y - t / 2) + t)

    def triangle(self, a, b, c, fill):
        xs, ys = [p[0] for p in (a, b, c)], [p[1] for p in (a, b, c)]
        def side(p, q, x, y):
            return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
        for y in range(min(ys), max(ys) + 1):
            for x in range(min(xs), max(xs) + 1):
                s = (side(a, b, x, y), side(b, c, x, y), side(c, a, x, y))
                if (all(v >= 0 for v in s) or all(v <= 0 for v in s)) and fill(x, y):
                    self.set(x, y)


# MacPaint-like fill patterns.
def grey50(x, y): return (x + y) % 2 == 0
def bricks(x, y): return y % 12 == 0 or (x + (6 if (y // 12) % 2 else 0)) % 24 == 0
def hatch(x, y): return (x + y) % 8 == 0
def dots(x, y): return x % 4 == 0 and y % 4 == 0
def lines(x, y): return y % 6 == 0


def drawing():
    p = Page()
    p.frame(8, 8, W - 8, H - 8, 4)
    # Sun with rays.
    p.disc(120, 130, 48, inner=43)
    p.disc(120, 130, 36, fill=dots)
    for k in range(12):
        a = k * math.pi / 6
        p.line(120 + 58 * math.cos(a), 130 + 58 * math.sin(a), 120 + 80 * math.cos(a), 130 + 80 * math.sin(a))
    # A wave of birds.
    for bx, by in ((330, 90), (380, 120), (430, 80), (470, 140)):
        p.line(bx - 18, by - 8, bx, by, 2)
        p.line(bx, by, bx + 18, by - 8, 2)
    # House: brick walls, hatched roof, door and windows.
    p.rect(190, 330, 430, 560, fill=bricks)
    p.frame(190, 330, 430, 560, 4)
    p.triangle((176, 334), (310, 214), (444, 334), fill=hatch)
    p.line(176, 334, 310, 214, 4)
    p.line(310, 214, 444, 334, 4)
    p.line(176, 334, 444, 334, 4)
    for y in range(450, 560):
        for x in range(286, 336):
            p.px[y][x] = 255
    p.frame(286, 450, 336, 560, 4)
    p.disc(326, 508, 4)
    for wx in (214, 362):
        for y in range(370, 430):
            for x in range(wx, wx + 46):
                p.px[y][x] = 255
        p.frame(wx, 370, wx + 46, 430, 4)
        p.rect(wx + 21, 370, wx + 25, 430)
        p.rect(wx, 398, wx + 46, 402)
    # Tree: trunk and a grey crown.
    p.rect(488, 420, 508, 560, fill=lambda x, y: (x // 3 + y // 9) % 2 == 0)
    p.disc(498, 370, 56, fill=grey50)
    p.disc(498, 370, 56, inner=52)
    # Ground and a path to the door.
    p.rect(12, 560, W - 12, H - 12, fill=lines)
    p.rect(12, 560, W - 12, 564)
    for y in range(564, H - 12):
        half = 25 + (y - 564) * 60 // (H - 12 - 564)
        for x in range(311 - half, 311 + half):
            p.px[y][x] = 0 if (x + 2 * y) % 16 == 0 else 255
    return p.px


FONT = {
    "A": "01110 10001 10001 11111 10001 10001 10001", "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01110 10001 10000 10000 10000 10001 01110", "D": "11110 10001 10001 10001 10001 10001 11110",
    "E": "11111 10000 10000 11110 10000 10000 11111", "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01110 10001 10000 10111 10001 10001 01111", "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110", "J": "00111 00010 00010 00010 00010 10010 01100",
    "K": "10001 10010 10100 11000 10100 10010 10001", "L": "10000 10000 10000 10000 10000 10000 11111",
    "M": "10001 11011 10101 10101 10001 10001 10001", "N": "10001 10001 11001 10101 10011 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110", "P": "11110 10001 10001 11110 10000 10000 10000",
    "Q": "01110 10001 10001 10001 10101 10010 01101", "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110", "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110", "V": "10001 10001 10001 10001 10001 01010 00100",
    "W": "10001 10001 10001 10101 10101 10101 01010", "X": "10001 10001 01010 00100 01010 10001 10001",
    "Y": "10001 10001 01010 00100 00100 00100 00100", "Z": "11111 00001 00010 00100 01000 10000 11111",
    "0": "01110 10001 10011 10101 11001 10001 01110", "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111", "3": "11111 00010 00100 00010 00001 10001 01110",
    "4": "00010 00110 01010 10010 11111 00010 00010", "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110", "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110", "9": "01110 10001 10001 01111 00001 00010 01100",
    " ": "00000 00000 00000 00000 00000 00000 00000", ".": "00000 00000 00000 00000 00000 01100 01100",
    ",": "00000 00000 00000 00000 01100 00100 01000", ":": "00000 01100 01100 00000 01100 01100 00000",
    "-": "00000 00000 00000 11111 00000 00000 00000", "!": "00100 00100 00100 00100 00100 00000 00100",
    "?": "01110 10001 00001 00010 00100 00000 00100", "/": "00000 00001 00010 00100 01000 10000 00000",
    "'": "00100 00100 01000 00000 00000 00000 00000", "=": "00000 00000 11111 00000 11111 00000 00000",
}


def text(p, x, y, s, scale, value=0):
    for ch in s:
        for r, bits in enumerate(FONT[ch].split()):
            for c, b in enumerate(bits):
                if b == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            p.set(x + c * scale + dx, y + r * scale + dy, value)
        x += 6 * scale


def page_of_text():
    p = Page()
    text(p, 48, 40, "MACPAINT", 8)
    p.rect(48, 112, 528, 116)
    body = ["THE QUICK BROWN FOX JUMPS", "OVER THE LAZY DOG.", "",
            "576 X 720 PIXELS, 1 BIT EACH.", "EVERY ROW IS 72 BYTES,", "PACKED ON ITS OWN:",
            "RUNS AND LITERALS."]
    for i, s in enumerate(body):
        text(p, 30, 140 + i * 30, s, 3)
    small = ["SMALL PRINT, TWO PIXELS A DOT:", "0123456789 = - / : . , ! ? '",
             "A ROW OF 72 EQUAL BYTES PACKS TO TWO."]
    for i, s in enumerate(small):
        text(p, 30, 370 + i * 22, s, 2)
    p.rect(30, 450, 546, 520)
    text(p, 54, 470, "WHITE ON BLACK", 5, value=255)
    for i in range(8):
        text(p, 30 + i * 64, 560, "AB", 1 + i % 4)
    text(p, 30, 640, "1984", 6)
    text(p, 300, 650, "HELLO, MAC!", 3)
    return p.px


def scene():
    """A lit sphere above a horizon, its shadow, and a grey ramp at the bottom."""
    rows = []
    lx, ly, lz = -0.5, -0.6, 0.62
    for y in range(H):
        row = bytearray(W)
        for x in range(W):
            if y < 430:
                v = 210 - 95 * y / 430
            else:
                v = 95 + 70 * (y - 430) / (H - 430)
            # Soft shadow on the ground.
            sx, sy = (x - 360) / 170, (y - 520) / 38
            d = sx * sx + sy * sy
            if y >= 430 and d < 1.6:
                v *= 0.55 + 0.45 * min(1.0, max(0.0, (d - 0.6)))
            # The sphere.
            nx, ny = (x - 270) / 165, (y - 330) / 165
            r2 = nx * nx + ny * ny
            if r2 <= 1:
                nz = math.sqrt(1 - r2)
                lambert = max(0.0, nx * lx + ny * ly + nz * lz)
                hx, hy, hz = lx, ly, lz + 1
                hn = math.sqrt(hx * hx + hy * hy + hz * hz)
                specular = max(0.0, (nx * hx + ny * hy + nz * hz) / hn) ** 40
                v = 25 + 190 * lambert + 60 * specular
                edge = (1 - math.sqrt(r2)) * 165
                if edge < 1.5:
                    v = v * edge / 1.5 + (210 - 95 * y / 430) * (1 - edge / 1.5)
            if 668 <= y < 704 and 24 <= x < W - 24:
                v = 255 * (x - 24) / (W - 49)
            row[x] = max(0, min(255, int(round(v))))
        rows.append(row)
    return rows


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "linux-x86", "bin", "macpaint")
    for name, rows in (("drawing", drawing()), ("text", page_of_text()), ("scene", scene())):
        png = os.path.join(HERE, name + ".png")
        write_png(png, rows)
        subprocess.run([command, "convert", png, os.path.join(HERE, name + ".mac")], check=True)


if __name__ == "__main__":
    main()
