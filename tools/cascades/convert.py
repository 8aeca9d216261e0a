#!/usr/bin/python3
"""Converts OpenCV Haar cascades (XML) into the library's built-in cascade formats.

  packed  stump cascade -> packed stump format (wqFaceModel and friends)
  lut     stump cascade -> open-eye LUT cascade format
  never   a packed stump cascade of a given window that never accepts a window

Each command writes a C++ source holding the model as a byte array (with the
licence notice of the source cascade) and prints one summary line:
  name bytes memSize stages classifiers sha256
Only the Python standard library is used.
"""
import argparse
import hashlib
import math
import struct
import sys
import xml.etree.ElementTree as ET

Q40 = float(1 << 40)
Q31 = float(1 << 31)
Q24 = float(1 << 24)
Q28 = float(1 << 28)


class Cascade:
    def __init__(self, width, height, stages, features, comment):
        self.width = width
        self.height = height
        self.stages = stages      # list of (threshold, [(featIdx, thr, left, right)])
        self.features = features  # list of (tilted, [(x, y, w, h, weight)])
        self.comment = comment


def read_cascade(path):
    text = open(path, encoding="utf-8").read()
    comment = ""
    a = text.find("<!--")
    if a >= 0:
        comment = text[a + 4:text.find("-->", a)].strip("\n")
    root = ET.fromstring(text)
    c = root.find("cascade")
    if c is None:
        raise SystemExit("convert.py: %s: not a cascade in the new XML layout" % path)
    width = int(c.find("width").text)
    height = int(c.find("height").text)
    stages = []
    for st in c.find("stages"):
        thr = float(st.find("stageThreshold").text)
        weak = []
        for wc in st.find("weakClassifiers"):
            nodes = wc.find("internalNodes").text.split()
            leaves = wc.find("leafValues").text.split()
            if len(nodes) != 4 or len(leaves) != 2:
                raise SystemExit("convert.py: %s: only stumps convert" % path)
            left_child, right_child, fidx = int(nodes[0]), int(nodes[1]), int(nodes[2])
            if left_child != 0 or right_child != -1:
                raise SystemExit("convert.py: %s: only stumps convert" % path)
            weak.append((fidx, float(nodes[3]), float(leaves[0]), float(leaves[1])))
        stages.append((thr, weak))
    features = []
    for f in c.find("features"):
        rects = []
        for r in f.find("rects"):
            v = r.text.split()
            rects.append((int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(float(v[4]))))
        t = f.find("tilted")
        features.append((int(t.text) if t is not None else 0, rects))
    return Cascade(width, height, stages, features, comment)


def fixed(v, scale):
    """Nearest integer of v * scale (the XML values are float32, so the Q40
    and Q31 products are exact integers for every shipped cascade)."""
    return int(math.floor(v * scale + 0.5))


# ---- packed stump format ----------------------------------------------------

def pack_stump(casc, nstages):
    stages = casc.stages[:nstages]
    out = bytearray()
    ncls = 0
    for thr, weak in stages:
        out += struct.pack("<iq", len(weak), fixed(thr, Q40))
        for fidx, t, left, right in weak:
            tilted, rects = casc.features[fidx]
            if len(rects) > 3:
                raise SystemExit("convert.py: a feature has more than 3 rectangles")
            w = [r[4] for r in rects]
            thr31 = t
            if any(abs(x) == 9 for x in w[1:]):
                # A weight-9 centre: store weight 3 and a third of the
                # threshold; the loader rebalances rectangle 0 to -1/3.
                thr31 = t / 3.0
                rects = [(r[0], r[1], r[2], r[3], 3 if abs(r[4]) == 9 else r[4]) for r in rects]
            out += struct.pack("<qqbbiBB", fixed(left, Q40), fixed(right, Q40), 0, -1,
                               fixed(thr31, Q31), tilted, len(rects))
            for x, y, rw, rh, wt in rects:
                out += struct.pack("<bBBBB", wt, x, y, rw, rh)
            ncls += 1
    mem = 160 + 24 * len(stages) + 144 * ncls
    head = struct.pack("<IBBB", mem, len(stages), casc.width, casc.height)
    return bytes(head + out), mem, ncls


