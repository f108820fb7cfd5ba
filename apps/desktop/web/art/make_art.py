#!/usr/bin/env python3
"""Draws the page's images and the program's icons.

Run once after changing the artwork; the results are committed:
    python3 apps/desktop/web/art/make_art.py
Pure Python (zlib only) so that the pictures do not depend on an image tool's
version: shapes are signed distances with one pixel of anti-aliasing.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WEB_ASSETS = os.path.join(HERE, '..', 'public', 'assets')
ICONS = os.path.join(HERE, '..', '..', 'native', 'icons')

GOLD_LIGHT = (0.945, 0.847, 0.569)
GOLD = (0.898, 0.773, 0.447)
GOLD_DEEP = (0.788, 0.635, 0.306)


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


class Canvas:
    """Premultiplied RGBA floats, row-major."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.px = [0.0] * (width * height * 4)

    def blend(self, x, y, colour, alpha):
        if alpha <= 0:
            return
        i = (y * self.width + x) * 4
        p = self.px
        keep = 1 - alpha
        p[i] = colour[0] * alpha + p[i] * keep
        p[i + 1] = colour[1] * alpha + p[i + 1] * keep
        p[i + 2] = colour[2] * alpha + p[i + 2] * keep
        p[i + 3] = alpha + p[i + 3] * keep

    def shape(self, box, distance, paint, opacity=1.0):
        """Fills where distance(x, y) < 0; paint(x, y) gives the colour."""
        x0, y0, x1, y1 = box
        x0 = max(0, int(math.floor(x0)) - 1)
        y0 = max(0, int(math.floor(y0)) - 1)
        x1 = min(self.width, int(math.ceil(x1)) + 2)
        y1 = min(self.height, int(math.ceil(y1)) + 2)
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                cover = 0.5 - distance(cx, cy)
                if cover <= 0:
                    continue
                if cover > 1:
                    cover = 1.0
                self.blend(x, y, paint(cx, cy), cover * opacity)

    def downscale(self, factor):
        """Box filter by a whole factor, in premultiplied space."""
        w, h = self.width // factor, self.height // factor
        out = Canvas(w, h)
        area = factor * factor
        src = self.px
        for y in range(h):
            for x in range(w):
                acc = [0.0, 0.0, 0.0, 0.0]
                for sy in range(y * factor, (y + 1) * factor):
                    base = (sy * self.width + x * factor) * 4
                    for k in range(factor * 4):
                        acc[k & 3] += src[base + k]
                o = (y * w + x) * 4
                for k in range(4):
                    out.px[o + k] = acc[k] / area
        return out

    def rgba_bytes(self):
        out = bytearray(self.width * self.height * 4)
        p = self.px
        for i in range(0, len(p), 4):
            a = p[i + 3]
            if a <= 0:
                continue
            for k in range(3):
                out[i + k] = max(0, min(255, round(p[i + k] / a * 255)))
            out[i + 3] = max(0, min(255, round(a * 255)))
        return bytes(out)


def png(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    stride = width * 4
    rows = bytearray()
    prev = bytes(stride)
    for y in range(height):
        row = rgba[y * stride:(y + 1) * stride]
        # Up filter: the images are smooth from row to row.
        rows.append(2)
        rows.extend((row[i] - prev[i]) & 0xFF for i in range(stride))
        prev = row
    header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header)
            + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b''))


def ico(images):
    """images: list of (size, png bytes); PNG-compressed entries."""
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b'', b''
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
    print(f'{os.path.relpath(path)}: {len(data)} bytes')


# Signed distances

def rounded_box(cx, cy, hw, hh, r):
    def d(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return d


def capsule(ax, ay, bx, by, r):
    def d(x, y):
        px, py = x - ax, y - ay
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy or 1)))
        return math.hypot(px - vx * t, py - vy * t) - r
    return d


def ring(cx, cy, radius, half_width, gap=None):
    """A circle's outline; gap=(centre angle, half angle) leaves an opening."""
    def d(x, y):
        base = abs(math.hypot(x - cx, y - cy) - radius) - half_width
        if gap is None:
            return base
        angle = math.atan2(y - cy, x - cx)
        delta = abs((angle - gap[0] + math.pi) % (2 * math.pi) - math.pi)
        if delta >= gap[1]:
            return base
        # Inside the opening: distance to the nearer rounded end.
        ends = []
        for a in (gap[0] - gap[1], gap[0] + gap[1]):
            ex, ey = cx + radius * math.cos(a), cy + radius * math.sin(a)
            ends.append(math.hypot(x - ex, y - ey) - half_width)
        return min(ends)
    return d


