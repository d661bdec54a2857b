"""What the generators of the end-to-end cases share: the five file names, the example GP's files
(minimize 40/(t1 t2 t3) + 40 t2 t3 subject to 0.5 t1 t3 + 0.25 t1 t2 <= 1, optimum 60), and the
writing of a case folder."""
import os
import shutil

FILES = ["acoef.dat", "arowidx.dat", "acolumn.dat", "ccoef.dat", "terms.dat"]
E2E = os.path.join("tests", "e2e")


def lines(values):
    return "".join(f"{v}\n" for v in values)


EXAMPLE_VALUES = ["1.0", "-1.0", "-1.0", "-1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0"]
EXAMPLE_ROWS = [1, 2, 3, 4, 1, 3, 4, 2, 4, 2, 3]
EXAMPLE = {
    "acoef.dat": "4 4 11\n" + lines(EXAMPLE_VALUES),
    "arowidx.dat": lines(EXAMPLE_ROWS),
    "acolumn.dat": lines([4, 3, 2, 2]),
    "ccoef.dat": lines(["40.0", "40.0", "0.5", "0.25"]),
    "terms.dat": lines([1, 2, 2]),
}


def example_with(**changes):
    """The example's files with some replaced (acoef_dat="..." for acoef.dat) or left out (None)."""
    files = dict(EXAMPLE)
    for key, text in changes.items():
        name = key.replace("_", ".")
        if text is None:
            del files[name]
        else:
            files[name] = text
    return files


def write_case(folder, files, about=None, encoding="utf-8"):
    """Replaces the model files of `folder` (a file or a folder in their place) by `files` (texts in
    `encoding`, or bytes), and writes about.md when `about` is given."""
    for name in FILES:
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        data = text if isinstance(text, bytes) else text.encode(encoding)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    if about is not None:
        with open(os.path.join(folder, "about.md"), "w", encoding="utf-8", newline="\n") as f:
            f.write(about + "\n")
