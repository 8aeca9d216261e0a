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


def astronaut(background, centre, height, breathing, shift, seed):
    """make_pair.py options of the astronaut before a background."""
    return ["--background", background, "--subject", "astronaut",
            "--subject-centre", centre, "--subject-height", height,
            "--breathing", breathing, "--shift=" + shift, "--noise", "1.5", "--seed", seed]


# name: (make_pair.py options without the size, size WxH at a 1600 long
# side or None for a preset, blur radii scaled from a 1600 long side)
SCENES = [
    ("portrait", ["--preset", "portrait"], None),
    ("busy-background", ["--preset", "busy-background"], None),
    ("person-grass", astronaut("grass", "0.5,0.6", "0.78", "0.7", "1.5,-1", "21"),
     ("1600x1200", 11.0, 11.0)),
    ("person-gravel", astronaut("gravel", "0.5,0.6", "0.7", "0.8", "-1,1", "22"),
     ("1200x1600", 10.0, 10.0)),
    ("person-coffee", astronaut("coffee", "0.66,0.6", "0.8", "0.7", "2,-1", "23"),
     ("1600x1200", 12.0, 10.0)),
    ("person-small", astronaut("brick", "0.4,0.7", "0.55", "0.6", "1,1", "24"),
     ("1600x1200", 10.0, 10.0)),
    ("person-weak", astronaut("brick", "0.5,0.6", "0.72", "0.7", "1,-1", "25"),
     ("1200x1600", 4.0, 4.0)),
]

CAMERA = ("camera-size", astronaut("brick", "0.5,0.6", "0.78", "0.8", "1,-2", "26"),
          ("4160x3120", 10.0, 11.0))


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
    args = iou_scenes.out_dir_and_long_side(argv, __doc__)
    if args is None:
        return 2
    out, long_side = args
    for name, opts, geometry in SCENES + ([CAMERA] if camera else []):
        make(out, name, opts, geometry, long_side)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except iou_scenes.mp.PairError as exc:
        print("person_scenes.py: error: %s" % exc, file=sys.stderr)
        sys.exit(2)
