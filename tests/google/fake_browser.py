#!/usr/bin/env python3
"""The tests' browser: opens the address it is given and follows redirects
to the end (the app's loopback listener), like a user who agrees."""
import sys
import urllib.request


def visit(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            r.read()
    except Exception as e:
        print("fake browser: %s" % e, file=sys.stderr)


if __name__ == "__main__":
    visit(sys.argv[1])
