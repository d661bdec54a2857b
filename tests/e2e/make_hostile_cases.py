#!/usr/bin/env python3
"""Writes the model files of the hostile end-to-end cases tests/e2e/hostile-*/.

Run from the repository root: /usr/bin/python3 tests/e2e/make_hostile_cases.py
Most cases are the example GP (minimize 40/(t1 t2 t3) + 40 t2 t3 subject to 0.5 t1 t3 + 0.25 t1 t2 <= 1,
optimum 60) with one file written in a hostile way. The expected reports are made separately
(GPD_UPDATE_GOLDEN) and reviewed line by line; about.md is written by hand. Lines of 100,000
characters and the models at the size limits are generated at test time by tests/robust/.
"""
import os

from casefiles import E2E, EXAMPLE, EXAMPLE_ROWS, EXAMPLE_VALUES, FILES, example_with, lines, write_case


def two_terms(c1, c2, e1, e2):
    """minimize c1 t^e1 + c2 t^e2 with no constraint: m = 2, n = 2, A rows (1, 1) and (e1, e2)."""
    return {
        "acoef.dat": "2 2 4\n" + lines(["1.0", e1, "1.0", e2]),
        "arowidx.dat": lines([1, 2, 1, 2]),
        "acolumn.dat": lines([2, 2]),
        "ccoef.dat": lines([c1, c2]),
        "terms.dat": lines([0, 2]),
    }


# 0..255 except the line feed, twice, in a fixed shuffled order: no line end, so the whole file is one
# line of bytes no number may hold.
GARBAGE = bytes((i * 113 + 7) % 256 for i in range(512) if (i * 113 + 7) % 256 != 10)

CASES = {
    "hostile-empty-files": {name: "" for name in FILES},
    "hostile-binary-garbage": example_with(arowidx_dat=GARBAGE),
    "hostile-directory-ccoef": example_with(ccoef_dat=None),
    "hostile-utf8-bom": example_with(acoef_dat="\xef\xbb\xbf4 4 11\n" + lines(EXAMPLE_VALUES)),
    "hostile-crlf-line-ends": {name: text.replace("\n", "\r\n") for name, text in EXAMPLE.items()},
    "hostile-tabs-in-header": example_with(acoef_dat="4\t4\t11\t\n" + lines(EXAMPLE_VALUES)),
    "hostile-tab-in-fixed-field": example_with(arowidx_dat=lines([1, 2, "\t3", 4, 1, 3, 4, 2, 4, 2, 3])),
    # Every value of the example written another way that reads the same.
    "hostile-odd-signs-exponents": {
        "acoef.dat": "+4, 4.9, 1.1E1\n"
        + lines(["+1.", "-.1E+1", "- 1 . 0", "-1.0+0", "100000000", "0.1e1", "1.0D+00",
                 "10.0d-1", "+ 1.0 E 0", "1000000000E-1", "1.,ignored"]),
        "arowidx.dat": lines(["+1", " 2", "  3", "0 4", "1,9", "+3", "4 ", "2", "4", "2", "3"]),
        "acolumn.dat": lines(["+4", "3,junk", "2", "2"]),
        "ccoef.dat": lines(["4.0E1", "4000000000", "5.0-1", "2.5d-1"]),
        "terms.dat": lines(["1", "+2", " 2"]),
    },
    "hostile-sign-twice": example_with(acoef_dat="4 4 11\n" + lines(["1.0", "--1.0"] + EXAMPLE_VALUES[2:])),
    "hostile-tiny-coefficient": example_with(ccoef_dat=lines(["40.0", "40.0", "1.0E-400", "0.25"])),
    "hostile-int-field-nine-digits": example_with(
        arowidx_dat=lines(f"0000000{r}{r}{r}" for r in EXAMPLE_ROWS),
        acolumn_dat=lines(["000000049", "0000000312345", "00000002999", "000000022"]),
    ),
    "hostile-header-nonzeros-2-31": example_with(acoef_dat="4 4 2147483647\n" + lines(EXAMPLE_VALUES)),
    "hostile-header-sizes-2-31": example_with(acoef_dat="2147483647 2147483647 11\n" + lines(EXAMPLE_VALUES)),
    "hostile-header-repeat-count": example_with(acoef_dat="2*4 11\n" + lines(EXAMPLE_VALUES)),
    "hostile-header-repeat-all": example_with(acoef_dat="3*4\n" + lines(EXAMPLE_VALUES)),
    # minimize 3 (a single term, no variable): the only point is x = 1, optimum 3.
    "hostile-one-term-one-row": {
        "acoef.dat": "1 1 1\n1.0\n",
        "arowidx.dat": "1\n",
        "acolumn.dat": "1\n",
        "ccoef.dat": "3.0\n",
        "terms.dat": "0\n1\n",
    },
    "hostile-all-columns-empty": {
        "acoef.dat": "4 4 0\n",
        "arowidx.dat": "",
        "acolumn.dat": lines([0, 0, 0, 0]),
        "ccoef.dat": lines(["40.0", "40.0", "0.5", "0.25"]),
        "terms.dat": lines([1, 2, 2]),
    },
    # Numerical hostility.
    # minimize 1e-300 t + 1e300 / t: optimum 2 at t = 1e300 (y = ln t = 690.8).
    "hostile-coefficients-1e-300-1e300": two_terms("1.0E-300", "1.0E300", "1.0", "-1.0"),
    # minimize t^1e6 + t^-1e6: optimum 2 at t = 1.
    "hostile-exponents-1e6": two_terms("1.0", "1.0", "1000000.0", "-1000000.0"),
    # minimize 1e-300 t^0.5 + 1e300 t^-0.5: optimum 2 at t = 1e600, so exp(y) overflows in the report.
    "hostile-exp-overflow": two_terms("1.0E-300", "1.0E300", "0.5", "-0.5"),
    # minimize 1e308 t + 1e308 / t: optimum 2e308 at t = 1, beyond the largest double.
    "hostile-optimum-overflows": two_terms("1.0E308", "1.0E308", "1.0", "-1.0"),
}


def main():
    for name, files in CASES.items():
        write_case(os.path.join(E2E, name), files, encoding="latin-1")
    # A model file that is a directory: git keeps a folder only with a file in it.
    d = os.path.join(E2E, "hostile-directory-ccoef", "ccoef.dat")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "keep"), "w") as out:
        out.write("ccoef.dat is a directory in this case\n")
    print(f"wrote {len(CASES)} cases")


if __name__ == "__main__":
    main()
