#!/usr/bin/python3
"""Synthetic occlusion scenes with exact segment labels, for training and
testing the structured edge forest.

Every scene is a stack of layers drawn back to front: a background plane,
then random ellipses, polygons, Fourier blobs, thin bars, rings and
head-and-torso silhouettes with power-law sizes, each filled with a flat
colour, a shading ramp, fractal noise, stripes or a colour-jittered crop of a
CC0 / public-domain texture or photo that ships with Debian's python3-skimage.
Occlusion makes T-junctions; the label map holds the visible layer of every
pixel.  The work image is the subject-focused frame of a phone camera, so the
layers behind the focus layer are defocused by depth (layers blurred beyond
BLUR_MERGE pixels merge into one "soft background" segment: their outlines
are not labelled as boundaries).  Photometry: illumination gradients and
unlabelled shadows, rendering at twice the size and area downscaling, sensor
noise, a JPEG round trip and an NV21 (4:2:0) round trip, then a random flip
and quarter turn of image and labels together.

Output per scene i: scene_%05d.ppm (8-bit RGB) and scene_%05d_seg.pgm
(16-bit labels, 0 = the merged soft background) and a list file scenes.txt
("image seg" per line) that the trainer reads.  Scenes are a pure function
of (--seed, index): the same command gives the same files (with the same
numpy / scipy / PIL versions).

    /usr/bin/python3 tools/edgeforest/make_scenes.py --out DIR --count 800 --seed 1
"""

import argparse
import io
import os
import sys

try:
    import numpy as np
    import scipy.ndimage as ndi
    from PIL import Image
except ImportError as exc:  # pragma: no cover
    sys.stderr.write("make_scenes.py: error: %s; run it with /usr/bin/python3 and Debian's "
                     "python3-numpy python3-scipy python3-pil python3-skimage\n" % exc)
    sys.exit(2)

SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"

# Fills taken from python3-skimage's bundled data (licences as stated in
# skimage/data/_fetchers.py).  The photos chelsea, coffee, camera and
# motorcycle are kept out of the training fills: they serve as unseen real
# photos for the montage and the checks.
TEXTURES = {
    "brick": ("brick.png", "CC0 (CC0Textures Bricks25)"),
    "grass": ("grass.png", "CC0 (Grass-01 by linolafett)"),
    "gravel": ("gravel.png", "CC0 (CC0Textures Gravel04)"),
}
PHOTOS = {
    "astronaut": ("astronaut.png", "public domain (NASA)"),
    "rocket": ("rocket.jpg", "public domain (SpaceX)"),
    "hubble": ("hubble_deep_field.jpg", "public domain (NASA)"),
    "retina": ("retina.jpg", "CC0"),
}

BLUR_MERGE = 3.0       # px at output size: more defocus than this is unlabelled
OUT_LONG, OUT_SHORT = 320, 240


def load_sources():
    tex, pho = {}, {}
    for k, (f, _) in TEXTURES.items():
        g = np.asarray(Image.open(os.path.join(SKIMAGE_DATA, f)).convert("L"), np.float32) / 255.0
        tex[k] = g
    for k, (f, _) in PHOTOS.items():
        p = np.asarray(Image.open(os.path.join(SKIMAGE_DATA, f)).convert("RGB"), np.float32) / 255.0
        pho[k] = p
    return tex, pho