def vertical(top, bottom, y0, y1):
    def paint(_x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(top[k] + (bottom[k] - top[k]) * t for k in range(3))
    return paint


def solid(colour):
    return lambda _x, _y: colour


# The symbol: five level bars inside an open ring, on a given centre/scale.

BAR_HEIGHTS = (0.30, 0.56, 0.86, 0.56, 0.30)


def draw_symbol(c, cx, cy, size, backdrop):
    s = size / 512
    if backdrop:
        c.shape((cx - 240 * s, cy - 240 * s, cx + 240 * s, cy + 240 * s),
                rounded_box(cx, cy, 240 * s, 240 * s, 112 * s),
                vertical(hex_colour('#16212a'), hex_colour('#080a0b'), cy - 240 * s, cy + 240 * s))
        c.shape((cx - 240 * s, cy - 240 * s, cx + 240 * s, cy + 240 * s),
                lambda x, y: abs(rounded_box(cx, cy, 236 * s, 236 * s, 108 * s)(x, y)) - 4 * s,
                solid(GOLD), 0.55)
    r = 176 * s
    c.shape((cx - r - 20 * s, cy - r - 20 * s, cx + r + 20 * s, cy + r + 20 * s),
            ring(cx, cy, r, 13 * s, gap=(math.pi / 2, 0.55)),
            vertical(GOLD_LIGHT, GOLD_DEEP, cy - r, cy + r))
    bar_w, step = 17 * s, 52 * s
    for i, h in enumerate(BAR_HEIGHTS):
        x = cx + (i - 2) * step
        half = h * 150 * s
        c.shape((x - bar_w, cy - half - bar_w, x + bar_w, cy + half + bar_w),
                capsule(x, cy - half, x, cy + half, bar_w),
                vertical(GOLD_LIGHT, GOLD_DEEP, cy - 130 * s, cy + 130 * s))


# The word: geometric letters of strokes, cap height h, stroke radius r.

def letter_strokes(ch, x, top, h, w):
    b = top + h
    m = top + h / 2
    if ch == 'Z':
        return [('seg', x, top, x + w, top), ('seg', x + w, top, x, b), ('seg', x, b, x + w, b)]
    if ch == 'O':
        return [('oval', x + w / 2, m, w / 2, h / 2)]
    if ch == 'R':
        bowl = h * 0.27
        return [('seg', x, top, x, b), ('seg', x, top, x + w - bowl, top),
                ('seg', x, m, x + w - bowl, m), ('arc', x + w - bowl, top + bowl, bowl),
                ('seg', x + w * 0.45, m, x + w, b)]
    if ch == 'V':
        return [('seg', x, top, x + w / 2, b), ('seg', x + w / 2, b, x + w, top)]
    if ch == 'E':
        return [('seg', x, top, x, b), ('seg', x, top, x + w, top),
                ('seg', x, m, x + w * 0.8, m), ('seg', x, b, x + w, b)]
    if ch == 'L':
        return [('seg', x, top, x, b), ('seg', x, b, x + w, b)]
    raise ValueError(ch)


def oval(cx, cy, rx, ry, r):
    # Outline of a stadium-ish oval: a rounded box with full corner radius.
    inner = rounded_box(cx, cy, rx, ry, min(rx, ry))
    return lambda x, y: abs(inner(x, y)) - r


def right_arc(cx, cy, radius, r):
    # Half circle open to the left, for the bowl of R.
    def d(x, y):
        if x >= cx:
            return abs(math.hypot(x - cx, y - cy) - radius) - r
        return min(math.hypot(x - cx, y - (cy - radius)), math.hypot(x - cx, y - (cy + radius))) - r
    return d


def draw_word(c, left, top, h, r, spacing, paint):
    widths = {'Z': 0.78, 'O': 0.92, 'R': 0.78, 'V': 0.86, 'E': 0.70, 'L': 0.66}
    x = left
    for ch in 'ZORVEL':
        w = widths[ch] * h
        for stroke in letter_strokes(ch, x, top, h, w):
            kind = stroke[0]
            if kind == 'seg':
                _, ax, ay, bx, by = stroke
                box = (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r)
                dist = capsule(ax, ay, bx, by, r)
            elif kind == 'oval':
                _, cx, cy, rx, ry = stroke
                box = (cx - rx - r, cy - ry - r, cx + rx + r, cy + ry + r)
                dist = oval(cx, cy, rx, ry, r)
            else:
                _, cx, cy, radius = stroke
                box = (cx - radius - r, cy - radius - r, cx + radius + r, cy + radius + r)
                dist = right_arc(cx, cy, radius, r)
            c.shape(box, dist, paint)
        x += w + spacing


def word_width(h, spacing):
    widths = (0.78, 0.92, 0.78, 0.86, 0.70, 0.66)
    return sum(widths) * h + spacing * 5


def favicon():
    c = Canvas(512, 512)
    draw_symbol(c, 256, 256, 512, backdrop=True)
    return c


def brand_mark():
    width, height = 1632, 1016
    c = Canvas(width, height)
    draw_symbol(c, width / 2, 330, 600, backdrop=False)
    h, r, spacing = 190, 19, 70
    left = (width - word_width(h, spacing)) / 2
    draw_word(c, left, 700, h, r, spacing, vertical(GOLD_LIGHT, GOLD_DEEP, 700, 700 + h))
    return c


def voice_flow():
    width, height = 1942, 809
    c = Canvas(width, height)
    bg_top, bg_bottom = hex_colour('#0d1419'), hex_colour('#080a0b')
    glow = hex_colour('#2a2414')
    for y in range(height):
        for x in range(width):
            t = y / (height - 1)
            base = [bg_top[k] + (bg_bottom[k] - bg_top[k]) * t for k in range(3)]
            # A warm glow behind the centre of the waves.
            g = math.exp(-(((x - width * 0.62) / (width * 0.38)) ** 2 + ((y - height * 0.5) / (height * 0.45)) ** 2))
            i = (y * width + x) * 4
            c.px[i] = base[0] + (glow[0] - base[0]) * g * 0.55
            c.px[i + 1] = base[1] + (glow[1] - base[1]) * g * 0.55
            c.px[i + 2] = base[2] + (glow[2] - base[2]) * g * 0.55
            c.px[i + 3] = 1.0
    # Strands of a voice travelling right: sums of sines under an envelope.
    strands = [
        (0.0, 1.00, 3.2, 0.95), (0.7, 0.80, 2.4, 0.55), (1.6, 0.65, 2.0, 0.40),
        (2.3, 0.50, 1.6, 0.30), (3.1, 0.38, 1.3, 0.22), (4.0, 0.28, 1.1, 0.16),
    ]
    centre = height * 0.52
    for phase, amp, thickness, opacity in strands:
        def f(x, phase=phase, amp=amp):
            u = x / width
            envelope = math.sin(math.pi * min(1.0, max(0.0, (u - 0.02) / 0.96))) ** 1.4
            wave = (math.sin(u * 11.0 + phase) * 0.6 + math.sin(u * 23.0 + phase * 1.7) * 0.3
                    + math.sin(u * 5.0 - phase) * 0.4)
            return centre + wave * envelope * amp * height * 0.28
        for x in range(width):
            cx = x + 0.5
            y_mid = f(cx)
            slope = (f(cx + 0.5) - f(cx - 0.5))
            scale = math.sqrt(1 + slope * slope)
            reach = int(thickness * scale + 3)
            paint = GOLD_LIGHT if x > width * 0.5 else GOLD
            for y in range(max(0, int(y_mid) - reach), min(height, int(y_mid) + reach + 1)):
                d = abs(y + 0.5 - y_mid) / scale - thickness / 2
                cover = max(0.0, min(1.0, 0.5 - d))
                c.blend(x, y, paint, cover * opacity)
    return c


VOICE_WAVE_SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1200 240" fill="none">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1200" y2="0" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#e5c572" stop-opacity="0"/>
      <stop offset="0.5" stop-color="#f1d891"/>
      <stop offset="1" stop-color="#e5c572" stop-opacity="0"/>
    </linearGradient>
  </defs>
  <path d="M0 120C150 40 300 200 450 120S750 40 900 120 1100 170 1200 120" stroke="url(#g)" stroke-width="4"/>
  <path d="M0 140C200 200 350 60 600 120S950 190 1200 100" stroke="url(#g)" stroke-width="2" opacity="0.6"/>
</svg>
"""


def main():
    fav = favicon()
    write(os.path.join(WEB_ASSETS, 'favicon.png'), png(512, 512, fav.rgba_bytes()))
    small = fav.downscale(16)
    small_rgba = small.rgba_bytes()
    write(os.path.join(WEB_ASSETS, 'favicon-32.png'), png(32, 32, small_rgba))
    write(os.path.join(ICONS, '32x32.png'), png(32, 32, small_rgba))
    # The window icon is favicon-32's pixels, raw, rows top to bottom.
    write(os.path.join(ICONS, 'window-icon.rgba'), small_rgba)
    icon_pngs = {}
    for size in (16, 32, 64, 128, 256):
        scaled = fav.downscale(512 // size)
        icon_pngs[size] = png(size, size, scaled.rgba_bytes())
    write(os.path.join(ICONS, '128x128.png'), icon_pngs[128])
    write(os.path.join(ICONS, '128x128@2x.png'), icon_pngs[256])
    write(os.path.join(ICONS, 'icon.ico'), ico(sorted(icon_pngs.items())))
    # Drawn large for its anti-aliasing, stored at a quarter: it is shown at
    # most 78px square, and the view holds every picture decoded at full size.
    mark = brand_mark().downscale(4)
    write(os.path.join(WEB_ASSETS, 'zorvel-mark.png'), png(mark.width, mark.height, mark.rgba_bytes()))
    flow = voice_flow()
    write(os.path.join(WEB_ASSETS, 'zorvel-voice-flow.png'), png(flow.width, flow.height, flow.rgba_bytes()))
    write(os.path.join(WEB_ASSETS, 'voice-wave.svg'), VOICE_WAVE_SVG.encode())


if __name__ == '__main__':
    main()
