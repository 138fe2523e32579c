#!/usr/bin/env python3
"""make install as a user runs it: the programs, their man pages (read back with man) and the Python package,
each where the prefix says, and nothing outside it.

usage: install_test.py CMAKE BUILD_DIR SOURCE_DIR [unittest arguments]; PYTHON_PACKAGE=1 in the environment when
the build has the Python package, SANITIZED=1 when its module needs a sanitizer's runtime to be imported.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

CMAKE, BUILD_DIR, SOURCE_DIR = (os.path.abspath(argument) for argument in sys.argv[1:4])
del sys.argv[1:4]
PYTHON = "/usr/bin/python3"
PROGRAMS = ("varnock", "varnock-survey", "varnock-shots", "varnock-zarr", "varnock-look", "varnock_records.py",
            "varnock_report.py", "varnock_cut.py", "varnock_shotlist.py")
# The Python half of the package: every file of python/varnock.
PACKAGE_FILES = sorted(name for name in os.listdir(os.path.join(SOURCE_DIR, "python", "varnock"))
                       if not name.startswith("__pycache__"))


def man_pages():
    """The man pages and the docs/ pages each is built from: varnock(1) gathers the pages of its words, every
    other page of a tool is a man page of its own."""
    docs = os.path.join(SOURCE_DIR, "docs")
    pages = {"varnock": [os.path.join(docs, name) for name in ("varnock.md", "segy.md", "maps.md", "geometry.md")]}
    for page in glob.glob(os.path.join(docs, "varnock-*.md")):
        pages[os.path.basename(page)[:-len(".md")]] = [page]
    return pages


def section_titles(pages):
    """The section headings a man page must show: the first page's sections, the further pages' titles, and the
    first page's SEE ALSO last."""
    titles = []
    for number, page in enumerate(pages):
        with open(page, encoding="utf-8") as text:
            inside = False
            for line in text:
                inside ^= line.startswith("```")
                heading = None if inside else re.match(r"(#+) (.*)", line)
                if heading and len(heading.group(1)) == (2 if number == 0 else 1):
                    titles.append(re.sub(r"[`*]", "", heading.group(2)).upper())
    return sorted(titles, key=lambda title: title == "SEE ALSO")


def site_directory(prefix):
    """Where the package must go under the prefix: Debian's interpreter's own directory there, if any."""
    path = subprocess.run([PYTHON, "-c", "import sys; print('\\n'.join(sys.path))"], capture_output=True,
                          text=True, check=True).stdout.split()
    own = [entry for entry in path if re.fullmatch(re.escape(prefix) + r"/lib/python3[^/]*/dist-packages", entry)]
    return own[0] if own else prefix + "/lib/python3/dist-packages"


def install(prefix, destdir=None):
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    if destdir:
        environment["DESTDIR"] = destdir
    return subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], capture_output=True, text=True,
                          env=environment, check=False, timeout=120)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class Install(unittest.TestCase):
    def test_every_prefix_gets_the_programs_the_man_pages_and_the_package_and_is_told_where_it_went(self):
        python_package = os.environ.get("PYTHON_PACKAGE") == "1"
        for prefix, use_destdir in (("PREFIX", False), ("/usr/local", True), ("/usr", True)):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as scratch:
                prefix = os.path.join(scratch, "x") if prefix == "PREFIX" else prefix
                destdir = scratch if use_destdir else None
                run = install(prefix, destdir)
                self.assertEqual(run.returncode, 0, run.stderr)
                root = (destdir or "") + prefix
                site = site_directory(prefix)
                expected = [f"bin/{program}" for program in PROGRAMS]
                expected += [f"share/man/man1/{name}.1" for name in man_pages()]
                if python_package:
                    package = os.path.relpath(site, prefix) + "/varnock"
                    expected += [f"{package}/{name}" for name in PACKAGE_FILES]
                    announced = re.search(r"The Python package varnock is in (\S+)", run.stdout)
                    self.assertIsNotNone(announced, run.stdout)
                    self.assertEqual(announced.group(1).rstrip(","), root + "/" + package)
                    if site.startswith(scratch):
                        self.assertIn(f"PYTHONPATH={site}", run.stdout)
                installed = files_under(scratch)
                modules = [name for name in installed if re.search(r"/varnock/_varnock\..*\.so$", name)]
                self.assertEqual(len(modules), 1 if python_package else 0, installed)
                self.assertEqual(sorted(set(installed) - set(modules)),
                                 sorted(os.path.relpath(os.path.join(root, name), scratch) for name in expected))

    def test_the_installed_package_imports_from_where_it_went(self):
        if os.environ.get("PYTHON_PACKAGE") != "1" or os.environ.get("SANITIZED") == "1":
            self.skipTest("no Python package in this build, or one that needs the sanitizer's runtime")
        with tempfile.TemporaryDirectory() as prefix:
            self.assertEqual(install(prefix).returncode, 0)
            site = site_directory(prefix)
            run = subprocess.run([PYTHON, "-c", "import sys, varnock\nprint(varnock.__file__)\n"
                                  "print(len(varnock.read(sys.argv[1])))",
                                  os.path.join(SOURCE_DIR, "examples", "sample.segd")],
                                 capture_output=True, text=True, env={"PYTHONPATH": site}, check=False,
                                 cwd=prefix)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.split(), [f"{site}/varnock/__init__.py", "3"])


class ManPages(unittest.TestCase):
    def test_man_finds_and_shows_every_page_whole(self):
        with tempfile.TemporaryDirectory() as prefix:
            self.assertEqual(install(prefix).returncode, 0)
            environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "MANPATH": f"{prefix}/share/man",
                           "MANWIDTH": "80", "MANPAGER": "cat", "LANG": "C.UTF-8"}
            for name, pages in man_pages().items():
                with self.subTest(page=name):
                    where = subprocess.run(["man", "-w", name], capture_output=True, text=True, env=environment,
                                           check=False)
                    self.assertEqual(where.stdout.strip(), f"{prefix}/share/man/man1/{name}.1", where.stderr)
                    shown = subprocess.run(["man", name], capture_output=True, text=True, env=environment,
                                           check=False)
                    self.assertEqual(shown.returncode, 0, shown.stderr)
                    lines = [line.strip() for line in shown.stdout.splitlines()]
                    self.assertEqual(re.split(r"\s+-\s+", lines[lines.index("NAME") + 1])[0], name)
                    sections = [line for line in shown.stdout.splitlines() if re.match(r"[A-Z]", line)]
                    self.assertEqual(sections, ["NAME"] + section_titles(pages))
                    whatis = subprocess.run(["lexgrog", f"{prefix}/share/man/man1/{name}.1"],
                                            capture_output=True, text=True, check=False)
                    self.assertRegex(whatis.stdout, rf': "{re.escape(name)} - \S')


if __name__ == "__main__":
    unittest.main()