def random_colour(rng):
    # Mostly muted colours, some saturated, some near grey.
    h = rng.random()
    s = rng.choice([rng.uniform(0, 0.15), rng.uniform(0.15, 0.6), rng.uniform(0.6, 1.0)],
                   p=[0.3, 0.5, 0.2])
    v = rng.uniform(0.08, 0.95)
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    p, q, t = v * (1 - s), v * (1 - f * s), v * (1 - (1 - f) * s)
    return np.array([(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i], np.float32)


def fractal_noise(rng, h, w, beta):
    f = np.fft.rfft2(rng.standard_normal((h, w)))
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.rfftfreq(w)[None, :]
    r = np.sqrt(fx * fx + fy * fy)
    r[0, 0] = 1.0
    f = f / r ** (beta / 2.0)
    f[0, 0] = 0
    n = np.fft.irfft2(f, s=(h, w))
    n = (n - n.mean()) / (n.std() + 1e-9)
    return n.astype(np.float32)


def crop_source(rng, src, h, w):
    """A crop of src scaled by a random factor, flipped / turned, of size h x w."""
    scale = rng.uniform(0.5, 2.0)
    k = int(rng.integers(4))
    s = np.rot90(src, k)
    if rng.random() < 0.5:
        s = s[:, ::-1]
    sh, sw = s.shape[:2]
    need_h, need_w = int(np.ceil(h / scale)) + 2, int(np.ceil(w / scale)) + 2
    if need_h > sh or need_w > sw:
        scale = max(h / (sh - 2), w / (sw - 2), scale)
        need_h, need_w = min(sh, int(np.ceil(h / scale)) + 2), min(sw, int(np.ceil(w / scale)) + 2)
    y0 = int(rng.integers(0, sh - need_h + 1))
    x0 = int(rng.integers(0, sw - need_w + 1))
    c = s[y0:y0 + need_h, x0:x0 + need_w]
    zoom = (h / c.shape[0], w / c.shape[1]) + ((1,) if c.ndim == 3 else ())
    out = ndi.zoom(c, zoom, order=1, mode="nearest")
    return np.ascontiguousarray(out[:h, :w])


def make_fill(rng, h, w, tex, pho):
    kind = rng.choice(["flat", "ramp", "noise", "stripes", "texture", "photo"],
                      p=[0.16, 0.16, 0.18, 0.12, 0.23, 0.15])
    c0 = random_colour(rng)
    if kind == "flat":
        img = np.broadcast_to(c0, (h, w, 3)).copy()
        img += rng.normal(0, 0.01, (h, w, 1)).astype(np.float32)
    elif kind == "ramp":
        c1 = random_colour(rng)
        a = rng.uniform(0, 2 * np.pi)
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        t = (np.cos(a) * xx + np.sin(a) * yy)
        t = (t - t.min()) / (np.ptp(t) + 1e-6)
        img = c0[None, None] * (1 - t[..., None]) + c1[None, None] * t[..., None]
    elif kind == "noise":
        c1 = random_colour(rng)
        n = fractal_noise(rng, h, w, rng.uniform(1.5, 3.5))
        t = np.clip(0.5 + rng.uniform(0.1, 0.35) * n, 0, 1)
        img = c0[None, None] * (1 - t[..., None]) + c1[None, None] * t[..., None]
    elif kind == "stripes":
        c1 = random_colour(rng)
        a = rng.uniform(0, np.pi)
        period = rng.uniform(6, 60)
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        ph = (np.cos(a) * xx + np.sin(a) * yy) * (2 * np.pi / period)
        t = 0.5 + 0.5 * np.sin(ph)
        if rng.random() < 0.5:
            t = (t > 0.5).astype(np.float32)
            t = ndi.gaussian_filter(t, 0.7)
        img = c0[None, None] * (1 - t[..., None]) + c1[None, None] * t[..., None]
    elif kind == "texture":
        name = sorted(tex)[int(rng.integers(len(tex)))]
        g = crop_source(rng, tex[name], h, w)
        g = (g - g.mean()) / (g.std() + 1e-6)
        c1 = random_colour(rng)
        t = np.clip(0.5 + rng.uniform(0.15, 0.35) * g, 0, 1)
        img = c0[None, None] * (1 - t[..., None]) + c1[None, None] * t[..., None]
    else:
        name = sorted(pho)[int(rng.integers(len(pho)))]
        img = crop_source(rng, pho[name], h, w)
        # Colour jitter: per-channel gain, offset and a saturation change.
        grey = img.mean(axis=2, keepdims=True)
        img = grey + (img - grey) * rng.uniform(0.3, 1.4)
        img = img * rng.uniform(0.6, 1.3, 3)[None, None] + rng.uniform(-0.1, 0.1, 3)[None, None]
    return np.clip(img, 0, 1).astype(np.float32)


def power_size(rng, lo, hi, alpha=2.2):
    u = rng.random()
    a = 1.0 - alpha
    return (lo ** a + u * (hi ** a - lo ** a)) ** (1.0 / a)


def shape_mask(rng, h, w, size):
    """Binary mask of one random shape with typical radius `size`."""
    kind = rng.choice(["ellipse", "polygon", "blob", "bar", "ring", "person"],
                      p=[0.22, 0.2, 0.26, 0.12, 0.08, 0.12])
    cy, cx = rng.uniform(-0.1, 1.1) * h, rng.uniform(-0.1, 1.1) * w
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    dy, dx = yy - cy, xx - cx
    a = rng.uniform(0, 2 * np.pi)
    ca, sa = np.cos(a), np.sin(a)
    u, v = ca * dx + sa * dy, -sa * dx + ca * dy
    if kind == "ellipse":
        ry = size * rng.uniform(0.3, 1.0)
        return (u / size) ** 2 + (v / ry) ** 2 <= 1.0
    if kind == "polygon":
        from PIL import ImageDraw
        n = int(rng.integers(3, 9))
        ang = np.sort(rng.uniform(0, 2 * np.pi, n))
        rad = size * rng.uniform(0.5, 1.0, n)
        pts = [(float(cx + r * np.cos(t)), float(cy + r * np.sin(t))) for t, r in zip(ang, rad)]
        im = Image.new("L", (w, h), 0)
        ImageDraw.Draw(im).polygon(pts, fill=1)
        return np.asarray(im) > 0
    if kind == "blob":
        th = np.arctan2(v, u)
        r = np.hypot(u, v)
        rr = np.ones_like(th)
        for k in range(1, 7):
            rr += rng.normal(0, 0.25 / k) * np.cos(k * th + rng.uniform(0, 2 * np.pi))
        return r <= size * np.clip(rr, 0.2, 2.0)
    if kind == "bar":
        half = rng.uniform(1.5, 8.0)
        length = size * rng.uniform(1.0, 4.0)
        return (np.abs(v) <= half) & (np.abs(u) <= length)
    if kind == "ring":
        r = np.hypot(u, v)
        width = max(3.0, size * rng.uniform(0.1, 0.4))
        return (r <= size) & (r >= size - width)
    # Head and torso: a head ellipse, a neck and rounded shoulders below it.
    s = size * 0.5
    cyh = cy - s
    m = ((xx - cx) / (0.75 * s)) ** 2 + ((yy - cyh) / s) ** 2 <= 1.0
    m |= (np.abs(xx - cx) <= 0.35 * s) & (yy >= cyh) & (yy <= cyh + 1.6 * s)
    top = cyh + 1.5 * s
    sw = s * rng.uniform(1.6, 2.4)
    body = (yy >= top) & (((xx - cx) / sw) ** 2 + ((yy - top - 0.8 * s) / (0.9 * s)) ** 2 <= 1.0)
    body |= (yy >= top + 0.8 * s) & (np.abs(xx - cx) <= sw)
    return m | body


def area_down2(img):
    h, w = img.shape[:2]
    return img.reshape(h // 2, 2, w // 2, 2, *img.shape[2:]).mean(axis=(1, 3))


def labels_down2(lab):
    # The label of the top-left sample of each 2x2 block: exact, no new labels.
    return lab[0::2, 0::2].copy()


def rgb_to_yuv(rgb):
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    return y, (b - y) / 1.772 + 128.0, (r - y) / 1.402 + 128.0


def nv21_round_trip(rgb8):
    """Full-range BT.601 with chroma averaged over 2x2 blocks, quantised,
    then upsampled by replication and converted back."""
    h, w = rgb8.shape[:2]
    y, u, v = rgb_to_yuv(rgb8.astype(np.float32))
    q = lambda x: np.clip(np.rint(x), 0, 255)
    y = q(y)
    u2 = q(u.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3)))
    v2 = q(v.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3)))
    u = np.repeat(np.repeat(u2, 2, 0), 2, 1) - 128.0
    v = np.repeat(np.repeat(v2, 2, 0), 2, 1) - 128.0
    r = y + 1.402 * v
    g = y - 0.344136 * u - 0.714136 * v
    b = y + 1.772 * u
    return q(np.stack([r, g, b], axis=2)).astype(np.uint8)


