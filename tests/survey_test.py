#!/usr/bin/env python3
"""varnock-survey run as users run it, on trees of SEG-D files, with GNU parallel on this machine.

usage: survey_test.py SURVEY VARNOCK SOURCE_DIR SAMPLES_DIR

Every output must equal a single varnock run on its input; the manifest, the exit status and standard error
must tell which inputs failed; a second run must convert nothing and change nothing; a run killed with SIGKILL
must leave only complete outputs, which the next run completes. SAMPLES_DIR (the recorders' files) is used when
it is there.
"""
import hashlib
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SURVEY, VARNOCK, SOURCE_DIR, SAMPLES_DIR = sys.argv[1:5]
SAMPLE = os.path.join(SOURCE_DIR, "examples", "sample.segd")
# A name that a shell would act on, if the driver ever let one parse it, and that a tab-separated line cannot
# hold as it is.
SHELL_NAME = "shot $(touch pwned) 'q';\tline\nbreak\\n.segd"


FAKE_SSH = """#!/bin/sh
# ssh [options] HOST [--] COMMAND...: the remote side runs COMMAND through a shell, with the login shell in
# SHELL as sshd sets it (GNU parallel's remote worker starts the job with it).
export SHELL=/bin/sh
while [ "$#" -gt 0 ] && [ "$1" != node7 ]; do shift; done
echo "$1" >> '{logins}'
shift
[ "$1" = -- ] && shift
exec sh -c "$*"
"""


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def varnock(source, *words):
    """What varnock alone writes for SOURCE, and its standard error."""
    run = subprocess.run([VARNOCK, f"tape={source}", "use_stdio=1", *words], capture_output=True, check=False)
    return run.stdout, run.stderr.decode()


def survey(*arguments, cwd=None):
    return subprocess.run([SURVEY, *arguments], capture_output=True, text=True, cwd=cwd, check=False)


def survey_on_terminal(*arguments):
    """Exit status and standard error of a run whose standard error is a terminal."""
    controller, terminal = pty.openpty()
    with subprocess.Popen([SURVEY, *arguments], stdout=subprocess.DEVNULL, stderr=terminal) as run:
        os.close(terminal)
        shown = b""
        while chunk := read_terminal(controller):
            shown += chunk
    os.close(controller)
    return run.returncode, shown.decode().replace("\r\n", "\n")


def read_terminal(controller):
    try:
        return os.read(controller, 65536)
    except OSError:  # EIO: every writer has closed the terminal
        return b""


def manifest(out):
    """The manifest's lines by input, with the backslash escapes of its fields undone as the README says."""
    def unescape(field):
        return re.sub(r"\\(.)", lambda match: {"t": "\t", "n": "\n", "r": "\r"}.get(match[1], match[1]), field)
    lines = read(os.path.join(out, "manifest.tsv")).decode().split("\n")[:-1]
    header = lines[0].split("\t")
    rows = (dict(zip(header, map(unescape, line.split("\t")))) for line in lines[1:])
    return {row["input"]: row for row in rows}


def files_under(out):
    return sorted(os.path.relpath(os.path.join(directory, name), out)
                  for directory, _, names in os.walk(out) for name in names)


def broken_shot():
    """The sample with a multiplexed format code (bytes 3-4 of general header block 1): varnock refuses it."""
    data = bytearray(read(SAMPLE))
    data[2:4] = b"\x00\x58"
    return bytes(data)


def make_tree(root, copies):
    """COPIES of the sample and of every recorder file, in nested folders, plus a broken file and a file that
    is not SEG-D; returns {input: output relative to DIR} for the SEG-D files."""
    sources = [SAMPLE]
    if os.path.isdir(SAMPLES_DIR):
        sources += [os.path.join(SAMPLES_DIR, name) for name in sorted(os.listdir(SAMPLES_DIR))
                    if name.lower().endswith((".segd", ".fcnt"))]
    expected = {}
    for copy in range(copies):
        for number, source in enumerate(sources):
            relative = os.path.join(f"line{copy % 3}", f"node{copy}", f"{number}-{os.path.basename(source)}")
            write(os.path.join(root, relative), read(source))
            expected[os.path.join(root, relative)] = relative + ".records"
    sample = read(SAMPLE)
    # A folder named like the driver's own state folder holds inputs like any other.
    for relative, data in ((SHELL_NAME, sample), ("upper/SHOT.SEGD", sample), ("day.survey/task-1.segd", sample),
                           ("broken.sgd", broken_shot())):
        write(os.path.join(root, relative), data)
        expected[os.path.join(root, relative)] = relative + ".records"
    write(os.path.join(root, "line0", "notes.txt"), b"not a shot record")
    return expected


def processes():
    """{pid: (parent pid, name)} of every process."""
    found = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as file:
                name, fields = file.read().split(" (", 1)[1].rsplit(")", 1)
        except (OSError, IndexError):
            continue
        found[int(entry)] = (int(fields.split()[1]), name)
    return found


