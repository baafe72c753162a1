#!/usr/bin/env python3
"""Writes src/solver/starter_words.txt, the built-in starter word list.

Source: SCOWL (Spell Checker Oriented Word Lists, http://wordlist.aspell.net),
as shipped by Debian's `scowl` package in /usr/share/dict/scowl/. Only the
three smallest, most common sizes are used: english-words.10, .20 and .35
(Latin-1 text, one word per line).

Selection, fully deterministic:
  1. Keep words of 3 to 9 letters made only of lower-case a-z (this drops
     proper names, abbreviations and possessives such as "dog's"), between
     "able" and "zoology" inclusive.
  2. For each length take a fixed number of words, the most common first:
     words of size 10 before 20 before 35, and within one size in the order
     of the SHA-256 of the word (an even spread over the alphabet). "able",
     "zoology" and "triangle" (the example the search page suggests) always
     take a place.
  3. Sort, and write with CR LF line ends and no line end after the last word.

Usage: scripts/make_starter_words.py [SCOWL_DIR] [OUTPUT]
"""

import hashlib
import pathlib
import re
import sys

SIZES = (10, 20, 35)
PER_LENGTH = {3: 24, 4: 219, 5: 593, 6: 507, 7: 187, 8: 32, 9: 1}
FIRST, LAST = "able", "zoology"
ALWAYS = (FIRST, LAST, "triangle")
WORD = re.compile(r"[a-z]{3,9}")


def main() -> None:
    scowl = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/dict/scowl")
    root = pathlib.Path(__file__).resolve().parent.parent
    output = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / "src/solver/starter_words.txt"

    level = {}
    for size in SIZES:
        for line in (scowl / f"english-words.{size}").read_text(encoding="latin-1").splitlines():
            word = line.strip()
            if WORD.fullmatch(word) and FIRST <= word <= LAST and word not in level:
                level[word] = size

    def rank(word: str):
        forced = 0 if word in ALWAYS else 1
        return (forced, level[word], hashlib.sha256(word.encode("ascii")).hexdigest())

    chosen = []
    for length, count in PER_LENGTH.items():
        candidates = sorted((w for w in level if len(w) == length), key=rank)
        if len(candidates) < count:
            sys.exit(f"only {len(candidates)} words of {length} letters, need {count}")
        chosen.extend(candidates[:count])
    chosen.sort()
    assert chosen[0] == FIRST and chosen[-1] == LAST, (chosen[0], chosen[-1])
    output.write_bytes("\r\n".join(chosen).encode("ascii"))
    print(f"wrote {len(chosen)} words to {output}")


if __name__ == "__main__":
    main()