def never_model(width, height, nstages):
    """Stages of one flat classifier (both leaves 0) against a threshold of 1.0:
    no window passes stage 0."""
    out = bytearray()
    for _ in range(nstages):
        out += struct.pack("<iq", 1, fixed(1.0, Q40))
        out += struct.pack("<qqbbiBB", 0, 0, 0, -1, 0, 0, 2)
        out += struct.pack("<bBBBB", -1, 1, 1, width - 2, height - 2)
        out += struct.pack("<bBBBB", 2, 1, 1, (width - 2) // 2, height - 2)
    mem = 160 + 24 * nstages + 144 * nstages
    head = struct.pack("<IBBB", mem, nstages, width, height)
    return bytes(head + out), mem, nstages


# ---- LUT format -------------------------------------------------------------

def lut_kind(rects):
    """Maps an upright OpenCV Haar feature onto a LUT feature kind.
    Returns (kind, sign, A, B, C): the OpenCV feature equals sign x F(kind)."""
    if len(rects) == 2:
        (x0, y0, w0, h0, a0), (x1, y1, w1, h1, a1) = rects
        if a0 != -1:
            return None
        if a1 == 2 and h0 == h1 and w0 == 2 * w1 and y0 == y1 and x1 in (x0, x0 + w1):
            # two units side by side; kind 0 is left minus right
            sign = 1 if x1 == x0 else -1
            return (0, sign, (x0, y0, w0, h0), (x1, y1, w1, h1), None)
        if a1 == 2 and w0 == w1 and h0 == 2 * h1 and x0 == x1 and y1 in (y0, y0 + h1):
            sign = 1 if y1 == y0 else -1
            return (1, sign, (x0, y0, w0, h0), (x1, y1, w1, h1), None)
        if a1 == 3 and h0 == h1 and w0 == 3 * w1 and x1 == x0 + w1 and y0 == y1:
            return (2, 1, (x0, y0, w0, h0), (x1, y1, w1, h1), None)
        if a1 == 3 and w0 == w1 and h0 == 3 * h1 and y1 == y0 + h1 and x0 == x1:
            return (3, 1, (x0, y0, w0, h0), (x1, y1, w1, h1), None)
        return None
    if len(rects) == 3:
        (x0, y0, w0, h0, a0), r1, r2 = rects
        if a0 != -1 or r1[4] != 2 or r2[4] != 2:
            return None
        u, v = w0 // 2, h0 // 2
        if w0 != 2 * u or h0 != 2 * v:
            return None
        quads = sorted([(r1[0] - x0, r1[1] - y0, r1[2], r1[3]),
                        (r2[0] - x0, r2[1] - y0, r2[2], r2[3])])
        if [q[2:] for q in quads] != [(u, v), (u, v)]:
            return None
        a = (x0, y0, w0, h0)
        b = (r1[0], r1[1], r1[2], r1[3])
        c = (r2[0], r2[1], r2[2], r2[3])
        if [q[:2] for q in quads] == [(0, 0), (u, v)]:
            return (4, 1, a, b, c)
        if [q[:2] for q in quads] == [(0, v), (u, 0)]:
            return (4, -1, a, b, c)
        return None
    return None


def pack_lut(casc, nstages):
    stages = casc.stages[:nstages]
    body = bytearray()
    nweak = 0
    for thr, weak in stages:
        bykind = [[] for _ in range(11)]
        for fidx, t, left, right in weak:
            tilted, rects = casc.features[fidx]
            m = lut_kind(rects) if not tilted else None
            if m is None:
                raise SystemExit("convert.py: feature %d has no LUT kind" % fidx)
            kind, sign, a, b, c = m
            # The detector's normalised feature X = F x 2^28 / sqrt(A q - s^2);
            # OpenCV's is sign x F / sqrt(A q - s^2) against t. Bins 24..47 are
            # exactly the X at or above a cut c: with the bin scale 2^14 and
            # stored offset off, bin >= 24 holds when X >= 3008 x 2^14 - off.
            if sign > 0:
                cut = int(math.ceil(t * Q28))          # X >= t 2^28: right leaf
                lo, hi = left, right
            else:
                cut = int(math.floor(-t * Q28)) + 1    # X > -t 2^28: left leaf
                lo, hi = right, left
            off = 3008 * (1 << 14) - cut
            answers = [fixed(lo, Q24)] * 24 + [fixed(hi, Q24)] * 24
            rec = bytearray()
            for r in (a, b) + ((c,) if kind == 4 else ()):
                rec += struct.pack("<BBBB", *r)
            rec += struct.pack("<48i", *answers)
            rec += struct.pack("<ii", 8192 - off, 1 << 14)
            bykind[kind].append(bytes(rec))
            nweak += 1
        # the detector passes a stage when the sum of answers is at least the
        # threshold; OpenCV passes it at the threshold less 1e-5
        ithr = int(math.ceil((thr - 1e-5) * Q24))
        body += struct.pack("<i11ii", len(weak), *[len(k) for k in bykind], ithr)
        for k in bykind:
            for rec in k:
                body += rec
    head = struct.pack("<iiii", 16 + len(body), len(stages), casc.width, casc.height)
    return bytes(head + body), nweak


# ---- C++ source -------------------------------------------------------------

def write_source(path, symbol, blob, source_desc, licence, header):
    lines = []
    lines.append("// Generated by tools/cascades/convert.py; do not edit.")
    lines.append("// Source: %s" % source_desc)
    lines.append("// sha256 of the model bytes: %s" % hashlib.sha256(blob).hexdigest())
    if licence:
        lines.append("//")
        lines.append("// Licence of the source cascade:")
        for l in licence.splitlines():
            lines.append(("// " + l).rstrip())
    lines.append("#include \"%s\"" % header)
    lines.append("")
    lines.append("extern \"C\" {")
    lines.append("const unsigned char %s[%d] = {" % (symbol, len(blob)))
    for i in range(0, len(blob), 16):
        lines.append("  " + ",".join(str(b) for b in blob[i:i + 16]) + ",")
    lines.append("};")
    lines.append("const unsigned int %s_size = %d;" % (symbol, len(blob)))
    lines.append("}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["packed", "lut", "never"])
    ap.add_argument("--xml", help="source cascade (packed, lut)")
    ap.add_argument("--stages", type=int, default=0, help="first N stages only (0: all)")
    ap.add_argument("--window", help="WxH of a never-passing model")
    ap.add_argument("--symbol", required=True)
    ap.add_argument("--header", default="face/models.h")
    ap.add_argument("--out", help="C++ source to write")
    ap.add_argument("--bin", help="raw model bytes to write")
    a = ap.parse_args()

    if a.command == "never":
        w, h = (int(v) for v in a.window.split("x"))
        blob, mem, n = never_model(w, h, a.stages or 3)
        desc = "none: %dx%d window, %d stages that accept no window" % (w, h, a.stages or 3)
        licence = ""
        summary = (a.symbol, len(blob), mem, a.stages or 3, n)
    else:
        casc = read_cascade(a.xml)
        ns = a.stages or len(casc.stages)
        if ns > len(casc.stages):
            raise SystemExit("convert.py: the cascade has %d stages" % len(casc.stages))
        desc = "%s, stages 0..%d" % (a.xml.split("/")[-1], ns - 1)
        licence = casc.comment
        if a.command == "packed":
            blob, mem, n = pack_stump(casc, ns)
            summary = (a.symbol, len(blob), mem, ns, n)
        else:
            blob, n = pack_lut(casc, ns)
            summary = (a.symbol, len(blob), 0, ns, n)
    if a.out:
        write_source(a.out, a.symbol, blob, desc, licence, a.header)
    if a.bin:
        open(a.bin, "wb").write(blob)
    print("%s %d %d %d %d %s" % (summary + (hashlib.sha256(blob).hexdigest(),)))


if __name__ == "__main__":
    main()