def jpeg_round_trip(rgb8, quality):
    buf = io.BytesIO()
    Image.fromarray(rgb8).save(buf, format="JPEG", quality=int(quality))
    buf.seek(0)
    return np.asarray(Image.open(buf).convert("RGB")).copy()


def blur_rgb(img, sigma):
    if sigma <= 0.05:
        return img
    return ndi.gaussian_filter(img, (sigma, sigma, 0), mode="reflect")


def make_scene(seed, index, tex, pho):
    rng = np.random.default_rng([seed, index])
    H, W = 2 * OUT_SHORT, 2 * OUT_LONG          # rendered at twice the size
    nlayers = int(rng.integers(8, 40))
    focus = int(rng.integers(0, nlayers // 2 + 1))  # layers >= focus are sharp
    # Output px of defocus per layer behind the focus layer (none in a third).
    blur_per_layer = 0.0 if rng.random() < 0.35 else rng.uniform(0.05, 0.6)
    acc = make_fill(rng, H, W, tex, pho)
    lab = np.ones((H, W), np.int32)
    soft = np.zeros(nlayers + 2, bool)
    sig0 = 2.0 * blur_per_layer * focus
    if sig0 > 2 * BLUR_MERGE:
        soft[1] = True
    acc = blur_rgb(acc, sig0)
    for li in range(1, nlayers + 1):
        size = power_size(rng, 10.0, 0.7 * W, 1.7)
        m = shape_mask(rng, H, W, size)
        if not m.any():
            continue
        fill = make_fill(rng, H, W, tex, pho)
        alpha = m.astype(np.float32)
        sig = 2.0 * blur_per_layer * max(0, focus - li)
        if sig > 0.05:
            alpha_b = ndi.gaussian_filter(alpha, sig, mode="reflect")
            prem = blur_rgb(fill * alpha[..., None], sig)
        else:
            alpha_b, prem = alpha, fill * alpha[..., None]
        acc = acc * (1.0 - alpha_b[..., None]) + prem
        lab[m] = li + 1
        soft[li + 1] = sig > 2 * BLUR_MERGE
    # Unlabelled photometry: illumination gradient and soft shadows.
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    a = rng.uniform(0, 2 * np.pi)
    ramp = (np.cos(a) * xx + np.sin(a) * yy) / max(H, W)
    acc = acc * (1.0 + rng.uniform(0, 0.5) * (ramp - ramp.mean()))[..., None]
    for _ in range(int(rng.integers(0, 3))):
        m = shape_mask(rng, H, W, power_size(rng, 30.0, 0.5 * W)).astype(np.float32)
        m = ndi.gaussian_filter(m, rng.uniform(6, 30))
        acc = acc * (1.0 - rng.uniform(0.15, 0.5) * m)[..., None]
    img = area_down2(acc)
    lab = labels_down2(lab)
    # Merge the strongly defocused layers into label 0, then renumber.
    lab = np.where(soft[lab], 0, lab)
    # Sensor noise (signal dependent), quantisation, codec round trips.
    img8 = np.clip(img, 0, 1) * 255.0
    sigma = rng.uniform(0.5, 5.0)
    img8 = img8 + rng.normal(0, 1, img8.shape).astype(np.float32) * sigma * np.sqrt(
        0.3 + img8 / 255.0)
    img8 = np.clip(np.rint(img8), 0, 255).astype(np.uint8)
    if rng.random() < 0.5:
        img8 = nv21_round_trip(img8)
    if rng.random() < 0.8:
        img8 = jpeg_round_trip(img8, rng.integers(60, 96))
    k = int(rng.integers(4))
    flip = rng.random() < 0.5
    img8 = np.rot90(img8, k)
    lab = np.rot90(lab, k)
    if flip:
        img8, lab = img8[:, ::-1], lab[:, ::-1]
    _, lab = np.unique(lab, return_inverse=True)
    lab = lab.reshape(img8.shape[:2]) + 1
    return np.ascontiguousarray(img8), np.ascontiguousarray(lab.astype(np.uint16))


def write_ppm(path, rgb):
    h, w = rgb.shape[:2]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(rgb.tobytes())


def write_pgm16(path, lab):
    h, w = lab.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n65535\n" % (w, h))
        f.write(lab.astype(">u2").tobytes())


def _work(args):
    seed, index, out = args
    global _SOURCES
    if _SOURCES is None:
        _SOURCES = load_sources()
    img, lab = make_scene(seed, index, *_SOURCES)
    base = os.path.join(out, "scene_%05d" % index)
    write_ppm(base + ".ppm", img)
    write_pgm16(base + "_seg.pgm", lab)
    return base


_SOURCES = None


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=800)
    ap.add_argument("--first", type=int, default=0, help="index of the first scene")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--montage", help="also write a PNG of the first 8 scenes and labels")
    a = ap.parse_args(argv)
    if a.count <= 0:
        ap.error("--count must be positive")
    os.makedirs(a.out, exist_ok=True)
    jobs = [(a.seed, a.first + i, a.out) for i in range(a.count)]
    if a.jobs > 1:
        import multiprocessing as mp
        with mp.Pool(a.jobs) as pool:
            bases = pool.map(_work, jobs, chunksize=4)
    else:
        bases = [_work(j) for j in jobs]
    with open(os.path.join(a.out, "scenes.txt"), "w") as f:
        for b in bases:
            f.write("%s.ppm %s_seg.pgm\n" % (os.path.basename(b), os.path.basename(b)))
    if a.montage:
        tiles = []
        for b in bases[:8]:
            img = np.asarray(Image.open(b + ".ppm").convert("RGB"))
            lab = np.asarray(Image.open(b + "_seg.pgm")).astype(np.int64)
            edge = np.zeros(lab.shape, bool)
            edge[:, 1:] |= lab[:, 1:] != lab[:, :-1]
            edge[1:, :] |= lab[1:, :] != lab[:-1, :]
            e = np.where(edge, 0, 255).astype(np.uint8)
            if img.shape[0] > img.shape[1]:      # turned scenes shown landscape
                img, e = np.rot90(img), np.rot90(e)
            tiles.append(np.concatenate([img, np.stack([e] * 3, 2)], axis=1))
        Image.fromarray(np.concatenate(tiles, axis=0)).save(a.montage)
    return 0


if __name__ == "__main__":
    sys.exit(main())
