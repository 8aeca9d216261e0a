#!/usr/bin/python3
"""Converts BSDS500 splits (NAME.jpg, NAME_seg{k}.png) into the trainer's
list format: OUT/NAME.ppm, OUT/NAME_seg{k}.pgm and OUT/list.txt.

BSDS500 carries non-commercial research terms: forests trained on it are
for measurement only and never ship in the library.

    /usr/bin/python3 tools/edgeforest/bsds_lists.py --out /tmp/bsds_train \\
        /work/shared/data/bsds500/train
"""
import argparse
import glob
import os
import sys

import numpy as np
from PIL import Image


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("splits", nargs="+")
    a = ap.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    lines = []
    for split in a.splits:
        for img in sorted(glob.glob(os.path.join(split, "*.jpg"))):
            name = os.path.splitext(os.path.basename(img))[0]
            rgb = np.asarray(Image.open(img).convert("RGB"))
            h, w = rgb.shape[:2]
            with open(os.path.join(a.out, name + ".ppm"), "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (w, h))
                f.write(rgb.tobytes())
            segs = []
            for k, seg in enumerate(sorted(glob.glob(os.path.join(split, name + "_seg*.png")))):
                lab = np.asarray(Image.open(seg)).astype(np.uint16)
                out = "%s_seg%d.pgm" % (name, k)
                with open(os.path.join(a.out, out), "wb") as f:
                    f.write(b"P5\n%d %d\n65535\n" % (w, h))
                    f.write(lab.astype(">u2").tobytes())
                segs.append(out)
            lines.append(" ".join([name + ".ppm"] + segs))
    with open(os.path.join(a.out, "list.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("%d images in %s" % (len(lines), a.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
