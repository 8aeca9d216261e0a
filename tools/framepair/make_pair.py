#!/usr/bin/python3
"""Make a two-frame focus pair of one scene with known truth.

The pair imitates what a phone camera hands to the refocus library: a
foreground frame (subject sharp, background blurred by the lens) and a
background frame (focused behind the subject: background sharp, subject
blurred), taken a moment apart, so the background frame is slightly rescaled
by focus breathing and shifted by hand movement.  Both frames carry sensor
noise and are written as JPEG or as raw NV21 / YUY2 planes.  The true subject
mask and a JSON file with every parameter are written beside them.

The scene is either an all-in-focus photo plus a subject mask (--photo,
--mask) or a layered scene built from the photos and textures that ship with
scikit-image (--background, --subject, or one of the --preset scenes).

Run with --help for the options; README.md beside this file explains the
rendering model and the file layouts.
"""

import argparse
import copy
import importlib.util
import json
import math
import os
import sys

try:
    import numpy as np
    import scipy.fft
    import scipy.ndimage
    import scipy.sparse
    from PIL import Image
except ImportError as _exc:  # pragma: no cover - depends on the interpreter
    sys.stderr.write("make_pair.py: error: %s; run it with /usr/bin/python3 and Debian's "
                     "python3-numpy python3-scipy python3-pil python3-skimage\n" % _exc)
    sys.exit(2)

GENERATOR_VERSION = 1
REFERENCE_LONG_SIDE = 2048      # preset radii and softness are given at this size
WORKERS = max(1, os.cpu_count() or 1)


class PairError(Exception):
    """Bad input: reported on stderr, exit code 2."""


# --------------------------------------------------------------------------
# Built-in images (all from scikit-image's bundled data; licences from the
# docstrings of skimage/data/_fetchers.py)
# --------------------------------------------------------------------------

BUILTIN_IMAGES = {
    "astronaut": dict(file="astronaut.png", kind="photo",
                      source="scikit-image data 'astronaut': Eileen Collins, NASA Great Images database",
                      licence="public domain (NASA, no known copyright restrictions)"),
    "coffee": dict(file="coffee.png", kind="photo",
                   source="scikit-image data 'coffee': cup of espresso, photo by Rachel Michetti",
                   licence="CC0"),
    "chelsea": dict(file="chelsea.png", kind="photo",
                    source="scikit-image data 'chelsea': the cat Chelsea, photo by Stefan van der Walt",
                    licence="CC0"),
    "rocket": dict(file="rocket.jpg", kind="photo",
                   source="scikit-image data 'rocket': Falcon 9 on the launch pad, SpaceX",
                   licence="public domain (released by SpaceX)"),
    "grass": dict(file="grass.png", kind="texture",
                  source="scikit-image data 'grass': Grass-01 by linolafett (DeviantArt)",
                  licence="CC0"),
    "gravel": dict(file="gravel.png", kind="texture",
                   source="scikit-image data 'gravel': Gravel04, CC0Textures",
                   licence="CC0"),
    "horse": dict(file="horse.png", kind="silhouette",
                  source="scikit-image data 'horse': horse silhouette by Andreas Preuss (openclipart)",
                  licence="CC0"),
}

# Gradient maps that colour the grey textures (sRGB 0..255, dark -> light).
TINTS = {
    "grass": [[16, 36, 12], [56, 100, 32], [128, 166, 70], [196, 216, 136]],
    "gravel": [[40, 34, 30], [112, 100, 88], [176, 164, 146], [232, 224, 208]],
    "brick": [[58, 22, 16], [140, 58, 38], [178, 88, 60], [224, 210, 186]],
    "stone": [[34, 32, 30], [96, 92, 86], [160, 154, 142], [222, 216, 200]],
    "bronze": [[30, 18, 8], [104, 66, 30], [172, 120, 62], [236, 200, 140]],
}


def _skimage_data_dir():
    spec = importlib.util.find_spec("skimage")
    if spec is None or not spec.submodule_search_locations:
        raise PairError("scikit-image is not installed (Debian package python3-skimage)")
    return os.path.join(list(spec.submodule_search_locations)[0], "data")


def load_image(name_or_path):
    """Return (uint8 array, description dict).  RGB for photos, grey for textures."""
    if name_or_path in BUILTIN_IMAGES:
        info = dict(BUILTIN_IMAGES[name_or_path])
        path = os.path.join(_skimage_data_dir(), info["file"])
        info["name"] = name_or_path
    else:
        path = name_or_path
        info = dict(kind="photo", source=os.path.abspath(path), licence="given by the user",
                    name=os.path.basename(path))
    if not os.path.isfile(path):
        raise PairError("image not found: %s" % path)
    try:
        im = Image.open(path)
        im.load()
    except Exception as exc:  # PIL raises many kinds of errors on bad files
        raise PairError("cannot read image %s: %s" % (path, exc))
    if info["kind"] == "texture":
        arr = np.asarray(im.convert("L"))
    elif info["kind"] == "silhouette":
        arr = np.asarray(im.convert("L"))
    else:
        arr = np.asarray(im.convert("RGB"))
    return arr, info


# --------------------------------------------------------------------------
# Colour helpers
# --------------------------------------------------------------------------

def srgb_to_linear(v):
    v = np.asarray(v, dtype=np.float32)
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4).astype(np.float32)


def linear_to_srgb(v):
    v = np.clip(v, 0.0, 1.0).astype(np.float32)
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * np.power(v, 1.0 / 2.4) - 0.055).astype(np.float32)


def apply_tint(gray01, tint):
    """Gradient map: grey 0..1 -> sRGB 0..1 through the tint's colour stops."""
    stops = np.asarray(tint, dtype=np.float32) / 255.0
    pos = np.linspace(0.0, 1.0, len(stops))
    out = np.empty(gray01.shape + (3,), np.float32)
    for c in range(3):
        out[..., c] = np.interp(gray01, pos, stops[:, c])
    return out


def normalise_gray(g):
    g = g.astype(np.float32)
    lo, hi = np.percentile(g, [1.0, 99.0])
    return np.clip((g - lo) / max(hi - lo, 1.0), 0.0, 1.0)


# --------------------------------------------------------------------------
# Resampling (separable, as sparse matrices: scale + translation only)
# --------------------------------------------------------------------------

def _kernel(kind, x):
    ax = np.abs(x)
    if kind == "cubic":      # Keys, a = -0.5: interpolating, no overshoot to speak of
        return np.where(ax <= 1.0, (1.5 * ax - 2.5) * ax * ax + 1.0,
                        np.where(ax < 2.0, ((-0.5 * ax + 2.5) * ax - 4.0) * ax + 2.0, 0.0))
    if kind == "lanczos3":
        return np.where(ax < 3.0, np.sinc(x) * np.sinc(x / 3.0), 0.0)
    if kind == "linear":
        return np.maximum(0.0, 1.0 - ax)
    raise ValueError(kind)


_SUPPORT = {"cubic": 2.0, "lanczos3": 3.0, "linear": 1.0}


def resample_matrix(n_out, n_in, step, offset, kind):
    """Sparse (n_out x n_in) matrix: output i samples input coordinate i*step + offset.

    Pixel centres sit at integer coordinates.  For step > 1 the kernel is
    widened (antialiasing).  Samples outside the input are clamped to the edge.
    """
    widen = max(1.0, step)
    support = _SUPPORT[kind] * widen
    x = np.arange(n_out, dtype=np.float64) * step + offset
    left = np.floor(x - support) + 1
    taps = int(math.ceil(2 * support)) + 1
    idx = left[:, None] + np.arange(taps)[None, :]
    w = _kernel(kind, (idx - x[:, None]) / widen)
    s = w.sum(axis=1, keepdims=True)
    s[s == 0] = 1.0
    w = w / s
    idx = np.clip(idx, 0, n_in - 1).astype(np.int64)
    rows = np.repeat(np.arange(n_out), taps)
    m = scipy.sparse.csr_matrix((w.ravel().astype(np.float32), (rows, idx.ravel())),
                                shape=(n_out, n_in))
    m.sum_duplicates()
    return m


