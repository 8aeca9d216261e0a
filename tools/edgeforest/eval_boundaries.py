#!/usr/bin/python3
"""Boundary precision / recall, ODS and OIS of edge maps against human
boundary annotations (BSDS500 layout: NAME.jpg, NAME_bnd{k}.png), or against
the label maps of synthetic scenes (scenes.txt of make_scenes.py).

Methods:
  --maps DIR     edge maps DIR/NAME.pgm (8- or 16-bit, larger = stronger),
                 thinned by non-maximum suppression along the orientation of
                 the smoothed map, then thresholded and thinned
  --sobel        Sobel gradient magnitude of the grey image (Gaussian
                 sigma 1 first), non-maximum suppression along the gradient
  --canny        skimage Canny (sigma 2), the high threshold swept, low =
                 0.4 x high

At each of --thresholds levels the binary map is matched one to one to each
annotator's boundary pixels within 0.0075 of the image diagonal (maximum
bipartite matching of pixel pairs closer than that). Recall sums the
matched boundary pixels of all annotators over all their boundary pixels;
precision counts a detected pixel as correct when some annotator's pixel
matches it. ODS: best F of the counts summed over the images at one common
threshold; OIS: best threshold per image. Prints one line per method:
"METHOD ODS x.xxx (P x.xxx R x.xxx) OIS x.xxx".

    /usr/bin/python3 tools/edgeforest/eval_boundaries.py --bsds /work/shared/data/bsds500/val \
        --maps /tmp/maps --sobel --canny --jobs 6
"""

import argparse
import glob
import os
import sys

import numpy as np
import scipy.ndimage as ndi
from PIL import Image
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import maximum_flow
from scipy.spatial import cKDTree

MAX_DIST = 0.0075


def read_map(path):
    a = np.asarray(Image.open(path)).astype(np.float64)
    if a.ndim == 3:
        a = a[..., 0]
    mx = 65535.0 if a.max() > 255 else 255.0
    return a / mx


def conv_tri(img, r):
    # Triangle filter of radius r (separable, reflect padding).
    k = np.concatenate([np.arange(1, r + 2), np.arange(r, 0, -1)]).astype(np.float64)
    k /= k.sum()
    img = ndi.convolve1d(img, k, axis=0, mode="reflect")
    return ndi.convolve1d(img, k, axis=1, mode="reflect")


def nms(e, theta, border=5):
    """Keep pixels that are at least the interpolated values one pixel away
    on both sides along the normal direction theta."""
    h, w = e.shape
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    dx, dy = np.cos(theta), np.sin(theta)
    keep = np.ones_like(e, bool)
    for s in (-1.0, 1.0):
        v = ndi.map_coordinates(e, [yy + s * dy, xx + s * dx], order=1, mode="nearest")
        keep &= e * 1.01 >= v
    out = np.where(keep, e, 0.0)
    out[:border], out[-border:], out[:, :border], out[:, -border:] = 0, 0, 0, 0
    return out


def edge_orientation(e):
    s = conv_tri(e, 4)
    oy, ox = np.gradient(s)
    oyy, _ = np.gradient(oy)
    oxy, oxx = np.gradient(ox)
    return np.mod(np.arctan(oyy * np.sign(-oxy) / (oxx + 1e-5)), np.pi)


def thin(b):
    from skimage.morphology import thin as sk_thin
    return sk_thin(b)


