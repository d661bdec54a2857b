#!/usr/bin/env python3
"""Packs every end-to-end case folder into one input of the fuzz target.

    python3 fuzz/pack_corpus.py tests/e2e <corpus folder>

The five model files are joined by the byte 0x1e, in the order the reader opens them; a missing file
becomes the single byte 0x1f and a directory the bytes 0x1f 'd' (the format of fuzz/fuzz_model.cpp).
"""
import os
import sys

NAMES = ["acoef.dat", "arowidx.dat", "acolumn.dat", "ccoef.dat", "terms.dat"]
SEPARATOR = b"\x1e"
MISSING = b"\x1f"
DIRECTORY = b"\x1fd"


def pack(case_dir):
    sections = []
    for name in NAMES:
        path = os.path.join(case_dir, name)
        if os.path.isdir(path):
            sections.append(DIRECTORY)
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                sections.append(f.read())
        else:
            sections.append(MISSING)
    return SEPARATOR.join(sections)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cases, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    count = 0
    for case in sorted(os.listdir(cases)):
        case_dir = os.path.join(cases, case)
        if not os.path.isfile(os.path.join(case_dir, "expected.txt")):
            continue
        with open(os.path.join(out, case), "wb") as f:
            f.write(pack(case_dir))
        count += 1
    print(f"pack_corpus: {count} cases into {out}")


if __name__ == "__main__":
    main()