def resample(img, out_h, out_w, sy, oy, sx, ox, kind="cubic"):
    """out[i, j] = img sampled at (y = i*sy + oy, x = j*sx + ox)."""
    squeeze = img.ndim == 2
    if squeeze:
        img = img[:, :, None]
    h, w, c = img.shape
    img = np.ascontiguousarray(img, dtype=np.float32)
    ry = resample_matrix(out_h, h, sy, oy, kind)
    rx = resample_matrix(out_w, w, sx, ox, kind)
    t = ry @ img.reshape(h, w * c)
    t = np.ascontiguousarray(t.reshape(out_h, w, c).transpose(1, 0, 2)).reshape(w, out_h * c)
    t = rx @ t
    out = np.ascontiguousarray(t.reshape(out_w, out_h, c).transpose(1, 0, 2), dtype=np.float32)
    return out[:, :, 0] if squeeze else out


def cover_resize(img, out_h, out_w, kind="lanczos3"):
    """Scale to cover out_h x out_w and crop the centre (aspect kept)."""
    h, w = img.shape[:2]
    k = max(out_w / w, out_h / h)
    step = 1.0 / k
    ox = (w - out_w * step) / 2.0 + step / 2.0 - 0.5
    oy = (h - out_h * step) / 2.0 + step / 2.0 - 0.5
    return resample(img, out_h, out_w, step, oy, step, ox, kind)


# --------------------------------------------------------------------------
# Lens blur
# --------------------------------------------------------------------------

def disc_kernel(radius):
    """Normalised disc of the given radius (pixels), area-sampled 8 x 8 per pixel."""
    n = int(math.ceil(radius))
    sub = (np.arange(8, dtype=np.float64) + 0.5) / 8.0 - 0.5
    ax = np.arange(-n, n + 1, dtype=np.float64)
    xs = (ax[:, None] + sub[None, :]).ravel()
    inside = (xs[:, None] ** 2 + xs[None, :] ** 2) <= radius * radius
    k = inside.reshape(2 * n + 1, 8, 2 * n + 1, 8).mean(axis=(1, 3))
    return (k / k.sum()).astype(np.float32)


def disc_blur(img, radius):
    """Disc (lens) blur of an (H, W) or (H, W, C) float image by FFT; mirrored borders."""
    if radius < 0.5:
        return img.astype(np.float32, copy=True)
    squeeze = img.ndim == 2
    planes = img[None] if squeeze else np.moveaxis(img, 2, 0)
    c, h, w = planes.shape
    k = disc_kernel(radius)
    n = k.shape[0] // 2
    pad = n + 1
    fh = scipy.fft.next_fast_len(h + 2 * pad, real=True)
    fw = scipy.fft.next_fast_len(w + 2 * pad, real=True)
    kk = np.zeros((fh, fw), np.float32)
    kk[:2 * n + 1, :2 * n + 1] = k
    kk = np.roll(kk, (-n, -n), axis=(0, 1))
    kf = scipy.fft.rfft2(kk, workers=WORKERS)
    out = np.empty((c, h, w), np.float32)
    for i in range(c):
        p = np.pad(planes[i].astype(np.float32), ((pad, fh - h - pad), (pad, fw - w - pad)),
                   mode="symmetric")
        f = scipy.fft.rfft2(p, workers=WORKERS)
        f *= kf
        out[i] = scipy.fft.irfft2(f, s=(fh, fw), workers=WORKERS)[pad:pad + h, pad:pad + w]
    return out[0] if squeeze else np.moveaxis(out, 0, 2)


# --------------------------------------------------------------------------
# Scene description: presets and defaults
# --------------------------------------------------------------------------

BACKGROUNDS = {
    # textures: scale = output pixels per texture pixel at the reference size
    "grass": dict(source="grass", tint="grass", scale=1.6, rotate=0, variation=0.22),
    "gravel": dict(source="gravel", tint="gravel", scale=1.5, rotate=0, variation=0.18),
    "brick": dict(source="gravel", procedural="brick", variation=0.12),
    # photos: scaled to cover the frame; zoom >= 1 crops around centre
    "rocket": dict(source="rocket", zoom=1.45, centre=[0.5, 0.66], highlight_boost=6.0),
    "astronaut": dict(source="astronaut", zoom=1.0, centre=[0.5, 0.5]),
    "coffee": dict(source="coffee", zoom=1.0, centre=[0.5, 0.5]),
    "chelsea": dict(source="chelsea", zoom=1.0, centre=[0.5, 0.5]),
}

SUBJECTS = {
    # Shapes are in the source image's pixel coordinates; box is the region
    # that is placed (its height maps to subject_height of the frame).
    "coffee": dict(
        source="coffee", box=[66, 12, 492, 392],
        shapes=[dict(type="superellipse", c=[281, 226], r=[204, 161], n=2.15, angle=-3),
                dict(type="ellipse", c=[289, 113], r=[118, 93], angle=-4),
                dict(type="ellipse", c=[404, 112], r=[11, 48], angle=8)]),
    "astronaut": dict(
        source="astronaut", box=[14, 12, 372, 512], anchor="bottom",
        shapes=[dict(type="ellipse", c=[228, 74], r=[75, 56], angle=-5),           # hair
                dict(type="ellipse", c=[224, 125], r=[46, 57], angle=0),           # face
                dict(type="superellipse", c=[221, 170], r=[36, 30], n=3.0, angle=0),  # neck
                dict(type="ellipse", c=[208, 219], r=[100, 61], angle=16),         # collar ring
                dict(type="superellipse", c=[188, 470], r=[170, 255], n=2.6, angle=0)],  # body
        face=[180, 78, 268, 182]),
    "chelsea": dict(
        source="chelsea", box=[30, 20, 372, 300],
        shapes=[dict(type="blob", c=[202, 162], r=[168, 136], amp=0.05, lobes=5)]),
    "horse-statue": dict(
        source="horse", fill=dict(texture="gravel", tint="stone", scale=0.3, contrast=0.6, shade=True),
        box=[8, 8, 392, 320],
        shapes=[dict(type="silhouette", source="horse")]),
}

