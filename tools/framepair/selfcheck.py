#!/usr/bin/python3
"""Self-check of make_pair.py: makes a small pair in a temporary directory and
checks what the rest of the project relies on.  Exit status 0 when every
check passes, 1 otherwise.

    /usr/bin/python3 tools/framepair/selfcheck.py [-v]
"""

import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import scipy.ndimage
    from PIL import Image
except ImportError as _exc:  # pragma: no cover - depends on the interpreter
    sys.stderr.write("selfcheck.py: %s; run it with /usr/bin/python3 and Debian's "
                     "python3-numpy python3-scipy python3-pil python3-skimage\n" % _exc)
    sys.exit(1)

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE = os.path.join(HERE, "make_pair.py")
W, H = 640, 480


def run(args):
    return subprocess.run([sys.executable, MAKE] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True)


def gray(path):
    return np.asarray(Image.open(path).convert("L"), dtype=np.float64)


def laplacian_energy(img, where):
    lap = scipy.ndimage.laplace(img)
    return float((lap[where] ** 2).mean())


class Checks:
    def __init__(self, verbose):
        self.verbose = verbose
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            if self.verbose:
                print("ok    %s %s" % (name, detail))
        else:
            self.failed += 1
            print("FAIL  %s %s" % (name, detail))
        return ok


