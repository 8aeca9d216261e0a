#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets into corpus/ beside this file.

Run with Debian's python3 (PIL); the output is deterministic:
    /usr/bin/python3 tests/fuzz/make_seeds.py
"""
import io
import os
import random
import struct

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'corpus')


def write(kind, name, data):
    os.makedirs(os.path.join(OUT, kind), exist_ok=True)
    with open(os.path.join(OUT, kind, name), 'wb') as f:
        f.write(data)


def scene(w, h, mode):
    im = Image.new('RGB', (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            disc = (x - w / 2) ** 2 + (y - h / 2) ** 2 < (min(w, h) / 3) ** 2
            px[x, y] = ((x * 9 + y * 3) % 256, 200 if disc else (x * y) % 256, (y * 11) % 256)
    return im.convert(mode) if mode != 'RGB' else im


def jpeg(w, h, mode, **kw):
    b = io.BytesIO()
    scene(w, h, mode).save(b, 'JPEG', **kw)
    return b.getvalue()


def intake_prefix(w, h, flags):
    # fuzz_jpeg_intake: side = 2 (1 + byte % 160); flags: bit 0 slot, bit 1 other init size
    return bytes([w // 2 - 1, h // 2 - 1, flags])


def bmp(w, h, bits, topdown=False):
    rowbytes = ((bits * w // 8) + 3) & ~3
    rows = b''.join(bytes((x * 13 + y * 7) & 255 for x in range(rowbytes)) for y in range(h))
    extra = b''
    if bits == 8:
        extra = b''.join(bytes([i, i, i, 0]) for i in range(256))
    elif bits == 16:
        extra = bytes([0, 0xE0, 0x1F, 0])
    off = 14 + 40 + len(extra)
    head = b'BM' + struct.pack('<IHHI', off + len(rows), 0, 0, off)
    info = struct.pack('<IiiHHIIiiII', 40, w, -h if topdown else h, 1, bits,
                       3 if bits == 16 else 0, len(rows), 2835, 2835,
                       256 if bits == 8 else 0, 0)
    return head + info + extra + rows


def refocus(fmt, w, h, quality, soft, depth, faces, orient, focus, twice):
    # fuzz_refocus header: format, (w - 8) / 2, (h - 8) / 2, quality, soft,
    # depth + 10, face count, orientation, 4 bytes per face, focus byte
    # (+ 4 bytes when bit 0 is set), second call; then the pixels.
    head = [fmt, (w - 8) // 2, (h - 8) // 2, quality, soft, depth + 10, len(faces), orient]
    for f in faces:
        head += f
    head.append(focus[0])
    if focus[0] & 1:
        head += focus[1:]
    head.append(twice)
    pixels = bytes((128 + (60 * ((x * 7919) % 13 - 6)) // 6) & 255 for x in range(3000))
    return bytes(head) + pixels


def main():
    for name, (w, h, mode, kw) in {
        'gray_16x16': (16, 16, 'L', {}),
        'yuv420_32x24': (32, 24, 'RGB', {'subsampling': 2}),
        'yuv444_64x48': (64, 48, 'RGB', {'subsampling': 0, 'quality': 90}),
        'yuv422_40x30': (40, 30, 'RGB', {'subsampling': 1}),
        'progressive_48x32': (48, 32, 'RGB', {'progressive': True}),
    }.items():
        write('jpeg_intake', name, intake_prefix(w, h, len(name) & 1) + jpeg(w, h, mode, **kw))
    d = jpeg(32, 24, 'RGB')
    write('jpeg_intake', 'truncated_32x24', intake_prefix(32, 24, 0) + d[:len(d) // 2])
    write('jpeg_intake', 'other_init_size_32x24', intake_prefix(32, 24, 2) + d)

    write('bitmap', 'gray_12x7', bmp(12, 7, 8))
    write('bitmap', 'bgr_9x5', bmp(9, 5, 24))
    write('bitmap', 'bgr_topdown_6x4', bmp(6, 4, 24, topdown=True))
    write('bitmap', 'two_channel_5x3', bmp(5, 3, 16))
    write('bitmap', 'short_rows_13x6', bmp(13, 6, 8)[:-20])

    write('refocus', 'nv21_lens_40x32', refocus(0, 40, 32, 0, 100, 50, [], 0, [0], 0))
    write('refocus', 'yuy2_box_48x40', refocus(1, 48, 40, 1, 60, 30, [], 0, [0], 1))
    write('refocus', 'face_nv21_64x48', refocus(0, 64, 48, 0, 80, 40, [[60, 40, 120, 110]], 2, [0], 0))
    write('refocus', 'focus_yuy2_32x32', refocus(1, 32, 32, 0, 90, 70, [], 0, [3, 40, 40, 160, 160], 1))
    rng = random.Random(23)
    write('refocus', 'random_700', bytes(rng.randrange(256) for _ in range(700)))


if __name__ == '__main__':
    main()
