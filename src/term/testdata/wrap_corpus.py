#!/usr/bin/env python3
"""Prints the word-wrap comparison corpus as JSON lines: {"text", "width", "lines"}, the lines
being what Python's textwrap.wrap gives. Seeded, so every run prints the same corpus."""
import json
import random
import sys
import textwrap

rng = random.Random(20240607)

WORDS = (
    "the quick brown fox jumps over lazy dog a an of to in is it".split()
    + ["well-known", "self-contained", "state-of-the-art", "co-op", "e-mail", "a-b", "ab-cd",
       "abc-d", "x-ray", "3-4", "twenty-one", "A-1", "re-re-run", "a-b-c-d", "foo--bar",
       "word--", "--flag", "-b", "--", "---", "end.--Next", "wait!--what", "ok,--fine",
       "co--op", "-", "a-", "-a", "ab--", "x_y-z_w", "naïve-café", "über-cool", "日本-語",
       "Ελλάδα-Κύπρος", "ру-сский", "²-³", "٣-٤", "ab-²c", "don't", "it's", "\"quoted\"",
       "(paren)", "[link](url)", "`code`", "**bold**", "path/to/file.txt", "http://x.org/a-b",
       "50%", "$100", "1.5", "e.g.", "i.e.,", "café", "ß", "ﬁne", "😀", "🐍-py", "a\u00a0b",
       "\u00a0", "\u2003", "x\u0301y", "İstanbul", "ǅemal", "ab1-cd", "ab-1c", "12-ab",
       "abc-12x", "x2-yz", "ab-c1d", "a1-b2-c3", "ab-_c", "_a-bc", "ab-c-d", "ab-c--d"]
)


def long_word(n):
    alphabet = "abcdefghijklmnopqrstuvwxyzé日-"
    return "".join(rng.choice(alphabet) for _ in range(n))


def blanks():
    return rng.choice([" ", " ", " ", "  ", "   ", "\t", " \t", "\t\t", "        ", "\u00a0 "])


def line():
    kind = rng.random()
    parts = []
    if rng.random() < 0.2:
        parts.append(rng.choice(["  ", "\t", "    ", " \t  "]))
    for _ in range(rng.randint(1, 30)):
        r = rng.random()
        if r < 0.08:
            parts.append(long_word(rng.randint(15, 140)))
        elif r < 0.12:
            parts.append("-" * rng.randint(2, 30))
        elif r < 0.16:
            parts.append(rng.choice(["ab", "a"]) + "-" * rng.randint(1, 4) + rng.choice(["cd", "c"]))
        else:
            parts.append(rng.choice(WORDS))
        parts.append(blanks())
    if kind < 0.7:
        parts.pop()  # most lines end without blanks
    if rng.random() < 0.05:
        parts.insert(rng.randrange(len(parts)), rng.choice(["\v", "\f", "\r", "\n"]))
    return "".join(parts)


def styled(text):
    """Wraps some words in SGR sequences, as the inline markup does."""
    out = []
    for w in text.split(" "):
        if w and rng.random() < 0.3:
            w = "\x1b[1m\x1b[97m" + w + "\x1b[0m"
        out.append(w)
    return " ".join(out)


def main():
    cases = []
    fixed = ["", " ", "   ", "\t", "a", "a b", "  lead", "trail  ", "a  b", "x" * 100,
             "-" * 50, "a" + "-" * 50 + "b", "well-known well-known well-known",
             "a\tb\tc", "12345678\tx", "abc\t\tdef", "aa-bb-cc-dd-ee-ff-gg-hh",
             "verylongword-with-hyphens-in-it-everywhere-to-split", " " * 25 + "x",
             "abc-12x abc-12x ab1-cd x2-yz ab-1c", "ab-c-d-e ab-c--d a-b-c-d ²²-³³ ab-²c",
             "one.--two ok!--go a---b a--_b a--é 1--2 x --y"]
    for text in fixed:
        for width in (1, 2, 3, 7, 10, 40):
            cases.append((text, width))
    for _ in range(330):
        text = line()
        for width in rng.sample([1, 2, 3, 5, 8, 12, 17, 20, 33, 50, 72, 90], 2):
            cases.append((text, width))
    # Styled text: escape characters count toward the width. Widths stay above the longest
    # word, so no long-word split (which keeps escape sequences whole) takes part.
    for _ in range(60):
        text = styled(" ".join(rng.choice(WORDS[:40]) for _ in range(rng.randint(3, 25))))
        longest = max(len(w) for w in text.split(" "))
        cases.append((text, longest + rng.randint(0, 40)))
    for text, width in cases:
        lines = textwrap.wrap(text, width)
        sys.stdout.write(json.dumps({"text": text, "width": width, "lines": lines}) + "\n")


main()
