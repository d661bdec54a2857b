#!/usr/bin/env python3
"""Writes the model files and about.md of the reader's and set-up's end-to-end cases.

Run from the repository root: /usr/bin/python3 tests/e2e/make_reader_cases.py
Each case is the example GP with one file changed, or a generated model. The expected reports are
made separately (GPD_UPDATE_GOLDEN) and reviewed line by line.
"""
import os

from casefiles import E2E, EXAMPLE, EXAMPLE_VALUES, example_with, lines, write_case


def generated(m, n, p):
    """n terms over m rows: t_0 = n - p objective terms, then p constraints of one term each.

    Objective term j has a 1 in the normality row and the exponent +1 or -1 (alternating) of the
    variable 1 + (j-1) mod (m-1), in row 2 + (j-1) mod (m-1); a constraint term is 0.5 t_i for that
    variable. So every column is sound and the only fault is the size.
    """
    vals, rows, counts, coefs = [], [], [], []
    for j in range(1, n + 1):
        r = 2 + (j - 1) % (m - 1)
        if j <= n - p:
            vals += ["1.0", "1.0" if j % 2 else "-1.0"]
            rows += [1, r]
            counts.append(2)
            coefs.append("1.0")
        else:
            vals.append("1.0")
            rows.append(r)
            counts.append(1)
            coefs.append("0.5")
    return {
        "acoef.dat": f"{m} {n} {len(vals)}\n" + lines(vals),
        "arowidx.dat": lines(rows),
        "acolumn.dat": lines(counts),
        "ccoef.dat": lines(coefs),
        "terms.dat": lines([p, n - p] + [1] * p),
    }


def values_with(k, text):
    v = list(EXAMPLE_VALUES)
    v[k - 1] = text
    return "4 4 11\n" + lines(v)


