#!/usr/bin/python3
"""Reference pictures of faces painted in a window, for tests/gui/paint_offsets.zan.

Each scene is a tree of faces (a window, panels, bases with colour, image
and text) written once here as data. The script writes the tree as Zan
source (tests/data/paint/scenes.txt) and paints the window's client area
with pycairo and PangoCairo as it should look (tests/data/paint/NAME.png):
every face in its own coordinates and clipped to its parent, colours with a
transparency byte laid over what lies beneath, images stretched to the face,
text aligned in the face by its para (centred without one). Run it from the repository root after
changing a scene:

    FONTCONFIG_FILE=tests/gui/fonts.conf /usr/bin/python3 tools/paint_ref.py
"""
import os

import cairo
import gi

gi.require_foreign("cairo")
gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

OUT = "tests/data/paint"
FONT = ("DejaVu Sans", 12)
CHECKER = "checker.png"  # 40x40: 10 px squares, red on blue, red first


def face(kind, offset, size, color=None, text=None, align=None, image=False, draw=None, pane=()):
    return dict(kind=kind, offset=offset, size=size, color=color, text=text, align=align,
                image=image, draw=draw, pane=list(pane))


def base(offset, size, color=None, **kw):
    return face("base", offset, size, color, **kw)


def panel(offset, size, color, *pane):
    return face("panel", offset, size, color, pane=pane)


SCENES = [
    # Texts at every alignment in bases away from the corner, two levels deep.
    ("nested-text", (260, 170), (220, 220, 255), [
        panel((15, 10), (230, 150), (0, 110, 0),
              panel((10, 12), (210, 126), (250, 250, 250),
                    base((6, 6), (96, 50), (255, 255, 180), text="Hg1", align=("left", "top")),
                    base((108, 6), (96, 50), (255, 220, 180), text="Hg2", align=("center", "middle")),
                    base((6, 62), (96, 58), (200, 255, 200), text="Hg3", align=("right", "bottom")),
                    # wider than the face: cut at the face's edges
                    base((108, 70), (60, 30), (180, 220, 255), text="WWWWWWWW", align=("center", "middle")))),
    ]),
    # Two bases one below the other, each with its text: the second's text
    # must not be lost.
    ("stacked", (200, 100), (255, 255, 255), [
        base((0, 0), (200, 50), (255, 255, 200), text="first"),
        base((0, 50), (200, 50), (200, 255, 200), text="second"),
    ]),
    # Images stretched to their faces, at offsets, in a panel; one partly
    # outside its panel.
    ("images", (200, 150), (230, 230, 230), [
        base((0, 60), (40, 40), image=True),
        base((100, 0), (40, 40), image=True),
        panel((60, 70), (120, 70), (40, 40, 40),
              base((10, 10), (40, 40), image=True),
              base((100, 40), (40, 40), image=True)),
    ]),
    # Transparency: a none colour, semi-transparent colours over the
    # backdrop, over a sibling and over a panel; images over colours.
    ("layers", (240, 150), (255, 255, 255), [
        base((10, 10), (60, 40), None),
        base((80, 10), (60, 40), (255, 0, 0, 100)),
        base((150, 10), (80, 60), (0, 0, 255)),
        base((180, 30), (50, 50), (255, 255, 0, 128)),
        panel((10, 70), (140, 70), (0, 160, 0),
              base((10, 10), (50, 50), None, text="see"),
              base((70, 10), (60, 50), (255, 255, 255, 200))),
        base((170, 95), (60, 50), (0, 0, 0, 255)),
    ]),
    # Draw blocks: what they leave undrawn shows what lies beneath.
    ("drawn", (200, 120), (255, 220, 220), [
        base((20, 15), (80, 60), None, draw=((10, 10), (40, 30), (0, 0, 255))),
        panel((90, 40), (100, 70), (0, 128, 128),
              base((5, 5), (70, 50), (255, 255, 255, 155), draw=((30, 20), (90, 40), (255, 0, 0)))),
    ]),
]


def zan_tuple(c):
    return ".".join(str(v) for v in c)


