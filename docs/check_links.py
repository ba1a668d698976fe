#!/usr/bin/env python3
"""Checks the links of the repository's Markdown files, without the network.

    check_links.py [ROOT]

Every relative link (inline [text](target) or image ![alt](target)) must
lead to a file or directory that exists, and every #anchor, on the same page
or another Markdown page, to one of that page's headings as GitHub names
them. Links with a scheme (https:, mailto:) are not followed. Code spans and
fenced code blocks are skipped. Build directories and hidden directories
are not searched. Prints one line per broken link and exits 1 if there is
any.
"""
import functools
import os
import re
import sys
from urllib.parse import unquote

SKIPPED_DIRS = {"build", "node_modules", "venv", "__pycache__"}
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the target has no spaces.
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def slug(heading):
    """The anchor GitHub gives a heading: lower case, markup and punctuation
    dropped (hyphens and underscores kept), each space a hyphen."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # links keep their text
    text = re.sub(r"[*]", "", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(path):
    """(line number, line) for each line outside fenced code blocks."""
    in_fence = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = FENCE.match(line)
            if fence:
                if in_fence is None:
                    in_fence = fence.group(1)
                elif fence.group(1) == in_fence:
                    in_fence = None
                continue
            if in_fence is None:
                yield number, line.rstrip("\n")


@functools.lru_cache(maxsize=None)
def anchors(path):
    """The anchors of a page's headings; a repeated heading gets -1, -2..."""
    seen = {}
    names = set()
    for _, line in prose_lines(path):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        names.add(base if count == 0 else f"{base}-{count}")
    return frozenset(names)


def markdown_files(root):
    for directory, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("."))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(directory, name)


def check(path, root):
    problems = []
    for number, line in prose_lines(path):
        without_code = CODE_SPAN.sub("", line)
        for target in LINK.findall(without_code):
            if not target or SCHEME.match(target):
                continue
            file_part, _, anchor = target.partition("#")
            file_part = unquote(file_part)
            if file_part.startswith("/"):
                dest = os.path.join(root, file_part.lstrip("/"))
            elif file_part:
                dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part))
            else:
                dest = path
            where = f"{os.path.relpath(path, root)}:{number}"
            if not os.path.exists(dest):
                problems.append(f"{where}: {target}: no such file")
            elif anchor and dest.endswith(".md") and os.path.isfile(dest):
                if unquote(anchor).lower() not in anchors(dest):
                    problems.append(f"{where}: {target}: no heading #{anchor} in {os.path.relpath(dest, root)}")
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else ".")
    files = list(markdown_files(root))
    problems = [p for path in files for p in check(path, root)]
    for p in problems:
        print(p)
    print(f"check_links: {len(files)} Markdown files, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
