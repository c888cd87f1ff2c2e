#!/usr/bin/python3
"""Draws the tray's pictures as 32-bit bitmaps with premultiplied alpha, so
that they blend on any background: the product picture of the main window,
the picture of the subdomain dialog, the play and pause buttons of the log
window and the program's icon (16 and 32 pixels).

    make_art.py OUTPUT_DIR

Each shape is a coverage function over the unit square, sampled 4 x 4 times
per pixel for smooth edges."""

import math
import struct
import sys

SAMPLES = 4


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def triangle(ax, ay, bx, by, cx, cy):
    def side(px, py, qx, qy, x, y):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    def inside(x, y):
        d = (side(ax, ay, bx, by, x, y), side(bx, by, cx, cy, x, y), side(cx, cy, ax, ay, x, y))
        return min(d) >= 0 or max(d) <= 0
    return inside


def ring(cx, cy, r, width):
    return minus(disc(cx, cy, r), disc(cx, cy, r - width))


# The product's mark: a cloud with an arrow that points up (an address sent).
CLOUD = union(disc(0.33, 0.58, 0.20), disc(0.55, 0.42, 0.27), disc(0.76, 0.60, 0.18),
              box(0.16, 0.60, 0.86, 0.78), disc(0.16, 0.69, 0.09), disc(0.86, 0.69, 0.09))
ARROW = union(triangle(0.52, 0.28, 0.36, 0.50, 0.68, 0.50), box(0.46, 0.49, 0.58, 0.72))


def cloud_colour(x, y):
    t = min(max((y - 0.15) / 0.65, 0.0), 1.0)
    top, bottom = (92, 160, 235), (24, 78, 160)
    return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))


def mark_layers(shadow=True):
    layers = []
    if shadow:
        layers.append((lambda x, y: CLOUD(x - 0.02, y - 0.03), lambda x, y: (0, 0, 0), 0.25))
    layers.append((CLOUD, cloud_colour, 1.0))
    layers.append((ARROW, lambda x, y: (255, 255, 255), 1.0))
    return layers


def globe_layers():
    """The dialog's picture: a globe with the arrow, for one host name."""
    centre = (0.5, 0.46)
    sphere = disc(*centre, 0.40)
    lines = union(ring(*centre, 0.40, 0.05), box(0.10, 0.44, 0.90, 0.48), box(0.48, 0.06, 0.52, 0.86),
                  minus(ring(0.5, 0.46, 0.24, 0.04), box(0.0, 0.0, 0.46, 1.0)),
                  minus(ring(0.5, 0.46, 0.24, 0.04), box(0.54, 0.0, 1.0, 1.0)))
    meridians = minus(lambda x, y: abs(((x - 0.5) / 0.22) ** 2 + ((y - 0.46) / 0.40) ** 2 - 1) < 0.12, box(0, 0, 1, 0))
    badge = disc(0.74, 0.80, 0.18)
    arrow = union(triangle(0.74, 0.66, 0.64, 0.80, 0.84, 0.80), box(0.71, 0.79, 0.77, 0.92))
    blue = lambda x, y: cloud_colour(x, y * 0.8 + 0.1)
    return [(sphere, blue, 1.0), (union(lines, meridians), lambda x, y: (225, 238, 252), 0.9),
            (disc(0.74, 0.80, 0.20), lambda x, y: (255, 255, 255), 1.0),
            (badge, lambda x, y: (46, 160, 67), 1.0), (arrow, lambda x, y: (255, 255, 255), 1.0)]


def render(width, height, layers, margin=0.0):
    """Premultiplied BGRA rows, top row first. Shapes live in the unit square,
    fitted into the picture with its aspect kept."""
    side = min(width, height) * (1 - 2 * margin)
    ox, oy = (width - side) / 2, (height - side) / 2
    rows = []
    for py in range(height):
        row = bytearray()
        for px in range(width):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES - ox) / side
                    y = (py + (sy + 0.5) / SAMPLES - oy) / side
                    pr, pg, pb, pa = 0.0, 0.0, 0.0, 0.0
                    for shape, colour, opacity in layers:
                        if shape(x, y):
                            cr, cg, cb = colour(x, y)
                            pr = cr * opacity + pr * (1 - opacity)
                            pg = cg * opacity + pg * (1 - opacity)
                            pb = cb * opacity + pb * (1 - opacity)
                            pa = opacity + pa * (1 - opacity)
                    r, g, b, a = r + pr, g + pg, b + pb, a + pa
            n = SAMPLES * SAMPLES
            # Colours were blended premultiplied already: sums of colour x coverage.
            row += bytes((round(b / n), round(g / n), round(r / n), round(255 * a / n)))
        rows.append(bytes(row))
    return rows


def bitmap_info(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, image_size, 2835, 2835, 0, 0)


def write_bmp(path, width, rows):
    pixels = b"".join(reversed(rows))
    header = bitmap_info(width, len(rows), len(pixels))
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)))
        f.write(header + pixels)


def icon_image(size, layers):
    rows = render(size, size, layers, margin=0.0)
    pixels = b"".join(reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # the alpha channel decides; the AND mask is all 0
    # An icon's header counts the colour rows and the mask rows.
    return bitmap_info(size, size * 2, len(pixels) + len(mask)) + pixels + mask


def write_ico(path, images):
    entries, data = b"", b""
    offset = 6 + 16 * len(images)
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + entries + data)


def strip(size, frames):
    """Frames side by side in one bitmap, as an image list takes them."""
    parts = [render(size, size, layers) for layers in frames]
    return [b"".join(p[y] for p in parts) for y in range(size)]


def main():
    out = sys.argv[1]
    write_bmp(f"{out}/product.bmp", 121, render(121, 89, mark_layers(), margin=0.02))
    write_bmp(f"{out}/subdomain.bmp", 57, render(57, 65, globe_layers(), margin=0.0))
    play = [(triangle(0.28, 0.18, 0.28, 0.82, 0.82, 0.50), lambda x, y: (46, 160, 67), 1.0)]
    pause = [(union(box(0.22, 0.18, 0.42, 0.82), box(0.58, 0.18, 0.78, 0.82)), lambda x, y: (24, 78, 160), 1.0)]
    write_bmp(f"{out}/logbuttons.bmp", 32, strip(16, [play, pause]))
    plain = mark_layers(shadow=False)
    write_ico(f"{out}/nimbpanel.ico", [(16, icon_image(16, plain)), (32, icon_image(32, plain))])


if __name__ == "__main__":
    main()
