#!/usr/bin/env python3
"""Draws the pictures of the SDK's screens into app/res.bundle/ (standard library only).

    python3 tools/images/make_images.py [OUTPUT_FOLDER]

Shapes are drawn at four times the size and averaged down, so edges come out smooth.
"""
import os
import struct
import sys
import zlib

SS = 4  # supersampling factor

# A 5 x 7 pixel font for the letters the pictures use.
FONT = {
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'B': ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    'C': ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    'D': ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'F': ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    'G': ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    'H': ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    'I': ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    'M': ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    'N': ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'P': ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'S': ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'V': ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    'X': ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    '2': ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    '6': ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    '.': ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    ' ': ["00000"] * 7,
    '(': ["00010", "00100", "01000", "01000", "01000", "00100", "00010"],
    ')': ["01000", "00100", "00010", "00010", "00010", "00100", "01000"],
}


class Canvas:
    def __init__(self, width, height, color=(0, 0, 0, 0)):
        self.w, self.h = width * SS, height * SS
        self.px = [list(color) for _ in range(self.w * self.h)]

    def blend(self, x, y, color):
        if 0 <= x < self.w and 0 <= y < self.h:
            p = self.px[y * self.w + x]
            a = color[3] / 255.0
            for i in range(3):
                p[i] = p[i] * (1 - a) + color[i] * a
            p[3] = min(255.0, p[3] + color[3] * (1 - p[3] / 255.0))

    def rect(self, x, y, w, h, color):
        for yy in range(int(y * SS), int((y + h) * SS)):
            for xx in range(int(x * SS), int((x + w) * SS)):
                self.blend(xx, yy, color)

    def rounded(self, x, y, w, h, r, top, bottom=None):
        """A rounded rectangle filled with a vertical gradient from top to bottom."""
        bottom = bottom or top
        x0, y0, x1, y1, rr = x * SS, y * SS, (x + w) * SS, (y + h) * SS, r * SS
        for yy in range(int(y0), int(y1)):
            t = (yy - y0) / max(1, y1 - y0)
            c = tuple(top[i] + (bottom[i] - top[i]) * t for i in range(4))
            for xx in range(int(x0), int(x1)):
                cx = min(max(xx, x0 + rr), x1 - rr)
                cy = min(max(yy, y0 + rr), y1 - rr)
                if (xx - cx) ** 2 + (yy - cy) ** 2 <= rr * rr:
                    self.blend(xx, yy, c)

    def ring(self, cx, cy, radius, thickness, color):
        for yy in range(int((cy - radius) * SS), int((cy + radius) * SS) + 1):
            for xx in range(int((cx - radius) * SS), int((cx + radius) * SS) + 1):
                d = ((xx / SS - cx) ** 2 + (yy / SS - cy) ** 2) ** 0.5
                if radius - thickness <= d <= radius:
                    self.blend(xx, yy, color)

    def text(self, x, y, text, scale, color, spacing=1):
        """Pixel-font text; each font pixel is a `scale`-sized square."""
        for ch in text:
            if ch == '@':  # the copyright sign: a ring with a C inside
                self.ring(x + 3.5 * scale, y + 3.5 * scale, 3.5 * scale, 0.8 * scale, color)
                glyph = ["00000", "00000", "01110", "01000", "01110", "00000", "00000"]
                gx = x + 1 * scale
                for row, bits in enumerate(glyph):
                    for col, bit in enumerate(bits):
                        if bit == '1':
                            self.rect(gx + col * scale, y + row * scale, scale * 0.9, scale * 0.9, color)
                x += (7 + spacing) * scale
                continue
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == '1':
                        self.rect(x + col * scale, y + row * scale, scale, scale, color)
            x += (5 + spacing) * scale

    def save(self, path):
        w, h = self.w // SS, self.h // SS
        rows = bytearray()
        for y in range(h):
            rows.append(0)
            for x in range(w):
                acc = [0.0, 0.0, 0.0, 0.0]
                for sy in range(SS):
                    base = (y * SS + sy) * self.w + x * SS
                    for sx in range(SS):
                        p = self.px[base + sx]
                        a = p[3]
                        acc[0] += p[0] * a
                        acc[1] += p[1] * a
                        acc[2] += p[2] * a
                        acc[3] += a
                if acc[3] > 0:
                    rgb = [int(round(acc[i] / acc[3])) for i in range(3)]
                else:
                    rgb = [0, 0, 0]
                rows.extend(bytes(rgb + [int(round(acc[3] / (SS * SS)))]))

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
        png += chunk(b"IEND", b"")
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(png)
        os.replace(tmp, path)


def text_width(text, scale, spacing=1):
    return sum((7 if c == '@' else 5) + spacing for c in text) * scale - spacing * scale


INDIGO = (59, 91, 219, 255)
VIOLET = (112, 72, 232, 255)
WHITE = (255, 255, 255, 255)
SOFT = (255, 255, 255, 200)


def logo_mark(c, x, y, size):
    c.rounded(x, y, size, size, size * 0.22, INDIGO, VIOLET)
    scale = size / 16.0
    tw = text_width("KX", scale)
    c.text(x + (size - tw) / 2, y + (size - 7 * scale) / 2, "KX", scale, WHITE)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "app", "res.bundle")
    os.makedirs(out, exist_ok=True)

    # Portrait logo: the mark above the name.
    c = Canvas(400, 460)
    logo_mark(c, 70, 0, 260)
    tw = text_width("KX SAMPLE", 6)
    c.text((400 - tw) / 2, 330, "KX SAMPLE", 6, (52, 58, 64, 255))
    tw = text_width("GAME PLATFORM", 3)
    c.text((400 - tw) / 2, 410, "GAME PLATFORM", 3, (134, 142, 150, 255))
    c.save(os.path.join(out, "kx_logo_v.png"))

    # Landscape logo: the mark beside the name.
    c = Canvas(560, 200)
    logo_mark(c, 0, 0, 200)
    c.text(230, 50, "KX SAMPLE", 5, (52, 58, 64, 255))
    c.text(232, 120, "GAME PLATFORM", 3, (134, 142, 150, 255))
    c.save(os.path.join(out, "kx_logo_h.png"))

    # Notice lines.
    for name, width, scale in (("kx_copyright_v.png", 520, 2), ("kx_copyright_h.png", 600, 2)):
        line = "@ 2026 KX SAMPLE. ALL RIGHTS RESERVED."
        tw = text_width(line, scale)
        c = Canvas(width, 7 * scale + 8)
        c.text((width - tw) / 2, 4, line, scale, (134, 142, 150, 255))
        c.save(os.path.join(out, name))

    # Provider marks for the sign-in and link buttons.
    c = Canvas(64, 64)
    c.rounded(0, 0, 64, 64, 14, WHITE)
    c.text(17, 11, "F", 6, (24, 119, 242, 255))
    c.save(os.path.join(out, "icon_facebook.png"))
    c = Canvas(64, 64)
    c.rounded(0, 0, 64, 64, 14, WHITE)
    c.ring(32, 32, 22, 7, (234, 67, 53, 255))
    c.rect(32, 27, 22, 8, (66, 133, 244, 255))
    c.rect(48, 27, 6, 18, (66, 133, 244, 255))
    c.save(os.path.join(out, "icon_google.png"))
    c = Canvas(64, 64)
    c.rounded(0, 0, 64, 64, 14, WHITE)
    c.rounded(22, 10, 20, 20, 10, (73, 80, 87, 255))
    c.rounded(12, 34, 40, 24, 12, (73, 80, 87, 255))
    c.save(os.path.join(out, "icon_guest.png"))


if __name__ == "__main__":
    main()
