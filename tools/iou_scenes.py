#!/usr/bin/python3
"""Writes the scene set of the subject-mask IoU report.

    iou_scenes.py OUT_DIR [LONG_SIDE]

One subdirectory per scene (fg.jpg, bg.jpg, mask.png, mask.pgm, pair.json),
made with tools/framepair/make_pair.py: its seven presets at LONG_SIDE
(default 1600), and scenes that stress the object selection:

  sub-pixel-blur   cup over grass, both blur radii 2 px: below one work pixel
                   (LONG_SIDE / 320 frame pixels)
  thin-legs        the stone horse large in the frame (long thin legs)
  flat-background  cup before a smooth, nearly textureless colour gradient
  two-depths       cup in focus with a second object (cat's head) half way
                   to the background: blurred in both frames; the truth is
                   the cup alone
  camera-size      large-strong at 4160x3120

The truth masks are also written as binary PGM (mask.pgm) for iou_report.
"""
import copy
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framepair"))
import make_pair as mp  # noqa: E402


def write_pgm(out_dir):
    Image.open(os.path.join(out_dir, "mask.png")).convert("L").save(
        os.path.join(out_dir, "mask.pgm"))


def make(out_dir, argv):
    args = mp.build_parser().parse_args(argv + ["--out", out_dir])
    side = mp.make_one(args, args.preset, out_dir, ["make_pair.py"] + argv)
    write_pgm(out_dir)
    return side


def flat_background(path, w, h):
    """A smooth two-colour gradient with a faint low-frequency shading."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    t = (0.6 * x / w + 0.4 * y / h)[..., None]
    a = np.array([196, 170, 140], np.float32)
    b = np.array([120, 138, 160], np.float32)
    shade = 6.0 * np.sin(x / w * 3.1) * np.cos(y / h * 2.3)
    img = a * (1 - t) + b * t + shade[..., None]
    Image.fromarray(np.clip(np.rint(img), 0, 255).astype(np.uint8), "RGB").save(path)


def two_depths(out_dir, long_side):
    """The cup in focus before grass, the cat's head behind it at a middle depth.

    Radii of the second object: 60 % of the background's blur in the
    foreground frame and 40 % of the subject's blur in the background frame
    (a point nearer the background than the subject)."""
    args = mp.build_parser().parse_args(
        ["--preset", "large-strong", "--long-side", str(long_side), "--subject-centre", "0.33,0.55",
         "--subject-height", "0.55", "--out", out_dir])
    scene = mp.resolve_scene(args, "large-strong")
    args2 = mp.build_parser().parse_args(
        ["--background", "grass", "--subject", "chelsea", "--subject-centre", "0.74,0.42",
         "--subject-height", "0.45", "--size", "%dx%d" % tuple(scene["size"]),
         "--out", out_dir])
    second = mp.resolve_scene(args2, None)

    w, h = scene["size"]
    scale = mp.breathing_scale(scene["breathing"], scene["breathing_dir"])
    shift = scene["shift"]
    r_bg, r_s = scene["background_blur"], scene["subject_blur"]
    r_m_fg, r_m_bg = 0.6 * r_bg, 0.4 * r_s
    margin = mp.compute_margin(w, h, r_bg, r_s, scale, shift)
    cw, ch = w + 2 * margin, h + 2 * margin
    ref_scale = max(w, h) / float(mp.REFERENCE_LONG_SIDE)
    seed = scene["seed"]

    def rng(k):
        return np.random.default_rng([seed, k])

    bgspec = copy.deepcopy(mp.BACKGROUNDS[scene["background"]])
    back, binfo = mp.build_background(bgspec, ch, cw, ref_scale, rng(1), rng(2))
    subj, a_s, sinfo = mp.build_subject(scene["subject_spec"], cw, ch, margin, w, h, scene)
    mid, a_m, _ = mp.build_subject(second["subject_spec"], cw, ch, margin, w, h, second)
    a_m = a_m * (1.0 - a_s)  # the cup covers the cat's head where they overlap

    def layer(colour, alpha, under, r):
        st = mp.disc_blur(np.concatenate([alpha[..., None] * colour, alpha[..., None]], axis=2), r)
        cov = np.clip(st[..., 3:4], 0.0, 1.0)
        return st[..., :3] + (1.0 - cov) * under

    fg = a_s[..., None] * subj + (1.0 - a_s[..., None]) * layer(mid, a_m, mp.disc_blur(back, r_bg),
                                                                r_m_fg)
    fg = fg[margin:margin + h, margin:margin + w]
    bgf = layer(subj, a_s, layer(mid, a_m, back, r_m_bg), r_s)
    cxy = ((w - 1) / 2.0, (h - 1) / 2.0)
    oy = margin + cxy[1] * (1.0 - 1.0 / scale) - shift[1] / scale
    ox = margin + cxy[0] * (1.0 - 1.0 / scale) - shift[0] / scale
    bgf = mp.resample(bgf, h, w, 1.0 / scale, oy, 1.0 / scale, ox, "cubic")
    matrix = [scale, 0.0, cxy[0] * (1.0 - scale) + shift[0],
              0.0, scale, cxy[1] * (1.0 - scale) + shift[1], 0.0, 0.0, 1.0]
    result = dict(fg=fg, bg=bgf, alpha=a_s[margin:margin + h, margin:margin + w],
                  info=dict(background=binfo, subject=sinfo, margin=margin, scale=scale,
                            matrix=matrix))
    scene["preset"] = None
    scene["description"] = ("cup in focus; cat's head at a middle depth (blur %.2f px in the "
                            "foreground frame, %.2f px in the background frame); truth: the cup"
                            % (r_m_fg, r_m_bg))
    mp.write_outputs(scene, result, out_dir, ["iou_scenes.py", "two-depths"])
    write_pgm(out_dir)


def out_dir_and_long_side(argv, doc):
    """OUT_DIR (made if missing) and LONG_SIDE (default 1600) of a scene
    script's command line, or None after printing the usage line of doc."""
    if len(argv) not in (1, 2):
        print(doc.strip().splitlines()[2], file=sys.stderr)
        return None
    out = argv[0]
    long_side = int(argv[1]) if len(argv) == 2 else 1600
    os.makedirs(out, exist_ok=True)
    return out, long_side


def main(argv):
    args = out_dir_and_long_side(argv, __doc__)
    if args is None:
        return 2
    out, long_side = args
    ls = ["--long-side", str(long_side)]
    for name in mp.PRESETS:
        make(os.path.join(out, name), ["--preset", name] + ls)
    blur = "%.2f" % (2.0 * long_side / 1600.0)
    make(os.path.join(out, "sub-pixel-blur"),
         ["--preset", "large-strong", "--background-blur", blur, "--subject-blur", blur] + ls)
    make(os.path.join(out, "thin-legs"),
         ["--preset", "small-subject", "--subject-height", "0.8", "--subject-centre", "0.5,0.5"] + ls)
    flat = os.path.join(out, "flat.png")
    flat_background(flat, 2048, 1536)
    make(os.path.join(out, "flat-background"),
         ["--preset", "weak-defocus", "--background", flat, "--background-blur", "12",
          "--subject-blur", "12"] + ls)
    two_depths(os.path.join(out, "two-depths"), long_side)
    make(os.path.join(out, "camera-size"), ["--preset", "large-strong", "--size", "4160x3120"])
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except mp.PairError as exc:
        print("iou_scenes.py: error: %s" % exc, file=sys.stderr)
        sys.exit(2)
