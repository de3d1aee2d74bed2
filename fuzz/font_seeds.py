#!/usr/bin/env python3
"""Writes the font fuzzer's seeds into fuzz/corpus/font/: two small fonts of
our own (a square, a triangle, and a glyph made of both), one with format 4
maps only and one with a format 12 map as well.
Needs fontTools (PYTHONPATH=.deps/py after scripts/fetch.sh)."""
import os
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._g_l_y_f import GlyphComponent

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "font")
os.makedirs(here, exist_ok=True)


def polygon(points):
    pen = TTGlyphPen(None)
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()
    return pen.glyph()


def build(name, map12):
    order = [".notdef", "space", "A", "B", "C"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    cmap = {0x20: "space", 0x41: "A", 0x42: "B", 0x43: "C"}
    if map12:
        cmap[0x1F600] = "C"
    fb.setupCharacterMap(cmap)
    glyphs = {
        ".notdef": polygon([(50, 0), (450, 0), (450, 700), (50, 700)]),
        "space": TTGlyphPen(None).glyph(),
        "A": polygon([(0, 0), (500, 0), (500, 500), (0, 500)]),
        "B": polygon([(0, 0), (600, 0), (300, 700)]),
    }
    both = TTGlyphPen(None).glyph()
    both.numberOfContours = -1
    both.components = []
    for glyph, dx in (("A", 0), ("B", 520)):
        c = GlyphComponent()
        c.glyphName, c.x, c.y, c.flags = glyph, dx, 0, 0x4
        both.components.append(c)
    glyphs["C"] = both
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({g: (600, 0) for g in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupMaxp()
    fb.setupPost()
    fb.setupNameTable({"familyName": "Seed", "styleName": "Regular"})
    path = os.path.join(here, name)
    fb.save(path)
    print(path, os.path.getsize(path))


build("format4.ttf", False)
build("format12.ttf", True)
