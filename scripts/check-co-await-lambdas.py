#!/usr/bin/env python3
"""Finds lambda expressions written inside a co_await expression.

g++ 12 destroys such a lambda twice (its captures are released twice), which turns a
captured shared_ptr into a use-after-free. Bind the lambda to a named local first and
pass it with std::move. Exits 1 and lists the places when it finds any.
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"\[[^\[\]]*\]\s*(\(|\{|mutable\b|->)")


def strip(text):
    # Drop comments and string literals so that brackets inside them don't count.
    text = re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), text)
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    text = re.sub(r'R"([^(]*)\(.*?\)\1"', lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', text)
    text = re.sub(r"'(\\.|[^'\\\n])*'", lambda m: "'" + " " * (len(m.group(0)) - 2) + "'", text)
    return text


def expression_after(text, start):
    # The co_await operand: up to the ';' or the unmatched ')' / ',' / '}' that ends it.
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        elif c == "," and depth == 0:
            break
        i += 1
    return text[start:i]


def main(roots):
    found = []
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h", ".cc"):
                continue
            text = strip(path.read_text(errors="replace"))
            for m in re.finditer(r"\bco_await\b", text):
                expr = expression_after(text, m.end())
                if LAMBDA.search(expr):
                    line = text.count("\n", 0, m.start()) + 1
                    found.append(f"{path}:{line}")
    for f in found:
        print(f"lambda inside co_await: {f}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["src", "tests", "tools"]))
