#!/usr/bin/python3
"""Writes the person scenes of the person-road IoU report.

    person_scenes.py OUT_DIR [LONG_SIDE] [--no-camera-size]

One subdirectory per scene (fg.jpg, bg.jpg, mask.png, mask.pgm, pair.json
with the true face rectangle `face_rect`), made with
tools/framepair/make_pair.py and its `astronaut` subject (head and
shoulders, anchored at the bottom edge) at LONG_SIDE (default 1600):

  portrait          the generator's preset (brick wall, portrait frame)
  busy-background   the generator's preset (launch pad at night)
  person-grass      landscape, before grass, person in the centre
  person-gravel     portrait frame, before gravel
  person-coffee     landscape, before the coffee photo, person at the right
  person-small      landscape, brick wall, person at 55 % of the height
                    (face about 10 % wide and 12 % high of the short side,
                    just above the engine's 10 % limit for a single face)
  person-weak       portrait frame, brick wall, weak defocus (radii 4 px)
  camera-size       landscape 4160x3120 before a brick wall (the camera's
                    frame size; also the pair of the person benchmark);
                    left out with --no-camera-size

The blur radii are pixels at the output size, scaled from the values
given at a 1600 long side. The truth masks are also written as binary PGM
(mask.pgm) for the report.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iou_scenes  # noqa: E402

# name: (make_pair.py options without the size, size WxH at a 1600 long
# side or None for a preset, blur radii scaled from a 1600 long side)
SCENES = [
    ("portrait", ["--preset", "portrait"], None),
    ("busy-background", ["--preset", "busy-background"], None),
    ("person-grass", ["--background", "grass", "--subject", "astronaut",
                      "--subject-centre", "0.5,0.6", "--subject-height", "0.78",
                      "--breathing", "0.7", "--shift=1.5,-1", "--noise", "1.5",
                      "--seed", "21"], ("1600x1200", 11.0, 11.0)),
    ("person-gravel", ["--background", "gravel", "--subject", "astronaut",
                       "--subject-centre", "0.5,0.6", "--subject-height", "0.7",
                       "--breathing", "0.8", "--shift=-1,1", "--noise", "1.5",
                       "--seed", "22"], ("1200x1600", 10.0, 10.0)),
    ("person-coffee", ["--background", "coffee", "--subject", "astronaut",
                       "--subject-centre", "0.66,0.6", "--subject-height", "0.8",
                       "--breathing", "0.7", "--shift=2,-1", "--noise", "1.5",
                       "--seed", "23"], ("1600x1200", 12.0, 10.0)),
    ("person-small", ["--background", "brick", "--subject", "astronaut",
                      "--subject-centre", "0.4,0.7", "--subject-height", "0.55",
                      "--breathing", "0.6", "--shift=1,1", "--noise", "1.5",
                      "--seed", "24"], ("1600x1200", 10.0, 10.0)),
    ("person-weak", ["--background", "brick", "--subject", "astronaut",
                     "--subject-centre", "0.5,0.6", "--subject-height", "0.72",
                     "--breathing", "0.7", "--shift=1,-1", "--noise", "1.5",
                     "--seed", "25"], ("1200x1600", 4.0, 4.0)),
]

CAMERA = ("camera-size", ["--background", "brick", "--subject", "astronaut",
                          "--subject-centre", "0.5,0.6", "--subject-height", "0.78",
                          "--breathing", "0.8", "--shift=1,-2", "--noise", "1.5",
                          "--seed", "26"], ("4160x3120", 10.0, 11.0))


def scaled(size, long_side):
    w, h = (int(v) for v in size.split("x"))
    k = long_side / float(max(w, h))
    return "%dx%d" % (int(round(w * k / 2.0)) * 2, int(round(h * k / 2.0)) * 2), k


def make(out, name, opts, geometry, long_side):
    if geometry is None:
        argv = opts + ["--long-side", str(long_side)]
    else:
        size, rb, rs = geometry
        if name == "camera-size":
            k = max(int(v) for v in size.split("x")) / 1600.0
        else:
            size, k = scaled(size, long_side)
            k = long_side / 1600.0
        argv = opts + ["--size", size, "--background-blur", "%.2f" % (rb * k),
                       "--subject-blur", "%.2f" % (rs * k)]
    iou_scenes.make(os.path.join(out, name), argv)


def main(argv):
    camera = "--no-camera-size" not in argv
    argv = [a for a in argv if a != "--no-camera-size"]
    if len(argv) not in (1, 2):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    out = argv[0]
    long_side = int(argv[1]) if len(argv) == 2 else 1600
    os.makedirs(out, exist_ok=True)
    for name, opts, geometry in SCENES + ([CAMERA] if camera else []):
        make(out, name, opts, geometry, long_side)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except iou_scenes.mp.PairError as exc:
        print("person_scenes.py: error: %s" % exc, file=sys.stderr)
        sys.exit(2)