def match_count(pred, gt, dist):
    """Pixels of pred and of gt that a maximum one-to-one matching within
    dist pairs up: (matched pred mask, matched gt count)."""
    py, px = np.nonzero(pred)
    gy, gx = np.nonzero(gt)
    mp = np.zeros(pred.shape, bool)
    if len(py) == 0 or len(gy) == 0:
        return mp, 0
    tp = cKDTree(np.stack([py, px], 1))
    tg = cKDTree(np.stack([gy, gx], 1))
    pairs = tp.query_ball_tree(tg, dist)
    rows = np.repeat(np.arange(len(pairs)), [len(p) for p in pairs])
    cols = np.concatenate([np.asarray(p, np.int64) for p in pairs]) if rows.size else np.zeros(0, np.int64)
    if rows.size == 0:
        return mp, 0
    # Maximum matching as a unit-capacity flow (Dinic): source -> detected
    # pixels -> boundary pixels -> sink.
    npd, ngt = len(py), len(gy)
    src, snk = npd + ngt, npd + ngt + 1
    u = np.concatenate([np.full(npd, src), rows, npd + np.arange(ngt)])
    v = np.concatenate([np.arange(npd), npd + cols, np.full(ngt, snk)])
    g = csr_matrix((np.ones(u.size, np.int32), (u, v)), shape=(npd + ngt + 2,) * 2)
    flow = maximum_flow(g, src, snk, method="dinic").flow
    hit = np.asarray(flow[src, :npd].todense()).ravel() > 0
    mp[py[hit], px[hit]] = True
    return mp, int(hit.sum())


def eval_image(binaries, gts):
    """binaries: list over thresholds of thinned binary maps; gts: list of
    boundary maps. Returns array (T, 4): cntP, sumP, cntR, sumR."""
    h, w = gts[0].shape
    dist = MAX_DIST * np.hypot(h, w)
    out = np.zeros((len(binaries), 4), np.int64)
    sum_r = sum(int(g.sum()) for g in gts)
    for t, b in enumerate(binaries):
        any_m = np.zeros(b.shape, bool)
        cnt_r = 0
        for g in gts:
            mp, mg = match_count(b, g, dist)
            any_m |= mp
            cnt_r += mg
        out[t] = (int(any_m.sum()), int(b.sum()), cnt_r, sum_r)
    return out


def binaries_for(method, name, image_path, maps_dir, thresholds):
    if method == "canny":
        from skimage.feature import canny
        g = np.asarray(Image.open(image_path).convert("L")).astype(np.float64) / 255.0
        mag = np.hypot(ndi.sobel(ndi.gaussian_filter(g, 2.0), 0), ndi.sobel(ndi.gaussian_filter(g, 2.0), 1))
        top = np.percentile(mag, 99.5) + 1e-9
        return [canny(g, sigma=2.0, low_threshold=0.4 * t * top, high_threshold=t * top)
                for t in thresholds]
    if method == "sobel":
        g = np.asarray(Image.open(image_path).convert("L")).astype(np.float64) / 255.0
        g = ndi.gaussian_filter(g, 1.0)
        gy, gx = ndi.sobel(g, 0), ndi.sobel(g, 1)
        mag = np.hypot(gx, gy)
        mag /= mag.max() + 1e-9
        e = nms(mag, np.arctan2(gy, gx))
    else:
        e = read_map(os.path.join(maps_dir, name + ".pgm"))
        e = nms(e, edge_orientation(e))
    return [thin(e >= t) if t > 0 else thin(e > 0) for t in thresholds]


def load_gts(kind, item):
    if kind == "bsds":
        files = sorted(glob.glob(item["gt_glob"]))
        return [np.asarray(Image.open(f)) > 0 for f in files]
    lab = np.asarray(Image.open(item["seg"])).astype(np.int64)
    b = np.zeros(lab.shape, bool)
    # Boundary pixels: those whose right or lower neighbour has another label.
    b[:, :-1] |= lab[:, :-1] != lab[:, 1:]
    b[:-1, :] |= lab[:-1, :] != lab[1:, :]
    return [b]


def calibration(item, kind, maps_dir):
    """Sums of the raw map (8-bit units when the map is 8-bit) on boundary
    pixels (within 1 px of an annotated boundary) and on interiors (6 px or
    more from every annotated boundary)."""
    raw = np.asarray(Image.open(os.path.join(maps_dir, item["name"] + ".pgm"))).astype(np.float64)
    gts = load_gts(kind, item)
    anyb = np.zeros(raw.shape, bool)
    for g in gts:
        anyb |= g
    d = ndi.distance_transform_edt(~anyb)
    on, far = d <= 1.0, d >= 6.0
    return raw[on].sum(), on.sum(), raw[far].sum(), far.sum()


def _cal_job(args):
    return calibration(*args)


def _job(args):
    method, item, kind, maps_dir, thresholds = args
    bins = binaries_for(method, item["name"], item["image"], maps_dir, thresholds)
    return eval_image(bins, load_gts(kind, item))


