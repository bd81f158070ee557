#!/usr/bin/python3
"""Character accuracy of a reading against the known text: 1 - the edit
distance over the text's length, runs of white space counted as one blank,
in percent, at least 0. The scorer of the region-size study and of the
quality benchmark's pages of known text.

    text_accuracy.py READ_FILE TEXT_FILE   prints the accuracy, one decimal
"""

import sys


def edit_distance(got, want):
    previous = list(range(len(got) + 1))
    for i, w in enumerate(want, 1):
        current = [i]
        for j, g in enumerate(got, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (w != g)))
        previous = current
    return previous[-1]


def character_accuracy(read, text):
    got, want = " ".join(read.split()), " ".join(text.split())
    return max(0.0, 100.0 * (1 - edit_distance(got, want) / len(want)))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: text_accuracy.py READ_FILE TEXT_FILE")
    with open(sys.argv[1]) as read, open(sys.argv[2]) as text:
        print("%.1f" % character_accuracy(read.read(), text.read()))
