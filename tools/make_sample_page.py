#!/usr/bin/python3
"""Draws samples/page.png: a small gray page that looks scanned (uneven
lighting, paper grain, soft ink, a coffee ring). Needs Debian's python3-pil.
The committed file is what the README's first command runs on; this script
only documents how it was made."""
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

# A page of 7 x 10 inches scanned at 100 dpi, which the file says, so that
# its output states the same and no run on it asks for --dpi.
WIDTH, HEIGHT = 700, 1000
DPI = 100
random.seed(7)

ink = Image.new("L", (WIDTH, HEIGHT), 0)
draw = ImageDraw.Draw(ink)
serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
title = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", 30)
body = ImageFont.truetype(serif, 17)
draw.text((60, 50), "Minutes of the Harbour Committee", font=title, fill=255)
words = ("the tide board sea wall survey ledger repair harbour crane berth "
         "dredging mooring fees pilot quay report approved motion second").split()
y = 110
for paragraph in range(4):
    for line in range(random.randint(5, 7)):
        text = " ".join(random.choice(words) for _ in range(random.randint(6, 8)))
        draw.text((60 if line else 90, y), text.capitalize() + ".", font=body, fill=255)
        y += 24
    y += 18
draw.line((60, HEIGHT - 110, 300, HEIGHT - 110), fill=255, width=2)
draw.text((60, HEIGHT - 100), "Signed, the Secretary", font=body, fill=230)
ink = ink.filter(ImageFilter.GaussianBlur(0.7))

page = Image.new("L", (WIDTH, HEIGHT))
pixels = page.load()
ink_pixels = ink.load()
for y in range(HEIGHT):
    for x in range(WIDTH):
        # Brighter near the top left, as under a scanner lid left ajar.
        paper = 225 - 45 * (x / WIDTH) * (y / HEIGHT) + random.gauss(0, 2.5)
        dx, dy = x - 520, y - 700
        ring = (dx * dx + dy * dy) ** 0.5
        if 95 < ring < 104:
            paper -= 25
        value = paper - (paper - 45) * ink_pixels[x, y] / 255
        pixels[x, y] = max(0, min(255, round(value)))
page.save(sys.argv[1] if len(sys.argv) > 1 else "samples/page.png", optimize=True, dpi=(DPI, DPI))
