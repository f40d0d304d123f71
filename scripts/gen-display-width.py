#!/usr/bin/env python3
"""Writes cli/DisplayWidthTable.inc, the code point ranges DisplayWidth counts as 0 or 2 cells.

Zero cells: nonspacing and enclosing marks (Mn, Me), format characters (Cf) except the soft
hyphen, which terminals draw, and the Hangul medial vowels and final consonants that join
the syllable before them. Two cells: East Asian Wide and Fullwidth characters. Everything
else takes one cell. The table follows the Unicode version of the Python that runs this;
run it again with a newer Python to follow a newer version.
"""
import sys
import unicodedata


def ranges(predicate):
    out = []
    start = None
    for cp in range(0x110000):
        if predicate(cp):
            if start is None:
                start = cp
        elif start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, 0x10FFFF))
    return out


def zero_width(cp):
    if 0xD800 <= cp <= 0xDFFF or cp == 0xAD:
        return False
    if 0x1160 <= cp <= 0x11FF:
        return True
    return unicodedata.category(chr(cp)) in ("Mn", "Me", "Cf")


def wide(cp):
    return unicodedata.east_asian_width(chr(cp)) in ("W", "F")


def table(name, rows):
    lines = [f"inline constexpr CodePointRange {name}[] = {{"]
    for first, last in rows:
        lines.append(f"    {{0x{first:05X}, 0x{last:05X}}},")
    lines.append("};")
    return "\n".join(lines)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "cli/DisplayWidthTable.inc"
    text = "\n".join([
        "// Written by scripts/gen-display-width.py from Unicode "
        f"{unicodedata.unidata_version}; do not edit.",
        "// clang-format off",
        table("kZeroWidth", ranges(zero_width)),
        table("kDoubleWidth", ranges(wide)),
        "// clang-format on",
        "",
    ])
    with open(out, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
