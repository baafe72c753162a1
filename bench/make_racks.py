#!/usr/bin/env python3
"""Writes racks.txt: seeded 7-letter racks, each drawn without replacement
from the 98 letter tiles of the usual English set (no blanks), so common
letters come up as often as they do in play.

    python3 bench/make_racks.py [count] [seed] > bench/racks.txt
"""
import random
import sys

TILES = {
    "a": 9, "b": 2, "c": 2, "d": 4, "e": 12, "f": 2, "g": 3, "h": 2, "i": 9,
    "j": 1, "k": 1, "l": 4, "m": 2, "n": 6, "o": 8, "p": 2, "q": 1, "r": 6,
    "s": 4, "t": 6, "u": 4, "v": 2, "w": 2, "x": 1, "y": 2, "z": 1,
}


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    bag = "".join(letter * n for letter, n in sorted(TILES.items()))
    assert len(bag) == 98
    rng = random.Random(seed)
    for _ in range(count):
        print("".join(rng.sample(bag, 7)))


if __name__ == "__main__":
    main()
