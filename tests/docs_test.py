#!/usr/bin/env python3
"""The README and the pages of docs/: every link between them resolves, to a file and to a heading.

usage: docs_test.py SOURCE_DIR [unittest arguments]
"""
import os
import re
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(sys.argv.pop(1)) if __name__ == "__main__" else os.getcwd()

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```")
CODE_SPAN = re.compile(r"`[^`]*`")


def heading_anchor(heading):
    """The anchor that a Markdown viewer gives a heading: lower case, punctuation dropped, blanks as hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip()).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def page_lines(path):
    """The lines of a page outside its code blocks, with the code spans removed."""
    inside = False
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            if FENCE.match(line):
                inside = not inside
            elif not inside:
                yield number, CODE_SPAN.sub("", line)


def anchors(path):
    """The anchors of a page's headings; a repeated heading gets -1, -2, ... as viewers number it."""
    seen, found = {}, set()
    for _, line in page_lines(path):
        heading = re.match(r"#{1,6} (.*)", line)
        if heading:
            anchor = heading_anchor(heading.group(1))
            count = seen.get(anchor, 0)
            seen[anchor] = count + 1
            found.add(anchor if count == 0 else f"{anchor}-{count}")
    return found


def broken_links(path):
    """Each link of the page whose file is missing or whose heading is not in the page it names."""
    broken = []
    for number, line in page_lines(path):
        for target in LINK.findall(line):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):  # https:, mailto:: not checked offline
                continue
            name, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
            if not os.path.exists(linked):
                broken.append(f"{path}:{number}: {target}: no such file")
            elif fragment and (not linked.endswith(".md") or fragment not in anchors(linked)):
                broken.append(f"{path}:{number}: {target}: no such heading")
    return broken


def documentation_pages():
    docs = os.path.join(SOURCE_DIR, "docs")
    return [os.path.join(SOURCE_DIR, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))


class Links(unittest.TestCase):
    def test_every_link_of_the_readme_and_the_pages_resolves(self):
        pages = documentation_pages()
        self.assertIn(os.path.join(SOURCE_DIR, "docs", "varnock.md"), pages)
        broken = [link for page in pages for link in broken_links(page)]
        self.assertEqual(broken, [])

    def test_a_missing_file_or_heading_is_found_and_links_in_code_are_not_links(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "other.md"), "w", encoding="utf-8") as other:
                other.write("# Other\n\n## map=FILE\n\n## Notes\n\n## Notes\n")
            page = os.path.join(folder, "page.md")
            with open(page, "w", encoding="utf-8") as text:
                text.write("# A page: of links\n\n"
                           "[fine](other.md#mapfile), [repeated](other.md#notes-1), [self](#a-page-of-links),\n"
                           "![picture](missing.png) [gone](gone.md) [wrong](other.md#map-file) [web](https://x.y)\n"
                           "`[in code](nowhere.md)`\n```\n[in a block](nowhere.md)\n```\n")
            self.assertEqual(broken_links(page), [f"{page}:4: missing.png: no such file",
                                                  f"{page}:4: gone.md: no such file",
                                                  f"{page}:4: other.md#map-file: no such heading"])


if __name__ == "__main__":
    unittest.main()