def summarise(counts):
    """counts: (N images, T, 4). Returns ODS (F, P, R, threshold index), OIS F."""
    def f(cp, sp, cr, sr):
        p = cp / np.maximum(sp, 1)
        r = cr / np.maximum(sr, 1)
        return 2 * p * r / np.maximum(p + r, 1e-12), p, r
    tot = counts.sum(axis=0)
    F, P, R = f(*[tot[:, k].astype(np.float64) for k in range(4)])
    i = int(np.argmax(F))
    per = []
    for c in counts:
        Fi, _, _ = f(*[c[:, k].astype(np.float64) for k in range(4)])
        per.append(c[int(np.argmax(Fi))])
    per = np.sum(per, axis=0).astype(np.float64)
    Fo, _, _ = f(*per)
    return F[i], P[i], R[i], i, float(Fo)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bsds", help="folder with NAME.jpg and NAME_bnd{k}.png")
    ap.add_argument("--scenes", help="scenes.txt of make_scenes.py")
    ap.add_argument("--maps", action="append", default=[], help="folder of NAME.pgm edge maps")
    ap.add_argument("--sobel", action="store_true")
    ap.add_argument("--canny", action="store_true")
    ap.add_argument("--thresholds", type=int, default=30)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--calibration", action="store_true",
                    help="also print the mean map value on boundaries and on interiors")
    ap.add_argument("--jobs", type=int, default=6)
    a = ap.parse_args(argv)
    items, kind = [], None
    if a.bsds:
        kind = "bsds"
        for img in sorted(glob.glob(os.path.join(a.bsds, "*.jpg"))):
            name = os.path.splitext(os.path.basename(img))[0]
            items.append(dict(name=name, image=img,
                              gt_glob=os.path.join(a.bsds, name + "_bnd*.png")))
    elif a.scenes:
        kind = "scenes"
        d = os.path.dirname(os.path.abspath(a.scenes))
        for line in open(a.scenes):
            parts = line.split()
            if len(parts) >= 2:
                items.append(dict(name=os.path.splitext(parts[0])[0],
                                  image=os.path.join(d, parts[0]), seg=os.path.join(d, parts[1])))
    else:
        ap.error("give --bsds or --scenes")
    if a.limit:
        items = items[:a.limit]
    methods = [("forest:" + m, m) for m in a.maps]
    if a.sobel:
        methods.append(("sobel", None))
    if a.canny:
        methods.append(("canny", None))
    if not methods:
        ap.error("give at least one of --maps, --sobel, --canny")
    import multiprocessing as mp
    for label, maps_dir in methods:
        method = "maps" if maps_dir else label
        if method == "canny":
            thresholds = np.linspace(0.04, 1.0, a.thresholds)
        elif method == "sobel":
            thresholds = np.linspace(0.01, 0.6, a.thresholds)
        else:
            # Uniform levels up to the strongest responses of the whole set
            # (the maps' scale differs between the 8-bit detector output and
            # the trainer's 16-bit vote maps).
            top = max(np.percentile(read_map(os.path.join(maps_dir, it["name"] + ".pgm")), 99.9)
                      for it in items)
            thresholds = np.linspace(1.0, a.thresholds, a.thresholds) / (a.thresholds + 1) * top
        jobs = [(method, it, kind, maps_dir, thresholds) for it in items]
        with mp.Pool(a.jobs) as pool:
            counts = np.array(pool.map(_job, jobs, chunksize=1))
        F, P, R, i, Fo = summarise(counts)
        if method == "maps" and a.calibration:
            with mp.Pool(a.jobs) as pool:
                cal = np.array(pool.map(_cal_job, [(it, kind, maps_dir) for it in items]))
            print("%s mean map value: %.1f on boundaries, %.1f on interiors (>= 6 px away)" %
                  (label, cal[:, 0].sum() / cal[:, 1].sum(), cal[:, 2].sum() / cal[:, 3].sum()))
        print("%s ODS %.3f (P %.3f R %.3f at %.3f) OIS %.3f over %d images" %
              (label, F, P, R, thresholds[i], Fo, len(items)))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
