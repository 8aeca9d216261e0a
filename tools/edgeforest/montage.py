#!/usr/bin/python3
"""Montage of real photos: photo | forest edge map | Canny, one row each.

    montage.py prepare --out DIR        writes DIR/NAME.ppm, the photos fitted into 320 x 240
    edgeforest detect --out DIR DIR/*.ppm   (the library's detector: DIR/NAME.pgm)
    montage.py render --dir DIR --png OUT.png

The photos are python3-skimage's bundled ones (chelsea, coffee, camera,
motorcycle_left: never used as training fills; astronaut and rocket: small
colour-jittered crops of them are among the generator's fills).
"""
import argparse
import os
import sys

import numpy as np
from PIL import Image

SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
PHOTOS = ["chelsea.png", "coffee.png", "camera.png", "motorcycle_left.png", "astronaut.png",
          "rocket.jpg"]
LONG = 320


def prepare(out):
    os.makedirs(out, exist_ok=True)
    for f in PHOTOS:
        im = Image.open(os.path.join(SKIMAGE_DATA, f)).convert("RGB")
        w, h = im.size
        s = min(LONG / w, 240.0 / h)      # at most 320 x 240
        im = im.resize((int(round(w * s)) // 2 * 2, int(round(h * s)) // 2 * 2), Image.LANCZOS)
        a = np.asarray(im)
        name = os.path.splitext(f)[0]
        with open(os.path.join(out, name + ".ppm"), "wb") as fh:
            fh.write(b"P6\n%d %d\n255\n" % (a.shape[1], a.shape[0]))
            fh.write(a.tobytes())


def render(d, png):
    from skimage.feature import canny
    rows = []
    for f in PHOTOS:
        name = os.path.splitext(f)[0]
        img = np.asarray(Image.open(os.path.join(d, name + ".ppm")).convert("RGB"))
        e = np.asarray(Image.open(os.path.join(d, name + ".pgm"))).astype(np.float64)
        if e.max() > 255:
            e = e / 257.0
        e = 255 - np.clip(e, 0, 255).astype(np.uint8)    # dark edges on white
        g = img.mean(axis=2) / 255.0
        c = np.where(canny(g, sigma=2.0, low_threshold=0.04, high_threshold=0.1), 0, 255).astype(np.uint8)
        row = np.concatenate([img, np.stack([e] * 3, 2), np.stack([c] * 3, 2)], axis=1)
        if row.shape[0] != 240:                         # portrait and square photos: pad to 240 rows
            pad = np.full((max(0, 240 - row.shape[0]), row.shape[1], 3), 255, np.uint8)
            row = np.concatenate([row[:240], pad], axis=0)
        rows.append(row)
    width = max(r.shape[1] for r in rows)
    rows = [np.concatenate([r, np.full((r.shape[0], width - r.shape[1], 3), 255, np.uint8)], 1)
            for r in rows]
    Image.fromarray(np.concatenate(rows, axis=0)).save(png)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("--out", required=True)
    r = sub.add_parser("render")
    r.add_argument("--dir", required=True)
    r.add_argument("--png", required=True)
    a = ap.parse_args(argv)
    if a.cmd == "prepare":
        prepare(a.out)
    else:
        render(a.dir, a.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
