#!/usr/bin/env python3
"""Compares the screenshot of the frame with the grab() of each image window.

Usage: compare_shot.py BASE   (BASE.txt, BASE-screen.ppm, BASE-slot1.ppm,
BASE-slot2.ppm as the review driver writes them). Exits 1 on a difference.
"""
import sys


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            while data[i:i + 1] != b'\n':
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    i += 1
    if fields[0] != b'P6' or fields[3] != b'255':
        raise ValueError(path + ': not an 8-bit P6 PPM')
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[i:i + 3 * w * h]


def main():
    base = sys.argv[1]
    rects = {}
    with open(base + '.txt', encoding='utf-8') as f:
        for line in f:
            key, _, value = line.rstrip('\n').partition('=')
            if key in ('slot1', 'slot2'):
                rects[key] = [int(v) for v in value.split()]
    sw, sh, screen = read_ppm(base + '-screen.ppm')
    for slot, (x, y, w, h) in sorted(rects.items()):
        gw, gh, grab = read_ppm('%s-%s.ppm' % (base, slot))
        if (gw, gh) != (w, h):
            print('%s: grab %dx%d, rectangle %dx%d' % (slot, gw, gh, w, h))
            return 1
        if x < 0 or y < 0 or x + w > sw or y + h > sh:
            print('%s: rectangle outside the screenshot %dx%d' % (slot, sw, sh))
            return 1
        for row in range(h):
            a = screen[3 * ((y + row) * sw + x):3 * ((y + row) * sw + x + w)]
            b = grab[3 * row * w:3 * (row + 1) * w]
            if a != b:
                print('%s: row %d differs' % (slot, row))
                return 1
        # A blank pane would compare equal too: the document must show.
        if len(set(grab)) < 2:
            print('%s: the window shows nothing' % slot)
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