CASES = {
    "model-objective-only": (
        {
            # minimize t1 + t2 + 1/(t1 t2): optimum 3 at t = (1, 1), every dual weight 1/3
            "acoef.dat": "3 3 7\n" + lines(["1.0", "1.0", "1.0", "1.0", "1.0", "-1.0", "-1.0"]),
            "arowidx.dat": lines([1, 2, 1, 3, 1, 2, 3]),
            "acolumn.dat": lines([2, 2, 3]),
            "ccoef.dat": lines(["1.0", "1.0", "1.0"]),
            "terms.dat": lines([0, 3]),
        },
        "A model with no constraints (p = 0, one count t_0 = n = 3): minimize t1 + t2 + 1/(t1 t2). "
        "The Hessian is diagonal. By the arithmetic-geometric mean inequality the optimum is 3 at "
        "t = (1, 1), where the three terms are equal and every dual weight is 1/3; the degree of "
        "difficulty is 0 (3 terms, 2 variables), so the dual optimum is -ln 3 = -1.09861228866811.",
    ),
    "model-terms-inconsistent": (
        example_with(terms_dat=lines([1, 2, 3])),
        "The example GP with term counts 2 and 3 in \"terms.dat\": they add up to 5, not to the 4 "
        "terms of \"acoef.dat\". The set-up prints the first three summary lines, \" xxx NTERM and "
        "NCOL are not consistent\", \" xxx error in readh \" and the exit report for status 7.",
    ),
    "read-missing-acoef": (
        example_with(acoef_dat=None),
        "The example GP without \"acoef.dat\", the first file opened: the reader stops at once with "
        "\" xxx readin error\" (code -2), then the exit report and termination code 7.",
    ),
    "read-missing-ccoef": (
        example_with(ccoef_dat=None),
        "The example GP without \"ccoef.dat\", the fourth file opened: the reader stops before "
        "reading anything, with \" xxx readin error\" (code -2) and termination code 7.",
    ),
    "read-header-unreadable": (
        example_with(acoef_dat="4 four 11\n" + lines(EXAMPLE_VALUES)),
        "The header line of \"acoef.dat\" reads \"4 four 11\": the list read of m, n, na fails on "
        "the word, so the reader ends with \" xxx readin error\" (code -2) and termination code 7.",
    ),
    "read-short-arowidx": (
        example_with(arowidx_dat=lines([1, 2, 3, 4, 1, 3, 4, 2, 4, 2])),
        "The example GP with one line fewer (10 of 11) in \"arowidx.dat\": the read of the row "
        "indices meets the end of the file, code -3, \" xxx readin error\", termination code 7.",
    ),
    "read-acolumn-no-line-end": (
        example_with(acolumn_dat="4\n3\n2\n2"),
        "The example GP whose \"acolumn.dat\" has all four counts but no line end after the last: "
        "that read fails (code -3) with \" xxx readin error\" and termination code 7.",
    ),
    "read-terms-no-line-end": (
        example_with(terms_dat="1\n2\n2"),
        "The example GP whose \"terms.dat\" has p and both term counts but no line end after the "
        "last count: the read of the counts fails (code -4), \" xxx readin error\", code 7. The "
        "matrix has been read and turned by then.",
    ),
    "read-limit-terms": (
        generated(3, 20000, 0),
        "A generated model (tests/e2e/make_reader_cases.py) with n = 20000 terms, one more than the "
        "limit of 19999, over m = 3 rows: the line \" xxx 20000 terms in data file (> 20000)\", the "
        "line about CLG, the ask-author line and \" xxx readin error\"; the code -1 is reported as "
        "insufficient space (status 6).",
    ),
    "read-limit-terms-rows": (
        generated(5000, 20000, 0),
        "A generated model (tests/e2e/make_reader_cases.py) with n = 20000 terms and m = 5000 rows, "
        "both one above their limits: both limit messages, the one on terms first, then a single "
        "ask-author line, \" xxx readin error\" and status 6.",
    ),
    "read-limit-constraints": (
        generated(3, 5000, 4999),
        "A generated model (tests/e2e/make_reader_cases.py) with p = 4999 one-term constraints, one "
        "above the limit of 4998 (p + 1 > 4999). The matrix is read and transposed first; then the "
        "ask-author line, \" xxx readin error\" and status 6.",
    ),
    "read-header-rows-zero": (
        example_with(acoef_dat="0 4 11\n" + lines(EXAMPLE_VALUES)),
        "The header of \"acoef.dat\" gives m = 0 rows. A model has at least the normality row, and "
        "with none the transpose would have no output line, so the reader rejects the header: "
        "\" xxx acoef.dat header: m = 0 (rows) is less than 1\", \" xxx readin error\", code 7.",
    ),
    "read-header-nonzeros-negative": (
        example_with(acoef_dat="4 4 -11\n" + lines(EXAMPLE_VALUES)),
        "The header of \"acoef.dat\" gives na = -11 nonzeros; a negative length would size the "
        "arrays of A below zero. The reader prints \" xxx acoef.dat header: na = -11 (nonzeros) is "
        "negative\", \" xxx readin error\"; termination code 7.",
    ),
    "read-header-terms-beyond-32-bits": (
        example_with(acoef_dat="4 4294967296 11\n" + lines(EXAMPLE_VALUES)),
        "The header of \"acoef.dat\" gives n = 4294967296 = 2^32, which no 32-bit integer holds (it "
        "would wrap to 0). The reader names the value as written: \" xxx acoef.dat header: n = "
        "4294967296 is not a 32-bit integer\", \" xxx readin error\", code 7.",
    ),
    "read-acolumn-negative": (
        example_with(acolumn_dat=lines([4, 3, 6, -2])),
        "\"acolumn.dat\" holds the counts 4, 3, 6, -2: they add up to na = 11, but a negative "
        "count would give column 4 a start behind its end. The reader prints \" xxx acolumn.dat "
        "line 4: column count -2 is negative\", \" xxx readin error\"; termination code 7.",
    ),
    "read-acolumn-sum": (
        example_with(acolumn_dat=lines([4, 3, 2, 1])),
        "\"acolumn.dat\" holds the counts 4, 3, 2, 1, which add up to 10 while \"acoef.dat\" "
        "declares na = 11 nonzeros. The reader prints \" xxx acolumn.dat: the counts add up to 10, "
        "not to na = 11\", \" xxx readin error\"; termination code 7.",
    ),
    "read-arowidx-range": (
        example_with(arowidx_dat=lines([1, 2, 5, 4, 1, 3, 4, 2, 4, 2, 3])),
        "Line 3 of \"arowidx.dat\" holds the row index 5 in a model of m = 4 rows; the transpose "
        "would write outside its arrays. The reader prints \" xxx arowidx.dat line 3: row index 5 "
        "is not in 1 .. 4\", \" xxx readin error\"; termination code 7.",
    ),
    "read-acoef-not-finite": (
        example_with(acoef_dat=values_with(2, "1E400")),
        "The second nonzero of \"acoef.dat\" is written 1E400, beyond the largest double, so it "
        "reads as infinity. The reader prints \" xxx acoef.dat nonzero 2: the value is not a "
        "finite number\", \" xxx readin error\"; termination code 7.",
    ),
    "read-ccoef-not-positive": (
        example_with(ccoef_dat=lines(["40.0", "40.0", "-0.5", "0.25"])),
        "Line 3 of \"ccoef.dat\" holds the coefficient -0.5; a GP coefficient must be positive "
        "(its logarithm is taken). The reader prints \" xxx ccoef.dat line 3: the coefficient is "
        "not positive\", \" xxx readin error\"; termination code 7.",
    ),
    "read-ccoef-not-finite": (
        example_with(ccoef_dat=lines(["1E400", "40.0", "0.5", "0.25"])),
        "Line 1 of \"ccoef.dat\" holds 1E400, which reads as infinity. The reader prints \" xxx "
        "ccoef.dat line 1: the coefficient is not a finite number\", \" xxx readin error\"; "
        "termination code 7.",
    ),
    "read-terms-p-negative": (
        example_with(terms_dat=lines([-1, 2, 2])),
        "The first line of \"terms.dat\" gives p = -1 constraints; the reader would read p + 1 = 0 "
        "counts and leave the block boundaries undefined. It prints \" xxx terms.dat line 1: "
        "constraint count p = -1 is negative\", \" xxx readin error\"; termination code 7.",
    ),
    "read-terms-count-negative": (
        example_with(terms_dat=lines([1, 5, -1])),
        "\"terms.dat\" gives the term counts 5 and -1: they add up to n = 4, but a negative count "
        "would make a block end before it begins. The reader prints \" xxx terms.dat line 3: term "
        "count -1 is negative\", \" xxx readin error\"; termination code 7.",
    ),
}


def main():
    for case, (files, about) in CASES.items():
        write_case(os.path.join(E2E, case), files, about)
    write_case(os.path.join("examples", "demo"), EXAMPLE, None)


if __name__ == "__main__":
    main()