def zan_face(f, indent):
    pad = " " * indent
    parts = [f"type: '{f['kind']}", f"offset: {f['offset'][0]}x{f['offset'][1]}",
             f"size: {f['size'][0]}x{f['size'][1]}",
             f"color: {zan_tuple(f['color']) if f['color'] else 'none'}"]
    if f["text"]:
        parts.append(f'text: "{f["text"]}"')
        parts.append(f'font: make font! [name: "{FONT[0]}" size: {FONT[1]}]')
    if f["align"]:
        parts.append(f"para: make para! [align: '{f['align'][0]} v-align: '{f['align'][1]}]")
    if f["draw"]:
        (x1, y1), (x2, y2), k = f["draw"]
        parts.append(f"draw: [pen off fill-pen {zan_tuple(k)} box {x1}x{y1} {x2}x{y2}]")
    if f["image"]:
        parts.append(f"image: load %../data/paint/{CHECKER}")
    head = pad + "make face! [" + " ".join(parts)
    if not f["pane"]:
        return head + "]"
    kids = "\n".join(zan_face(k, indent + 4) for k in f["pane"])
    return head + f" pane: reduce [\n{kids}\n{pad}]]"


def checker():
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 40, 40)
    c = cairo.Context(s)
    for y in range(4):
        for x in range(4):
            c.set_source_rgb(*((1, 0, 0) if (x + y) % 2 == 0 else (0, 0, 1)))
            c.rectangle(x * 10, y * 10, 10, 10)
            c.fill()
    return s


def rgba(c):
    r, g, b = (v / 255 for v in c[:3])
    t = c[3] if len(c) > 3 else 0
    return r, g, b, (255 - t) / 255


def text_layout(c, f):
    ctx = PangoCairo.FontMap.get_default().create_context()
    PangoCairo.context_set_resolution(ctx, 96)
    ctx.set_round_glyph_positions(False)
    opts = cairo.FontOptions()
    opts.set_hint_metrics(cairo.HINT_METRICS_OFF)
    opts.set_hint_style(cairo.HINT_STYLE_NONE)
    PangoCairo.context_set_font_options(ctx, opts)
    layout = Pango.Layout.new(ctx)
    desc = Pango.FontDescription.from_string(FONT[0])
    desc.set_absolute_size(FONT[1] * 96 / 72 * Pango.SCALE)
    layout.set_font_description(desc)
    layout.set_text(f["text"], -1)
    return layout


def paint(c, f, img):
    w, h = f["size"]
    c.save()
    c.translate(*f["offset"])
    c.rectangle(0, 0, w, h)
    c.clip()
    if f["color"]:
        c.set_source_rgba(*rgba(f["color"]))
        c.paint()
    if f["image"]:
        c.save()
        c.scale(w / img.get_width(), h / img.get_height())
        c.set_source_surface(img, 0, 0)
        c.paint()
        c.restore()
    if f["draw"]:
        (x1, y1), (x2, y2), k = f["draw"]
        c.set_source_rgba(*rgba(k))
        c.rectangle(x1, y1, x2 - x1, y2 - y1)
        c.fill()
    if f["text"]:
        layout = text_layout(c, f)
        _, logical = layout.get_extents()
        lw, lh = logical.width / Pango.SCALE, logical.height / Pango.SCALE
        # a base without a para centres its text
        ah, av = f["align"] or ("center", "middle")
        x = (w - lw) * {"left": 0, "center": 1, "right": 2}[ah] / 2
        y = (h - lh) * {"top": 0, "middle": 1, "bottom": 2}[av] / 2
        c.set_source_rgb(0, 0, 0)
        c.move_to(x, y)
        PangoCairo.show_layout(c, layout)
        c.new_path()
    for k in f["pane"]:
        paint(c, k, img)
    c.restore()


def main():
    os.makedirs(OUT, exist_ok=True)
    img = checker()
    img.write_to_png(os.path.join(OUT, CHECKER))
    src = ["; Generated by tools/paint_ref.py: each scene's name, client size,",
           "; backdrop and faces; NAME.png is the client area as it should look.", ""]
    for name, size, backdrop, pane in SCENES:
        s = cairo.ImageSurface(cairo.FORMAT_RGB24, *size)
        c = cairo.Context(s)
        c.set_source_rgb(*rgba(backdrop)[:3])
        c.paint()
        for f in pane:
            paint(c, f, img)
        s.write_to_png(os.path.join(OUT, name + ".png"))
        kids = "\n".join(zan_face(f, 4) for f in pane)
        src.append(f'"{name}" {size[0]}x{size[1]} {zan_tuple(backdrop)} [\n{kids}\n]\n')
    with open(os.path.join(OUT, "scenes.txt"), "w") as out:
        out.write("\n".join(src))


if __name__ == "__main__":
    main()