# Radii and softness below are pixels at REFERENCE_LONG_SIDE; they scale with
# the output size so a preset frames and blurs the same at every size.
PRESETS = {
    "large-strong": dict(
        description="Large cup and saucer in front of a lawn; strong defocus in both frames.",
        size=[2048, 1536], background="grass", subject="coffee",
        subject_centre=[0.5, 0.53], subject_height=0.82,
        background_blur=16.0, subject_blur=16.0, breathing=0.7, shift=[1.5, -1.0],
        noise=1.5, seed=11),
    "small-subject": dict(
        description="Small stone horse in front of a brick wall: thin legs, little subject area.",
        size=[2048, 1536], background="brick", subject="horse-statue",
        subject_centre=[0.6, 0.58], subject_height=0.30,
        background_blur=12.0, subject_blur=12.0, breathing=0.5, shift=[-1.0, 1.0],
        noise=1.5, seed=12),
    "weak-defocus": dict(
        description="Cup over gravel with weak defocus (small radii): the hard case for depth from focus.",
        size=[2048, 1536], background="gravel", subject="coffee",
        subject_centre=[0.45, 0.5], subject_height=0.6,
        background_blur=4.0, subject_blur=4.0, breathing=0.6, shift=[1.0, 1.0],
        noise=1.5, seed=13),
    "portrait": dict(
        description="Portrait orientation: person (head and shoulders) in front of a brick wall.",
        size=[1536, 2048], background="brick", subject="astronaut",
        subject_centre=[0.5, 0.6], subject_height=0.72,
        background_blur=13.0, subject_blur=14.0, breathing=0.8, shift=[1.0, -2.0],
        noise=1.5, seed=14),
    "textured-subject": dict(
        description="Cat's head (fine fur texture) in front of gravel.",
        size=[2048, 1536], background="gravel", subject="chelsea",
        subject_centre=[0.46, 0.5], subject_height=0.62,
        background_blur=11.0, subject_blur=10.0, breathing=0.6, shift=[2.0, 1.0],
        noise=1.5, seed=15),
    "busy-background": dict(
        description="Person in front of a launch pad at night: lights and towers give many bright edges and highlights.",
        size=[2048, 1536], background="rocket", subject="astronaut",
        subject_centre=[0.3, 0.6], subject_height=0.66,
        background_blur=18.0, subject_blur=12.0, breathing=0.9, shift=[-2.0, -1.0],
        noise=2.0, seed=16),
    "low-breathing": dict(
        description="Like large-strong but with 0.3 % breathing: a scale change too small for the engine "
                    "(it reports 5, nothing to refocus).",
        size=[2048, 1536], background="grass", subject="coffee",
        subject_centre=[0.5, 0.53], subject_height=0.82,
        background_blur=16.0, subject_blur=16.0, breathing=0.3, shift=[1.0, 0.0],
        noise=1.5, seed=17),
}

DEFAULTS = dict(
    size=[2048, 1536], background="grass", subject="coffee",
    subject_centre=[0.5, 0.5], subject_height=0.6,
    background_blur=12.0, subject_blur=12.0, breathing=0.6, breathing_dir="out",
    shift=[1.0, 1.0], noise=1.5, seed=1, edge_softness=1.5, quality=92,
    formats=["jpeg"], highlights=0, exposure=1.0, subject_shape=None)


# --------------------------------------------------------------------------
# Scene construction
# --------------------------------------------------------------------------

def smooth_field(rng, h, w, cells, channels):
    """Smooth random field in about -1..1 (low-frequency colour/brightness variation)."""
    gh = max(2, int(round(cells * h / max(h, w))) + 2)
    gw = max(2, int(round(cells * w / max(h, w))) + 2)
    g = rng.standard_normal((gh, gw, channels)).astype(np.float32)
    return resample(g, h, w, (gh - 1.0) / max(h - 1, 1), 0.0, (gw - 1.0) / max(w - 1, 1), 0.0, "cubic")