def main():
    verbose = "-v" in sys.argv[1:]
    c = Checks(verbose)
    with tempfile.TemporaryDirectory(prefix="framepair-") as tmp:
        out = os.path.join(tmp, "pair")
        r = run(["--preset", "large-strong", "--size", "%dx%d" % (W, H), "--format", "jpeg,nv21,yuy2",
                 "--out", out])
        if not c.check("generator runs", r.returncode == 0, r.stderr.strip()):
            print("selfcheck: %d passed, %d failed" % (c.passed, c.failed))
            return 1

        names = ["fg.jpg", "bg.jpg", "mask.png", "pair.json", "fg_%dx%d.nv21" % (W, H),
                 "bg_%dx%d.nv21" % (W, H), "fg_%dx%d.yuy2" % (W, H), "bg_%dx%d.yuy2" % (W, H)]
        missing = [n for n in names if not os.path.isfile(os.path.join(out, n))]
        c.check("all files written", not missing, "missing: %s" % missing if missing else "")
        if missing:
            print("selfcheck: %d passed, %d failed" % (c.passed, c.failed))
            return 1

        sizes = {n: Image.open(os.path.join(out, n)).size for n in ("fg.jpg", "bg.jpg", "mask.png")}
        c.check("image sizes", all(s == (W, H) for s in sizes.values()), str(sizes))
        raw_sizes = {n: os.path.getsize(os.path.join(out, n)) for n in names[4:]}
        c.check("raw sizes", raw_sizes[names[4]] == W * H * 3 // 2 and raw_sizes[names[5]] == W * H * 3 // 2
                and raw_sizes[names[6]] == W * H * 2 and raw_sizes[names[7]] == W * H * 2, str(raw_sizes))

        # Raw layouts: NV21 luma equals the YUY2 luma, and both match the JPEG's luma.
        nv = np.fromfile(os.path.join(out, names[5]), np.uint8)
        yuy = np.fromfile(os.path.join(out, names[7]), np.uint8).reshape(H, W * 2)
        y_nv = nv[:W * H].reshape(H, W)
        c.check("NV21 and YUY2 luma agree", np.array_equal(y_nv, yuy[:, 0::2]))
        y_jpg = np.asarray(Image.open(os.path.join(out, "bg.jpg")).convert("YCbCr"))[..., 0]
        err = float(np.abs(y_nv.astype(np.float64) - y_jpg).mean())
        c.check("NV21 luma matches the JPEG", err < 3.0, "mean |diff| %.2f" % err)
        vu = nv[W * H:].reshape(H // 2, W)
        cb_jpg = np.asarray(Image.open(os.path.join(out, "bg.jpg")).convert("YCbCr"))[..., 1]
        cb_half = cb_jpg.reshape(H // 2, 2, W // 2, 2).mean(axis=(1, 3))
        err_u = float(np.abs(vu[:, 1::2] - cb_half).mean())
        c.check("NV21 chroma order V,U", err_u < 4.0, "mean |U - Cb| %.2f" % err_u)

        mask = np.asarray(Image.open(os.path.join(out, "mask.png")).convert("L"))
        binary = float(np.isin(mask, (0, 255)).mean())
        frac = float((mask > 127).mean())
        c.check("mask is binary", binary >= 0.99, "%.4f of pixels are 0 or 255" % binary)
        c.check("mask covers a plausible area", 0.02 < frac < 0.9, "subject %.3f" % frac)

        meta = json.load(open(os.path.join(out, "pair.json")))
        s = meta.get("breathing_scale", 0.0)
        c.check("breathing scale in range", 0.003 - 1e-9 <= abs(1.0 - s) <= 0.01 + 1e-9, "scale %.5f" % s)
        c.check("breathing scale matches the percentage",
                abs(abs(1.0 - s) * 100.0 - meta.get("breathing_percent", -1)) < 1e-6)
        m = meta.get("fg_to_bg_matrix", [])
        c.check("matrix holds the scale", len(m) == 9 and abs(m[0] - s) < 1e-6 and abs(m[4] - s) < 1e-6 and m[8] == 1.0)
        keys = ("width", "height", "seed", "background_blur", "subject_blur", "breathing_dir", "shift",
                "noise_sigma", "quality", "files", "background", "subject")
        absent = [k for k in keys if k not in meta]
        c.check("sidecar records the parameters", not absent, "missing: %s" % absent if absent else "")
        c.check("sidecar size", meta.get("width") == W and meta.get("height") == H)

        # Focus: the foreground frame is sharper on the subject and blurrier
        # on the background than the background frame.  Stay clear of the
        # edge, where the blurred layers overlap.
        fg, bg = gray(os.path.join(out, "fg.jpg")), gray(os.path.join(out, "bg.jpg"))
        margin = int(np.ceil(max(meta["background_blur"], meta["subject_blur"]))) + 4
        inside = scipy.ndimage.binary_erosion(mask > 127, iterations=margin)
        outside = ~scipy.ndimage.binary_dilation(mask > 127, iterations=margin)
        inside[:margin], inside[-margin:], inside[:, :margin], inside[:, -margin:] = False, False, False, False
        outside[:margin], outside[-margin:], outside[:, :margin], outside[:, -margin:] = False, False, False, False
        fi, bi = laplacian_energy(fg, inside), laplacian_energy(bg, inside)
        fo, bo = laplacian_energy(fg, outside), laplacian_energy(bg, outside)
        c.check("subject sharper in the foreground frame", fi > 1.3 * bi, "%.1f vs %.1f" % (fi, bi))
        c.check("background sharper in the background frame", bo > 1.3 * fo, "%.1f vs %.1f" % (bo, fo))

        # The background frame really is rescaled and shifted as the sidecar
        # says: mapped back through the matrix and blurred like the
        # foreground frame's background, it matches that background better
        # than without the mapping.
        if len(m) == 9:
            yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
            back = scipy.ndimage.map_coordinates(bg, [m[3] * xx + m[4] * yy + m[5],
                                                      m[0] * xx + m[1] * yy + m[2]], order=1, mode="nearest")
            r = meta["background_blur"]
            n = int(np.ceil(r))
            ky, kx = np.mgrid[-n:n + 1, -n:n + 1]
            disc = (kx * kx + ky * ky <= r * r).astype(np.float64)
            disc /= disc.sum()
            e_map = float(np.abs(scipy.ndimage.convolve(back, disc, mode="nearest") - fg)[outside].mean())
            e_id = float(np.abs(scipy.ndimage.convolve(bg, disc, mode="nearest") - fg)[outside].mean())
            c.check("background frame follows the matrix", e_map < 0.9 * e_id,
                    "error %.2f with the matrix, %.2f without" % (e_map, e_id))

        # Deterministic for a seed; the seed changes the noise.
        out2 = os.path.join(tmp, "again")
        out3 = os.path.join(tmp, "seed")
        r2 = run(["--preset", "large-strong", "--size", "%dx%d" % (W, H), "--out", out2])
        r3 = run(["--preset", "large-strong", "--size", "%dx%d" % (W, H), "--seed", "999", "--out", out3])
        same = r2.returncode == 0 and all(
            open(os.path.join(out, n), "rb").read() == open(os.path.join(out2, n), "rb").read()
            for n in ("fg.jpg", "bg.jpg", "mask.png"))
        c.check("same seed, same files", same)
        differ = r3.returncode == 0 and \
            open(os.path.join(out, "bg.jpg"), "rb").read() != open(os.path.join(out3, "bg.jpg"), "rb").read()
        c.check("other seed, other files", differ)

        # Bad input is refused with a message and a non-zero status.
        bad_cases = [
            ["--preset", "no-such-preset", "--out", out3],
            ["--preset", "large-strong", "--size", "10x10", "--out", out3],
            ["--preset", "large-strong", "--breathing", "3", "--out", out3],
            ["--photo", os.path.join(out, "fg.jpg"), "--mask", os.path.join(tmp, "none.png"), "--out", out3],
            ["--preset", "large-strong", "--size", "641x480", "--format", "nv21", "--out", out3],
        ]
        for args in bad_cases:
            rb = run(args)
            c.check("refuses %s" % " ".join(args[:4]), rb.returncode != 0 and "error" in rb.stderr,
                    "status %d" % rb.returncode)

    print("selfcheck: %d passed, %d failed" % (c.passed, c.failed))
    return 0 if c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