def freeze_and_kill(pid):
    """SIGKILL to PID and all its descendants, stopped first so that none can start another; their names."""
    def children(parent):
        return [child for child, (its_parent, _) in processes().items() if its_parent == parent]
    stopped, names = [], []
    pending = [pid]
    while pending:
        process = pending.pop()
        try:
            os.kill(process, signal.SIGSTOP)
            with open(f"/proc/{process}/comm") as file:
                names.append(file.read().strip())
        except (OSError, ProcessLookupError):
            continue
        stopped.append(process)
        pending += children(process)
    for process in stopped:
        os.kill(process, signal.SIGKILL)
    return names


class Survey(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnock-survey-test.")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.tree = os.path.join(self.scratch, "tree")
        self.out = os.path.join(self.scratch, "out $(touch pwned) 'x'")

    def assert_outputs_as_varnock_alone(self, expected, *words):
        entries = manifest(self.out)
        for source, output in expected.items():
            entry = entries[source]
            if entry["status"] != "ok":
                self.assertFalse(os.path.exists(os.path.join(self.out, output)), output)
                continue
            data = read(os.path.join(self.out, output))
            self.assertEqual(data, varnock(source, *words)[0], output)
            self.assertEqual((entry["output"], entry["output_bytes"], entry["sha256"]),
                             (output, str(len(data)), hashlib.sha256(data).hexdigest()))

    def test_tree_converted_then_resumed(self):
        expected = make_tree(self.tree, copies=3)
        broken = os.path.join(self.tree, "broken.sgd")
        # Inputs reached through a second INPUT too (a folder inside the tree, a file in it) are converted once,
        # under the output of the first INPUT.
        inputs = (self.tree, os.path.join(self.tree, "line0"), os.path.join(self.tree, "upper", "SHOT.SEGD"))
        first = survey("--out", self.out, "--jobs", "4", *inputs)
        self.assertEqual(first.returncode, 1, first.stderr)
        self.assert_outputs_as_varnock_alone(expected)
        entries = manifest(self.out)
        self.assertEqual(set(entries), set(expected))
        self.assertEqual({source for source, entry in entries.items() if entry["status"] == "failed"}, {broken})
        self.assertEqual((entries[broken]["exit_status"], entries[broken]["output_bytes"]), ("1", "0"))
        self.assertIn("not yet implemented", entries[broken]["message"])
        self.assertIn(f"failed: {broken} (status 1: ", first.stderr)
        self.assertRegex(first.stderr.splitlines()[-1], rf"^varnock-survey: {len(expected)} inputs, "
                         rf"{len(expected) - 1} converted, 0 skipped, 1 failed, \d+ bytes in, \d+ bytes out, ")
        self.assertEqual(files_under(self.out), sorted(["manifest.tsv", ".survey/job.json", ".survey/lock",
                                                         ".survey/todo", *(o for s, o in expected.items()
                                                                           if s != broken)]))
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "pwned")))

        # Nothing is converted again, and no output is touched; the broken input is tried again.
        def snapshot():
            return {name: os.stat(os.path.join(self.out, name)).st_mtime_ns for name in files_under(self.out)
                    if name.endswith(".records")}
        before, lines_before = snapshot(), manifest(self.out)
        second = survey("--out", self.out, "--jobs", "4", *inputs)
        self.assertEqual(second.returncode, 1)
        self.assertIn(f"{len(expected)} inputs, 0 converted, {len(expected) - 1} skipped, 1 failed",
                      second.stderr)
        self.assertEqual(snapshot(), before)
        lines_after = manifest(self.out)
        del lines_before[broken], lines_after[broken]
        self.assertEqual(lines_after, lines_before)

        # A changed input (size or time), a lost output and a repaired input are converted again, nothing else.
        changed, touched, lost = sorted(source for source in expected if source != broken)[:3]
        with open(changed, "ab") as file:
            file.write(read(SAMPLE))
        os.utime(touched, ns=(1, 1))
        os.unlink(os.path.join(self.out, expected[lost]))
        shutil.copy(SAMPLE, broken)
        third = survey("--out", self.out, "--jobs", "4", *inputs)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertIn(f"{len(expected)} inputs, 4 converted, {len(expected) - 4} skipped, 0 failed",
                      third.stderr)
        self.assert_outputs_as_varnock_alone(expected)

    def test_killed_run_leaves_complete_outputs_only(self):
        expected = make_tree(self.tree, copies=12)
        os.unlink(os.path.join(self.tree, "broken.sgd"))
        del expected[os.path.join(self.tree, "broken.sgd")]
        for number in range(8):  # inputs of many shots, so that conversions are under way at the kill
            relative = f"long/shots{number}.segd"
            write(os.path.join(self.tree, relative), read(SAMPLE) * 40)
            expected[os.path.join(self.tree, relative)] = relative + ".records"
        driver = subprocess.Popen([SURVEY, "--out", self.out, "--jobs", "4", self.tree],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Killed as soon as an output is being written under its temporary name.
        killed, deadline = [], time.monotonic() + 60
        while not killed and driver.poll() is None and time.monotonic() < deadline:
            if any(".records.varnock-survey-part-" in name for name in files_under(self.out)):
                killed = freeze_and_kill(driver.pid)
            time.sleep(0.001)
        driver.wait()
        self.assertIn("parallel", killed, "the run ended before it could be killed")
        outputs = [name for name in files_under(self.out) if name.endswith(".records")]
        self.assertLess(len(outputs), len(expected) // 2)
        by_output = {output: source for source, output in expected.items()}
        for name in outputs:
            self.assertEqual(read(os.path.join(self.out, name)), varnock(by_output[name])[0], name)

        rerun = survey("--out", self.out, "--jobs", "4", self.tree)
        self.assertEqual(rerun.returncode, 0, rerun.stderr)
        self.assert_outputs_as_varnock_alone(expected)
        self.assertEqual(len(manifest(self.out)), len(expected))
        self.assertEqual([name for name in files_under(self.out) if "varnock-survey-part" in name], [])

    def test_words_segy_and_hosts(self):
        sources = [os.path.join(self.tree, name) for name in ("a.segd", "b.rec")]
        for source in sources:
            write(source, read(SAMPLE))
        # A host reached through GNU parallel's remote machinery, with a stand-in for ssh that runs the
        # command here as sshd would: through a shell, after noting the host it was asked for.
        ssh, logins = os.path.join(self.scratch, "ssh"), os.path.join(self.scratch, "logins")
        write(ssh, FAKE_SSH.format(logins=logins).encode())
        os.chmod(ssh, 0o755)
        hosts = os.path.join(self.scratch, "hosts")
        write(hosts, f"2/{ssh} node7\n".encode())
        status, shown = survey_on_terminal("--out", self.out, "--sshloginfile", hosts, "--", "aux=1", *sources)
        self.assertEqual(status, 0, shown)
        progress = [line.split(": ", 1)[1] for line in shown.splitlines() if "] ok " in line]
        self.assertEqual([line.split("] ")[0] for line in progress], ["[1/2", "[2/2"])
        self.assertEqual(sorted(line.split("] ")[1] for line in progress),
                         ["ok a.segd.records", "ok b.rec.records"])
        self.assert_outputs_as_varnock_alone({source: os.path.basename(source) + ".records"
                                              for source in sources}, "aux=1")
        self.assertIn("node7", read(logins).decode())
        traces = varnock(SAMPLE, "aux=1", "verbose=1")[1].split(" shots (")[1].split(" traces)")[0]
        self.assertEqual({entry["records"] for entry in manifest(self.out).values()}, {traces})

        # Names that a shell would act on, or that are not UTF-8, reach the host as they are.
        odd = os.path.join(self.scratch, "odd")
        odd_names = (SHELL_NAME, os.fsdecode(b"latin \xe9t\xe9.segd"))
        for name in odd_names:
            write(os.path.join(odd, name), read(SAMPLE))
        odd_out = os.path.join(self.scratch, "odd out")
        remote = survey("--out", odd_out, "--sshloginfile", hosts, odd, cwd=self.scratch)
        self.assertEqual(remote.returncode, 0, remote.stderr)
        for name in odd_names:
            self.assertEqual(read(os.path.join(odd_out, name + ".records")), varnock(os.path.join(odd, name))[0])
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "pwned")))

        segy = survey("--out", self.out, "--segy", self.tree, "--", "aux=1")
        self.assertEqual(segy.returncode, 0, segy.stderr)
        for source in sources:
            output = os.path.join(self.out, os.path.basename(source) + ".sgy")
            self.assertEqual(read(output), varnock(source, "segy=1", "aux=1")[0])

    def test_refusals(self):
        sample = read(SAMPLE)
        for folder in ("a", "b"):
            write(os.path.join(self.tree, folder, "x.segd"), sample)
        cases = [
            (["--out", self.out, os.path.join(self.tree, "a"), os.path.join(self.tree, "b")], 1,
             "would both be written to"),
            (["--out", self.out, os.path.join(self.tree, "missing.segd")], 1, "no such file or directory"),
            (["--out", self.out, "--jobs", "0", self.tree], 2, "--jobs must be at least 1"),
            (["--out", self.out, "--partition", "p", self.tree], 2, "--partition goes with --slurm"),
            (["--out", self.out, self.tree, "--", "aux=1", "tape=other.segd"], 2, "tape= is set by"),
            (["--out", self.out, self.tree, "--", "segy=1"], 2, "segy= is set by"),
        ]
        for arguments, status, message in cases:
            with self.subTest(message):
                run = survey(*arguments)
                self.assertEqual(run.returncode, status)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "manifest.tsv")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