def synth_texture(tile, out_h, out_w, rng, cell=128, rotate=True):
    """Grey texture of any size from random patches of one tile.

    Overlapping patches (random position, flip and quarter turn) are blended
    with sin^2 windows; dividing the deviations by the root of the summed
    squared weights keeps the texture's contrast where patches overlap, so no
    seams, no visible repetition and no mirror symmetry.
    """
    th, tw = tile.shape
    cell = int(min(cell, th // 2 - 1, tw // 2 - 1))
    mean = float(tile.mean())
    n_y = out_h // cell + 2
    n_x = out_w // cell + 2
    acc = np.zeros((n_y * cell + cell, n_x * cell + cell), np.float32)
    wsq = np.zeros_like(acc)
    win1 = np.sin(np.pi * (np.arange(2 * cell) + 0.5) / (2 * cell)) ** 2
    win = (win1[:, None] * win1[None, :]).astype(np.float32)
    for i in range(n_y):
        for j in range(n_x):
            y = int(rng.integers(0, th - 2 * cell + 1))
            x = int(rng.integers(0, tw - 2 * cell + 1))
            p = tile[y:y + 2 * cell, x:x + 2 * cell]
            if rotate:
                p = np.rot90(p, int(rng.integers(0, 4)))
                if rng.integers(0, 2):
                    p = p[:, ::-1]
            acc[i * cell:i * cell + 2 * cell, j * cell:j * cell + 2 * cell] += win * (p - mean)
            wsq[i * cell:i * cell + 2 * cell, j * cell:j * cell + 2 * cell] += win * win
    out = mean + acc / np.sqrt(np.maximum(wsq, 1e-6))
    o = cell // 2
    return np.clip(out[o:o + out_h, o:o + out_w], 0.0, 1.0)


def brick_wall(ch, cw, ref_scale, rng, grain_tile):
    """Procedural brick wall in running bond (sRGB 0..1), with gravel grain."""
    course = 58.0 * ref_scale             # brick height + mortar
    length = 3.0 * course                 # brick length + mortar
    mortar = 7.0 * ref_scale
    oy, ox = rng.uniform(0, course), rng.uniform(0, length)
    n_rows = int((ch + oy) / course) + 2
    n_cols = int((cw + ox) / length) + 3
    jitter = rng.uniform(-0.08, 0.08, n_rows) * length
    base = np.asarray(TINTS["brick"][1:3], np.float32) / 255.0
    t = rng.uniform(0, 1, (n_rows, n_cols))
    cols = base[0][None, None, :] * (1 - t[..., None]) + base[1][None, None, :] * t[..., None]
    cols *= rng.uniform(0.72, 1.12, (n_rows, n_cols))[..., None]
    burnt = rng.uniform(0, 1, (n_rows, n_cols)) < 0.12
    cols[burnt] *= np.array([0.55, 0.5, 0.5], np.float32)
    yy = np.arange(ch, dtype=np.float32)[:, None] + oy
    xx = np.arange(cw, dtype=np.float32)[None, :] + ox
    row = np.floor(yy / course).astype(np.int64)
    v = yy - row * course
    xoff = (row % 2) * (length / 2.0) + jitter[row]
    xs = xx - xoff
    col = np.floor(xs / length).astype(np.int64) + 1
    u = xs - (col - 1) * length
    edge = np.minimum(np.minimum(u - mortar, length - u), np.minimum(v - mortar, course - v))
    rowb = np.broadcast_to(row, (ch, cw))
    colour = cols[np.clip(rowb, 0, n_rows - 1), np.clip(col, 0, n_cols - 1)]
    # Fine grain (small gravel: sand-like) and coarser blotches on the faces.
    gs = 0.45 * ref_scale
    g = synth_texture(grain_tile, int(ch / gs) + 4, int(cw / gs) + 4, rng, rotate=True)
    g = resample(g, ch, cw, 1.0 / gs, 0.0, 1.0 / gs, 0.0, "lanczos3")
    grain = (g - 0.5)[..., None]
    gb = 3.0 * ref_scale
    b = synth_texture(grain_tile, int(ch / gb) + 4, int(cw / gb) + 4, rng, rotate=True)
    blot = (resample(b, ch, cw, 1.0 / gb, 0.0, 1.0 / gb, 0.0, "cubic") - 0.5)[..., None]
    # Rough, chipped brick edges.
    edge = edge + 2.2 * ref_scale * (blot[..., 0] * 1.5 + grain[..., 0])
    bevel = np.clip(edge / (3.0 * ref_scale), 0.0, 1.0)[..., None]
    brick = colour * (1.0 + 0.32 * grain + 0.30 * blot) * (0.70 + 0.30 * bevel)
    mort_col = np.asarray([168, 158, 142], np.float32) / 255.0
    # Mortar sits back from the face: shadowed under the course above it.
    shadow = np.clip(v / (mortar + 1e-3), 0.0, 1.0)[..., None]
    mort = mort_col * (1.0 + 0.45 * grain + 0.2 * blot) * (0.50 + 0.40 * shadow)
    inside = np.clip(edge / max(0.7 * ref_scale, 0.5) + 0.5, 0.0, 1.0)[..., None]
    return np.clip(inside * brick + (1.0 - inside) * mort, 0.0, 1.0)


def build_background(bg, ch, cw, ref_scale, rng_var, rng_glint):
    """Linear-light RGB background covering the whole canvas."""
    img, info = load_image(bg["source"])
    if bg.get("procedural") == "brick":
        srgb = brick_wall(ch, cw, ref_scale, rng_var, normalise_gray(img))
        info = dict(info, note="procedural brick wall; surface grain from this texture")
    elif info["kind"] == "texture":
        g = normalise_gray(img)
        scale = bg.get("scale", 1.5) * ref_scale
        need_h = int(math.ceil(ch / scale)) + 8
        need_w = int(math.ceil(cw / scale)) + 8
        tex = synth_texture(g, need_h, need_w, rng_var, rotate=True)
        gray = resample(tex, ch, cw, 1.0 / scale, 2.0, 1.0 / scale, 2.0, "lanczos3")
        srgb = apply_tint(np.clip(gray, 0.0, 1.0), TINTS[bg.get("tint", "gravel")])
    else:
        src = img.astype(np.float32) / 255.0
        h, w = src.shape[:2]
        k = max(cw / w, ch / h) * bg.get("zoom", 1.0)
        step = 1.0 / k
        cx, cy = bg.get("centre", [0.5, 0.5])
        ox = cx * w - cw * step / 2.0 + step / 2.0 - 0.5
        oy = cy * h - ch * step / 2.0 + step / 2.0 - 0.5
        ox = min(max(ox, -0.5 + step / 2.0), w - cw * step - 0.5 + step / 2.0)
        oy = min(max(oy, -0.5 + step / 2.0), h - ch * step - 0.5 + step / 2.0)
        srgb = np.clip(resample(src, ch, cw, step, oy, step, ox, "lanczos3"), 0.0, 1.0)
    lin = srgb_to_linear(srgb)
    var = bg.get("variation", 0.0)
    if var > 0:
        f = smooth_field(rng_var, ch, cw, 5, 3)
        lum = 1.0 + var * f[..., :1]
        hue = 1.0 + 0.15 * var * (f - f.mean(axis=2, keepdims=True))
        lin *= np.clip(lum * hue, 0.3, 2.0)
    boost = bg.get("highlight_boost", 0.0)
    if boost > 0:
        # Clipped highlights of an 8-bit photo stand for much brighter light:
        # give them back their energy so they form bright discs when defocused.
        m = lin.max(axis=2, keepdims=True)
        t = np.clip((m - 0.75) / 0.25, 0.0, 1.0)
        lin *= 1.0 + boost * t * t
    n_glints = int(bg.get("highlights", 0))
    if n_glints > 0:
        add_glints(lin, rng_glint, n_glints, ref_scale)
    return lin, info


def add_glints(lin, rng, count, ref_scale):
    """Small specular glints (very bright points) that turn into bokeh discs."""
    h, w = lin.shape[:2]
    count = int(round(count * (h * w) / (REFERENCE_LONG_SIDE * REFERENCE_LONG_SIDE * 0.75)))
    ys = rng.uniform(0, h, count)
    xs = rng.uniform(0, w, count)
    rad = rng.uniform(0.8, 2.2, count) * ref_scale
    amp = rng.uniform(6.0, 40.0, count)
    warm = rng.uniform(0.0, 1.0, count)
    for y, x, r, a, t in zip(ys, xs, rad, amp, warm):
        n = int(math.ceil(2 * r)) + 1
        y0, y1 = max(0, int(y) - n), min(h, int(y) + n + 1)
        x0, x1 = max(0, int(x) - n), min(w, int(x) + n + 1)
        if y0 >= y1 or x0 >= x1:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1]
        g = np.exp(-((yy - y) ** 2 + (xx - x) ** 2) / (2 * (r * 0.6) ** 2)).astype(np.float32)
        col = np.array([1.0, 0.9 - 0.1 * t, 0.75 - 0.25 * t], np.float32) * a
        lin[y0:y1, x0:x1] += g[..., None] * col


def _shape_distance(shape, u, v, silhouettes):
    """Signed distance (source pixels, negative inside) of one shape at (u, v)."""
    t = shape.get("type")
    if t == "silhouette":
        sd, _ = silhouettes[shape["source"]]
        return scipy.ndimage.map_coordinates(sd, [v.ravel(), u.ravel()], order=1,
                                             mode="nearest").reshape(u.shape).astype(np.float32)
    cx, cy = shape["c"]
    rx, ry = shape["r"]
    a = math.radians(shape.get("angle", 0.0))
    du, dv = u - cx, v - cy
    qx = du * math.cos(a) + dv * math.sin(a)
    qy = -du * math.sin(a) + dv * math.cos(a)
    eps = 1e-6
    if t == "ellipse":
        rho = np.sqrt((qx / rx) ** 2 + (qy / ry) ** 2)
        grad = np.sqrt((qx / (rx * rx)) ** 2 + (qy / (ry * ry)) ** 2) / np.maximum(rho, eps)
        return ((rho - 1.0) / np.maximum(grad, eps)).astype(np.float32)
    if t == "superellipse":
        n = float(shape.get("n", 4.0))
        ax_ = np.abs(qx) / rx
        ay_ = np.abs(qy) / ry
        s = ax_ ** n + ay_ ** n
        rho = s ** (1.0 / n)
        common = np.maximum(s, eps) ** (1.0 / n - 1.0)
        gx = common * ax_ ** (n - 1.0) / rx
        gy = common * ay_ ** (n - 1.0) / ry
        grad = np.sqrt(gx * gx + gy * gy)
        return ((rho - 1.0) / np.maximum(grad, eps)).astype(np.float32)
    if t == "blob":
        # Ellipse whose radius wobbles with a few smooth lobes (phases from the shape's seed).
        lobes = int(shape.get("lobes", 4))
        amp = float(shape.get("amp", 0.08))
        prng = np.random.default_rng(int(shape.get("seed", 7)))
        phases = prng.uniform(0, 2 * math.pi, lobes)
        weights = prng.uniform(0.5, 1.0, lobes)
        ex, ey = qx / rx, qy / ry
        theta = np.arctan2(ey, ex)
        wob = np.ones_like(theta)
        for k in range(lobes):
            wob += amp * weights[k] * np.cos((k + 2) * theta + phases[k]) / (1 + 0.5 * k)
        rho = np.sqrt(ex * ex + ey * ey) / wob
        grad = np.sqrt((qx / (rx * rx)) ** 2 + (qy / (ry * ry)) ** 2) / np.maximum(rho * wob * wob, eps)
        return ((rho - 1.0) / np.maximum(grad, eps)).astype(np.float32)
    raise PairError("unknown subject shape type: %r" % t)


def load_silhouette(name):
    """Signed distance field (source pixels, negative inside) of a dark-on-light silhouette."""
    img, info = load_image(name)
    g = scipy.ndimage.gaussian_filter(img.astype(np.float32) / 255.0, 1.0)
    inside = g < 0.5
    d_out = scipy.ndimage.distance_transform_edt(~inside)
    d_in = scipy.ndimage.distance_transform_edt(inside)
    sd = np.where(inside, -(d_in - 0.5), d_out - 0.5).astype(np.float32)
    # Near the outline the pixel-grid distance is a staircase: use the
    # first-order distance to the 0.5 level of the smoothed image there.
    gy, gx = np.gradient(g)
    lin = (g - 0.5) / np.maximum(np.hypot(gx, gy), 1e-3)
    near = np.abs(sd) < 2.0
    sd[near] = np.clip(lin[near], -2.0, 2.0)
    return sd, info


def default_shapes_for(kind, w, h, seed):
    """Generated mask shape for a user photo used as subject: inscribed in the image."""
    c = [w / 2.0 - 0.5, h / 2.0 - 0.5]
    r = [w * 0.46, h * 0.46]
    if kind == "ellipse":
        return [dict(type="ellipse", c=c, r=r, angle=0)]
    if kind == "superellipse":
        return [dict(type="superellipse", c=c, r=r, n=4.0, angle=0)]
    if kind == "blob":
        return [dict(type="blob", c=c, r=[w * 0.42, h * 0.42], amp=0.10, lobes=4, seed=seed)]
    raise PairError("unknown --subject-shape %r (ellipse, superellipse, blob)" % kind)


def build_subject(subj, cw, ch, margin, out_w, out_h, scene):
    """Place the subject on the canvas.

    Returns (linear RGB, alpha, info dict).  Canvas pixel (X, Y) shows output
    pixel (X - margin, Y - margin); source pixel (u, v) = ((X - tx) / k, (Y - ty) / k).
    """
    silhouettes = {}
    for s in subj["shapes"]:
        if s.get("type") == "silhouette" and s["source"] not in silhouettes:
            silhouettes[s["source"]] = load_silhouette(s["source"])
    fill = subj.get("fill")
    if fill:
        sd, sinfo = silhouettes[subj["source"]]
        sh, sw = sd.shape
        tex, tinfo = load_image(fill["texture"])
        sc = fill.get("scale", 1.0)
        g = synth_texture(normalise_gray(tex), int(sh / sc) + 8, int(sw / sc) + 8,
                          np.random.default_rng([scene["seed"], 3]))
        gray = resample(g, sh, sw, 1.0 / sc, 2.0, 1.0 / sc, 2.0, "lanczos3")
        gray = 0.5 + (gray - 0.5) * fill.get("contrast", 1.0)
        src = apply_tint(np.clip(gray, 0, 1), TINTS[fill.get("tint", "stone")])
        if fill.get("shade", False):
            # Round the flat cut-out a little: darker towards its outline and
            # towards its bottom, as if lit from above.
            rim = np.clip(-sd / 10.0, 0.0, 1.0)
            top = np.linspace(1.08, 0.85, sh, dtype=np.float32)[:, None]
            src = src * ((0.55 + 0.45 * rim) * top)[..., None]
        src = np.clip(src, 0, 1)
        src_info = [sinfo, tinfo]
    else:
        img, info = load_image(subj["source"])
        if img.ndim == 2:
            img = np.repeat(img[..., None], 3, axis=2)
        src = img.astype(np.float32) / 255.0
        src_info = [info]
    sh, sw = src.shape[:2]

    x0, y0, x1, y1 = subj["box"]
    k = subj["height"] * out_h / float(y1 - y0)
    cxf, cyf = subj["centre"]
    bcx = (x0 + x1) / 2.0
    tx = margin + cxf * out_w - bcx * k
    if subj.get("anchor") == "bottom":
        ty = margin + 1.04 * out_h - y1 * k
    else:
        ty = margin + cyf * out_h - (y0 + y1) / 2.0 * k

    # Canvas region that can hold the subject (source bounds mapped to the canvas).
    cx0 = max(0, int(math.floor(tx + (-0.5) * k)) - 2)
    cx1 = min(cw, int(math.ceil(tx + (sw - 0.5) * k)) + 2)
    cy0 = max(0, int(math.floor(ty + (-0.5) * k)) - 2)
    cy1 = min(ch, int(math.ceil(ty + (sh - 0.5) * k)) + 2)
    colour = np.zeros((ch, cw, 3), np.float32)
    alpha = np.zeros((ch, cw), np.float32)
    if cx0 >= cx1 or cy0 >= cy1:
        raise PairError("the subject lies outside the frame (check --subject-centre)")
    rh, rw = cy1 - cy0, cx1 - cx0
    step = 1.0 / k
    region = resample(src, rh, rw, step, (cy0 - ty) / k, step, (cx0 - tx) / k, "lanczos3")
    colour[cy0:cy1, cx0:cx1] = srgb_to_linear(np.clip(region, 0, 1))

    uu = (np.arange(cx0, cx1, dtype=np.float32) - tx) / k
    vv = (np.arange(cy0, cy1, dtype=np.float32) - ty) / k
    u, v = np.meshgrid(uu, vv)
    d = None
    for s in subj["shapes"]:
        ds = _shape_distance(s, u, v, silhouettes)
        d = ds if d is None else np.minimum(d, ds)
    # Nothing outside the source image (the cut-out cannot show more than the photo).
    box_d = np.maximum(np.maximum(-0.5 - u, u - (sw - 0.5)), np.maximum(-0.5 - v, v - (sh - 0.5)))
    d = np.maximum(d, box_d)
    d_out = d * k                          # output pixels
    soft = max(scene["edge_softness"], 1e-3)
    alpha[cy0:cy1, cx0:cx1] = np.clip(0.5 - d_out / soft, 0.0, 1.0)

    info = dict(sources=src_info, scale=k, offset=[tx - margin, ty - margin])
    if subj.get("face"):
        fl, ft, fr, fb = subj["face"]
        info["face_rect"] = [int(round(fl * k + tx - margin)), int(round(ft * k + ty - margin)),
                             int(round(fr * k + tx - margin)), int(round(fb * k + ty - margin))]
    return colour, alpha, info


def push_pull_fill(img, weight, levels=12):
    """Fill pixels of low weight from their surroundings (coarse-to-fine)."""
    pyr = []
    cur_i, cur_w = img * weight[..., None], weight.copy()
    for _ in range(levels):
        pyr.append((cur_i, cur_w))
        h, w = cur_w.shape
        if min(h, w) < 4:
            break
        h2, w2 = h // 2 * 2, w // 2 * 2
        ci = cur_i[:h2, :w2].reshape(h2 // 2, 2, w2 // 2, 2, 3).sum(axis=(1, 3))
        cw_ = cur_w[:h2, :w2].reshape(h2 // 2, 2, w2 // 2, 2).sum(axis=(1, 3))
        cur_i, cur_w = ci, cw_
    ci, cwt = pyr[-1]
    filled = ci / np.maximum(cwt, 1e-6)[..., None]
    for ci, cwt in reversed(pyr[:-1]):
        h, w = cwt.shape
        up = scipy.ndimage.zoom(filled, (h / filled.shape[0], w / filled.shape[1], 1), order=1)
        up = up[:h, :w]
        if up.shape[:2] != (h, w):
            up = np.pad(up, ((0, h - up.shape[0]), (0, w - up.shape[1]), (0, 0)), mode="edge")
        own = ci / np.maximum(cwt, 1e-6)[..., None]
        a = np.clip(cwt, 0.0, 1.0)[..., None]
        filled = a * own + (1.0 - a) * up
    return filled.astype(np.float32)


# --------------------------------------------------------------------------
# Rendering
# --------------------------------------------------------------------------

def breathing_scale(pct, direction):
    return 1.0 - pct / 100.0 if direction == "out" else 1.0 + pct / 100.0


def compute_margin(w, h, r_bg, r_subj, scale, shift):
    over = max(0.0, (1.0 / scale - 1.0)) * max(w, h) / 2.0
    return int(math.ceil(max(r_bg, r_subj) + over + max(abs(shift[0]), abs(shift[1])) + 12))


def render(scene):
    """Render both frames in linear light.  Returns a dict of arrays and info."""
    w, h = scene["size"]
    scale = breathing_scale(scene["breathing"], scene["breathing_dir"])
    shift = scene["shift"]
    r_bg, r_subj = scene["background_blur"], scene["subject_blur"]
    margin = compute_margin(w, h, r_bg, r_subj, scale, shift)
    cw, ch = w + 2 * margin, h + 2 * margin
    ref_scale = max(w, h) / float(REFERENCE_LONG_SIDE)
    seed = scene["seed"]

    def rng(k):
        # One random stream per purpose, so changing one option leaves the
        # other random choices of the scene as they were.
        return np.random.default_rng([seed, k])

    info = {}
    if scene.get("photo"):
        photo, pinfo = load_image(scene["photo"])
        if photo.ndim == 2:
            photo = np.repeat(photo[..., None], 3, axis=2)
        try:
            mimg = Image.open(scene["mask"])
            mimg.load()
        except Exception as exc:
            raise PairError("cannot read mask %s: %s" % (scene["mask"], exc))
        m = np.asarray(mimg.convert("L")).astype(np.float32) / 255.0
        if m.shape[:2] != photo.shape[:2]:
            raise PairError("mask %s is %dx%d but the photo is %dx%d" % (
                scene["mask"], m.shape[1], m.shape[0], photo.shape[1], photo.shape[0]))
        if m.max() < 0.5:
            raise PairError("mask %s has no subject pixels (255 marks the subject)" % scene["mask"])
        srgb = np.clip(cover_resize(photo.astype(np.float32) / 255.0, ch, cw), 0, 1)
        alpha = np.clip(cover_resize(m, ch, cw, "cubic"), 0, 1)
        subj_lin = srgb_to_linear(srgb)
        # Background behind the subject is unknown: fill it from the
        # surroundings so the defocused subject edge shows plausible colours.
        grown = scipy.ndimage.grey_dilation(alpha, size=(5, 5))
        bg_lin = push_pull_fill(subj_lin, 1.0 - grown)
        info["photo"] = pinfo
    else:
        bg = copy.deepcopy(BACKGROUNDS[scene["background"]]) if scene["background"] in BACKGROUNDS \
            else dict(source=scene["background"], zoom=1.0, centre=[0.5, 0.5])
        if scene.get("highlights"):
            bg["highlights"] = scene["highlights"]
        bg_lin, binfo = build_background(bg, ch, cw, ref_scale, rng(1), rng(2))
        subj = scene["subject_spec"]
        subj_lin, alpha, sinfo = build_subject(subj, cw, ch, margin, w, h, scene)
        info["background"] = binfo
        info["subject"] = sinfo

    # Foreground frame: subject sharp over the defocused background.  The
    # background layer holds no subject colours, so nothing bleeds across
    # the sharp edge.
    fg = alpha[..., None] * subj_lin + (1.0 - alpha[..., None]) * disc_blur(bg_lin, r_bg)
    fg = fg[margin:margin + h, margin:margin + w]
    # Background frame: defocused subject (premultiplied colour and its
    # coverage blurred together) laid over the sharp background; the blurred
    # edge spreads over the background.
    stack = np.concatenate([alpha[..., None] * subj_lin, alpha[..., None]], axis=2)
    blurred = disc_blur(stack, r_subj)
    cov = np.clip(blurred[..., 3:4], 0.0, 1.0)
    bgf = blurred[..., :3] + (1.0 - cov) * bg_lin
    del stack, blurred
    # Focus breathing and hand shake: output pixel q of the background frame
    # shows scene point p with q = c + s (p - c) + t (c the frame centre).
    cxy = ((w - 1) / 2.0, (h - 1) / 2.0)
    oy = margin + cxy[1] * (1.0 - 1.0 / scale) - shift[1] / scale
    ox = margin + cxy[0] * (1.0 - 1.0 / scale) - shift[0] / scale
    bgf = resample(bgf, h, w, 1.0 / scale, oy, 1.0 / scale, ox, "cubic")
    bgf *= scene.get("exposure", 1.0)
    truth_alpha = alpha[margin:margin + h, margin:margin + w]
    matrix = [scale, 0.0, cxy[0] * (1.0 - scale) + shift[0],
              0.0, scale, cxy[1] * (1.0 - scale) + shift[1],
              0.0, 0.0, 1.0]
    info.update(margin=margin, scale=scale, matrix=matrix)
    return dict(fg=fg, bg=bgf, alpha=truth_alpha, info=info)


def to_8bit(lin, sigma, rng):
    srgb = linear_to_srgb(lin) * 255.0
    if sigma > 0:
        srgb += rng.standard_normal(srgb.shape, dtype=np.float32) * np.float32(sigma)
    return np.clip(np.rint(srgb), 0, 255).astype(np.uint8)


# --------------------------------------------------------------------------
# Output
# --------------------------------------------------------------------------

def rgb_to_yuv(rgb):
    """Full-range BT.601 (JPEG/JFIF) Y, U, V as float planes."""
    r, g, b = [rgb[..., i].astype(np.float32) for i in range(3)]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    u = (b - y) / 1.772 + 128.0
    v = (r - y) / 1.402 + 128.0
    return y, u, v


def _q(x):
    return np.clip(np.rint(x), 0, 255).astype(np.uint8)


def to_nv21(rgb):
    h, w = rgb.shape[:2]
    y, u, v = rgb_to_yuv(rgb)
    u2 = u.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
    v2 = v.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
    vu = np.empty((h // 2, w), np.uint8)
    vu[:, 0::2] = _q(v2)
    vu[:, 1::2] = _q(u2)
    return _q(y).tobytes() + vu.tobytes()


def to_yuy2(rgb):
    h, w = rgb.shape[:2]
    y, u, v = rgb_to_yuv(rgb)
    u2 = u.reshape(h, w // 2, 2).mean(axis=2)
    v2 = v.reshape(h, w // 2, 2).mean(axis=2)
    out = np.empty((h, w * 2), np.uint8)
    yq = _q(y)
    out[:, 0::4] = yq[:, 0::2]
    out[:, 1::4] = _q(u2)
    out[:, 2::4] = yq[:, 1::2]
    out[:, 3::4] = _q(v2)
    return out.tobytes()


RAW_LAYOUTS = {
    "nv21": "Y plane (width x height bytes, rows packed), then interleaved V,U plane "
            "(width x height/2 bytes: V0 U0 V1 U1 ..., one pair per 2x2 block); no header",
    "yuy2": "packed 4:2:2, width x 2 bytes per row, rows packed: Y0 U0 Y1 V0 per pixel pair; no header",
}


def write_outputs(scene, result, out_dir, argv):
    w, h = scene["size"]
    os.makedirs(out_dir, exist_ok=True)
    seed = scene["seed"]
    fg8 = to_8bit(result["fg"], scene["noise"], np.random.default_rng([seed, 4]))
    bg8 = to_8bit(result["bg"], scene["noise"], np.random.default_rng([seed, 5]))
    files = {}
    for fmt in scene["formats"]:
        if fmt == "jpeg":
            for name, arr in (("fg", fg8), ("bg", bg8)):
                path = os.path.join(out_dir, name + ".jpg")
                Image.fromarray(arr, "RGB").save(path, "JPEG", quality=scene["quality"],
                                                 subsampling="4:2:0")
                files[name + "_jpeg"] = os.path.basename(path)
        else:
            conv = to_nv21 if fmt == "nv21" else to_yuy2
            for name, arr in (("fg", fg8), ("bg", bg8)):
                path = os.path.join(out_dir, "%s_%dx%d.%s" % (name, w, h, fmt))
                with open(path, "wb") as f:
                    f.write(conv(arr))
                files["%s_%s" % (name, fmt)] = os.path.basename(path)
    mask = np.where(result["alpha"] >= 0.5, 255, 0).astype(np.uint8)
    Image.fromarray(mask, "L").save(os.path.join(out_dir, "mask.png"))
    files["mask"] = "mask.png"
    if scene.get("write_alpha"):
        a8 = np.clip(np.rint(result["alpha"] * 255.0), 0, 255).astype(np.uint8)
        Image.fromarray(a8, "L").save(os.path.join(out_dir, "alpha.png"))
        files["alpha"] = "alpha.png"

    info = result["info"]
    sidecar = dict(
        generator="tools/framepair/make_pair.py", generator_version=GENERATOR_VERSION,
        command=" ".join(argv),
        preset=scene.get("preset"), description=scene.get("description"),
        width=w, height=h, seed=seed,
        foreground_frame="subject sharp; background blurred by a disc of radius background_blur",
        background_frame="background sharp; subject blurred by a disc of radius subject_blur; "
                         "rescaled about the centre by breathing_scale and shifted by shift",
        background_blur=scene["background_blur"], subject_blur=scene["subject_blur"],
        breathing_percent=scene["breathing"], breathing_dir=scene["breathing_dir"],
        breathing_scale=round(info["scale"], 6), shift=list(scene["shift"]),
        fg_to_bg_matrix=[round(v, 6) for v in info["matrix"]],
        matrix_note="row-major 3x3; foreground pixel (x, y) shows the same scene point as background "
                    "pixel (m0 x + m1 y + m2, m3 x + m4 y + m5), full-size pixel coordinates, "
                    "pixel centres at integers",
        noise_sigma=scene["noise"], edge_softness=scene["edge_softness"],
        exposure=scene.get("exposure", 1.0), quality=scene["quality"], formats=scene["formats"],
        colour="sRGB; blur and compositing in linear light; raw files full-range BT.601 (JFIF)",
        files=files, subject_area_fraction=round(float((mask == 255).mean()), 6),
        canvas_margin=info["margin"])
    raw = [f for f in scene["formats"] if f != "jpeg"]
    if raw:
        sidecar["raw_layout"] = {f: RAW_LAYOUTS[f] for f in raw}
    if scene.get("photo"):
        sidecar["photo"] = info["photo"]
        sidecar["mask_input"] = os.path.abspath(scene["mask"])
    else:
        sidecar["background"] = dict(info["background"], name=scene["background"])
        s = info["subject"]
        sidecar["subject"] = dict(name=scene["subject"], sources=s["sources"],
                                  centre=scene["subject_spec"]["centre"],
                                  height=scene["subject_spec"]["height"],
                                  placement_scale=round(s["scale"], 6),
                                  placement_offset=[round(v, 3) for v in s["offset"]],
                                  shapes=scene["subject_spec"]["shapes"])
        if "face_rect" in s:
            sidecar["face_rect"] = s["face_rect"]
            sidecar["face_rect_note"] = "left, top, right, bottom (exclusive) in foreground-frame pixels"
    if scene.get("highlights"):
        sidecar["highlights"] = scene["highlights"]
    with open(os.path.join(out_dir, "pair.json"), "w") as f:
        json.dump(sidecar, f, indent=2, sort_keys=False)
        f.write("\n")
    return sidecar


# --------------------------------------------------------------------------
# Command line
# --------------------------------------------------------------------------

def parse_size(text):
    try:
        a, b = text.lower().split("x")
        w, h = int(a), int(b)
    except ValueError:
        raise argparse.ArgumentTypeError("size must look like 2048x1536, got %r" % text)
    if not (64 <= w <= 8192 and 64 <= h <= 8192):
        raise argparse.ArgumentTypeError("width and height must be within 64..8192, got %r" % text)
    return [w, h]


def parse_pair(text):
    try:
        a, b = text.split(",")
        return [float(a), float(b)]
    except ValueError:
        raise argparse.ArgumentTypeError("expected two numbers like 1.5,-1, got %r" % text)


def build_parser():
    p = argparse.ArgumentParser(
        prog="make_pair.py",
        description="Make a foreground/background focus pair of one scene with known truth "
                    "(subject mask and every parameter in pair.json).",
        epilog="Examples:\n"
               "  make_pair.py --preset large-strong --out /tmp/pair\n"
               "  make_pair.py --preset all --out /tmp/pairs --long-side 640\n"
               "  make_pair.py --background brick --subject astronaut --size 4160x3120 --out /tmp/p\n"
               "  make_pair.py --photo scene.jpg --mask subject.png --out /tmp/p --format jpeg,nv21\n",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", help="output directory (with --preset all: one subdirectory per preset)")
    p.add_argument("--preset", help="scene preset name, or 'all' (see --list-presets)")
    p.add_argument("--list-presets", action="store_true", help="list the presets and exit")
    g = p.add_argument_group("scene")
    g.add_argument("--photo", help="all-in-focus photo (instead of a layered scene); needs --mask")
    g.add_argument("--mask", help="subject mask for --photo: PNG of the photo's size, 255 = subject")
    g.add_argument("--background", help="background: %s, or an image path" % ", ".join(BACKGROUNDS))
    g.add_argument("--subject", help="subject: %s; or a photo (%s, or an image path) cut out "
                   "with --subject-shape" % (", ".join(SUBJECTS), ", ".join(
                       n for n, i in BUILTIN_IMAGES.items() if i["kind"] == "photo")))
    g.add_argument("--subject-shape", choices=["ellipse", "superellipse", "blob"],
                   help="generated mask for a subject given as an image path (default ellipse)")
    g.add_argument("--subject-centre", type=parse_pair, metavar="X,Y",
                   help="subject centre as fractions of the frame (0..1)")
    g.add_argument("--subject-height", type=float, metavar="F",
                   help="subject height as a fraction of the frame height")
    g.add_argument("--highlights", type=int, metavar="N",
                   help="add about N bright specular glints (per 2048x1536 frame) to the background")
    g = p.add_argument_group("camera")
    g.add_argument("--size", type=parse_size, metavar="WxH",
                   help="output size (64..8192 a side); a preset turns it to its own orientation")
    g.add_argument("--long-side", type=int, metavar="N",
                   help="scale the preset's size so its longer side is N (keeps the orientation)")
    g.add_argument("--background-blur", type=float, metavar="R",
                   help="disc radius (pixels) of the background in the foreground frame")
    g.add_argument("--subject-blur", type=float, metavar="R",
                   help="disc radius (pixels) of the subject in the background frame")
    g.add_argument("--breathing", type=float, metavar="PCT",
                   help="scale change of the background frame in percent (0..1; presets use 0.3..0.9)")
    g.add_argument("--breathing-dir", choices=["out", "in"],
                   help="out (default): the background frame shows the scene slightly smaller "
                        "(wider view, as a lens focused farther does); in: slightly larger")
    g.add_argument("--shift", type=parse_pair, metavar="DX,DY",
                   help="shift of the background frame in pixels (|d| <= 4)")
    g.add_argument("--noise", type=float, metavar="SIGMA", help="gaussian sensor noise, 8-bit units")
    g.add_argument("--exposure", type=float, metavar="GAIN",
                   help="brightness gain of the background frame (default 1)")
    g.add_argument("--edge-softness", type=float, metavar="PX",
                   help="width of the subject's soft edge in pixels (default 1.5 at a 2048 long side)")
    g.add_argument("--seed", type=int, help="random seed (textures offset, glints, noise)")
    g = p.add_argument_group("output")
    g.add_argument("--format", metavar="LIST",
                   help="comma list of jpeg, nv21, yuy2 (default jpeg)")
    g.add_argument("--quality", type=int, metavar="Q", help="JPEG quality 1..100 (default 92)")
    g.add_argument("--write-alpha", action="store_true",
                   help="also write alpha.png, the soft subject coverage")
    return p


def resolve_scene(args, preset_name):
    """Merge defaults, preset and command-line overrides into one scene dict."""
    scene = copy.deepcopy(DEFAULTS)
    if preset_name:
        pr = copy.deepcopy(PRESETS[preset_name])
        scene.update(pr)
        scene["preset"] = preset_name
    ref_w, ref_h = scene["size"]
    if args.size:
        w, h = args.size
        if preset_name and (ref_h > ref_w) != (h > w):
            w, h = h, w          # a preset keeps its orientation
        scene["size"] = [w, h]
    elif args.long_side:
        if not 64 <= args.long_side <= 8192:
            raise PairError("--long-side must be within 64..8192")
        k = args.long_side / float(max(ref_w, ref_h))
        scene["size"] = [int(round(ref_w * k / 2.0)) * 2, int(round(ref_h * k / 2.0)) * 2]
    w, h = scene["size"]
    ref_scale = max(w, h) / float(REFERENCE_LONG_SIDE)
    for key in ("background_blur", "subject_blur", "edge_softness"):
        scene[key] = round(scene[key] * ref_scale, 3)

    for key in ("background", "subject", "subject_centre", "subject_height", "breathing",
                "breathing_dir", "shift", "noise", "seed", "quality", "highlights", "exposure",
                "background_blur", "subject_blur", "edge_softness", "subject_shape"):
        val = getattr(args, key)
        if val is not None:
            scene[key] = val
    if args.photo or args.mask:
        if not (args.photo and args.mask):
            raise PairError("--photo and --mask go together")
        layered = [o for o in ("background", "subject", "subject_shape", "subject_centre",
                               "subject_height", "highlights") if getattr(args, o) is not None]
        if layered:
            raise PairError("--photo/--mask cannot be combined with %s"
                            % ", ".join("--" + o.replace("_", "-") for o in layered))
        scene["photo"], scene["mask"] = args.photo, args.mask
        if not os.path.isfile(args.mask):
            raise PairError("mask not found: %s" % args.mask)
    if args.format:
        fmts = [f.strip().lower() for f in args.format.split(",") if f.strip()]
        fmts = ["jpeg" if f == "jpg" else f for f in fmts]
        bad = [f for f in fmts if f not in ("jpeg", "nv21", "yuy2")]
        if bad or not fmts:
            raise PairError("unknown --format %s (use jpeg, nv21, yuy2)" % ",".join(bad or ["''"]))
        scene["formats"] = list(dict.fromkeys(fmts))
    scene["write_alpha"] = bool(args.write_alpha)

    # Checks
    if not 1 <= scene["quality"] <= 100:
        raise PairError("--quality must be within 1..100")
    if not 0.0 <= scene["breathing"] <= 1.0:
        raise PairError("--breathing must be within 0..1 percent")
    for key in ("background_blur", "subject_blur"):
        if not 0.0 <= scene[key] <= 0.05 * max(w, h) + 8:
            raise PairError("--%s must be within 0..%.0f pixels at this size"
                            % (key.replace("_", "-"), 0.05 * max(w, h) + 8))
    if any(abs(s) > 4.0 for s in scene["shift"]):
        raise PairError("--shift components must be within -4..4 pixels")
    if not 0.0 <= scene["noise"] <= 30.0:
        raise PairError("--noise must be within 0..30")
    if not 0.5 <= scene.get("exposure", 1.0) <= 2.0:
        raise PairError("--exposure must be within 0.5..2")
    if not 0.0 <= scene["edge_softness"] <= 20.0:
        raise PairError("--edge-softness must be within 0..20 pixels")
    if scene["seed"] < 0:
        raise PairError("--seed must not be negative")
    if "nv21" in scene["formats"] and (w % 2 or h % 2):
        raise PairError("NV21 needs an even width and height, got %dx%d" % (w, h))
    if "yuy2" in scene["formats"] and w % 2:
        raise PairError("YUY2 needs an even width, got %d" % w)

    if not scene.get("photo"):
        if scene["background"] not in BACKGROUNDS and not os.path.isfile(scene["background"]):
            raise PairError("unknown background %r (names: %s, or an image path)"
                            % (scene["background"], ", ".join(BACKGROUNDS)))
        if scene["subject"] in SUBJECTS:
            subj = copy.deepcopy(SUBJECTS[scene["subject"]])
            if scene.get("subject_shape"):
                raise PairError("--subject-shape applies to a subject given as a photo, not to %r"
                                % scene["subject"])
        elif (scene["subject"] in BUILTIN_IMAGES and BUILTIN_IMAGES[scene["subject"]]["kind"] == "photo") \
                or os.path.isfile(scene["subject"]):
            arr, _ = load_image(scene["subject"])
            sh, sw = arr.shape[:2]
            shape = scene.get("subject_shape") or "ellipse"
            subj = dict(source=scene["subject"], box=[0, 0, sw, sh],
                        shapes=default_shapes_for(shape, sw, sh, scene["seed"]))
        else:
            raise PairError("unknown subject %r (names: %s, or an image path)"
                            % (scene["subject"], ", ".join(SUBJECTS)))
        cx, cy = scene["subject_centre"]
        if not (-0.5 <= cx <= 1.5 and -0.5 <= cy <= 1.5):
            raise PairError("--subject-centre must be within -0.5..1.5 (fractions of the frame)")
        if not 0.02 <= scene["subject_height"] <= 2.0:
            raise PairError("--subject-height must be within 0.02..2")
        subj["centre"] = list(scene["subject_centre"])
        subj["height"] = scene["subject_height"]
        scene["subject_spec"] = subj
    return scene


def make_one(args, preset_name, out_dir, argv):
    scene = resolve_scene(args, preset_name)
    result = render(scene)
    side = write_outputs(scene, result, out_dir, argv)
    if side["subject_area_fraction"] <= 0.0:
        raise PairError("the subject does not appear in the frame (check its centre and height)")
    return side


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.list_presets:
        for name, pr in PRESETS.items():
            print("%-17s %dx%d  %s" % (name, pr["size"][0], pr["size"][1], pr["description"]))
        return 0
    if not args.out:
        parser.error("--out DIR is required")
    if args.preset and args.preset != "all" and args.preset not in PRESETS:
        parser.error("unknown preset %r (one of: %s, all)" % (args.preset, ", ".join(PRESETS)))
    if args.preset and (args.photo or args.mask):
        parser.error("--preset cannot be combined with --photo/--mask")
    cmd = ["make_pair.py"] + list(argv)
    try:
        if args.preset == "all":
            if args.background or args.subject:
                raise PairError("--preset all cannot be combined with --background/--subject")
            for name in PRESETS:
                side = make_one(args, name, os.path.join(args.out, name), cmd)
                print("%s: %dx%d, subject %.1f %% of the frame" % (
                    name, side["width"], side["height"], 100 * side["subject_area_fraction"]))
        else:
            side = make_one(args, args.preset, args.out, cmd)
            print("wrote %s (%dx%d, subject %.1f %% of the frame)" % (
                args.out, side["width"], side["height"], 100 * side["subject_area_fraction"]))
    except PairError as exc:
        print("make_pair.py: error: %s" % exc, file=sys.stderr)
        return 2
    except OSError as exc:
        print("make_pair.py: error: %s" % exc, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
