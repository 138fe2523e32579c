#!/usr/bin/env python3
"""varnock-survey --slurm against a real single-node SLURM cluster started here for the test.

usage: survey_slurm_test.py SURVEY VARNOCK SOURCE_DIR

Starts munged, slurmctld and slurmd on localhost from a scratch directory (proctrack/linuxproc, no cgroups, no
accounting), as root. When the cluster cannot be started the test fails with the reason: it never skips.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SURVEY, VARNOCK, SOURCE_DIR = sys.argv[1:4]
SAMPLE = os.path.join(SOURCE_DIR, "examples", "sample.segd")
PARTITION = "survey"
# A varnock that ends its caller with SIGKILL at the conversions whose numbers (from 1) match the shell pattern
# killed.
KILLING_VARNOCK = """#!/bin/sh
echo >> '{calls}'
case "$(wc -l < '{calls}')" in
{killed})
    kill -KILL "$PPID"
    exit 1 ;;
esac
exec '{varnock}' "$@"
"""
CPUS = 2


def survey_copy(folder, varnock):
    """A copy of the survey driver and its module in FOLDER, with the shell script VARNOCK beside them."""
    os.makedirs(folder)
    for name in ("varnock-survey", "varnock_records.py", "varnock_report.py"):
        shutil.copy(os.path.join(os.path.dirname(SURVEY), name), folder)
    with open(os.path.join(folder, "varnock"), "w") as file:
        file.write(varnock)
    os.chmod(os.path.join(folder, "varnock"), 0o755)
    return os.path.join(folder, "varnock-survey")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def outputs(out):
    """The outputs under their final names in OUT."""
    return [name for name in os.listdir(out) if name.endswith(".records")] if os.path.isdir(out) else []


class Cluster:
    """munged, slurmctld and slurmd of one node, everything under SCRATCH; clients find it by SLURM_CONF."""

    def __init__(self, scratch):
        self.scratch, self.daemons = scratch, []
        self.node = socket.gethostname().split(".")[0]
        self.munge_socket = os.path.join(scratch, "munge.socket")
        self.conf = os.path.join(scratch, "slurm.conf")

    def path(self, name):
        return os.path.join(self.scratch, name)

    def start(self):
        missing = [program for program in ("munged", "slurmctld", "slurmd", "sbatch", "sinfo")
                   if shutil.which(program) is None and not os.path.exists(f"/usr/sbin/{program}")]
        if missing:
            raise RuntimeError(f"missing {' '.join(missing)}: run tools/install-deps slurm")
        if os.geteuid() != 0:
            raise RuntimeError("slurmd must run as root to start jobs")
        for folder in ("state", "spool"):
            os.makedirs(self.path(folder))
        with open(self.path("munge.key"), "wb") as key:
            key.write(os.urandom(1024))
        os.chmod(self.path("munge.key"), 0o600)
        self.daemon("munged", "--foreground", "--force", f"--socket={self.munge_socket}",
                    f"--key-file={self.path('munge.key')}", f"--log-file={self.path('munged.log')}",
                    f"--pid-file={self.path('munged.pid')}", f"--seed-file={self.path('munged.seed')}")
        self.wait_for(lambda: os.path.exists(self.munge_socket), "munged", "munged.log")
        with open(self.conf, "w") as conf:
            conf.write(self.configuration())
        self.daemon("slurmctld", "-D", "-f", self.conf)
        self.daemon("slurmd", "-D", "-f", self.conf, "-N", self.node)
        self.wait_for(self.node_idle, "the node to come up idle", "slurmd.log")

    def configuration(self):
        return "\n".join([
            "ClusterName=varnocktest", f"SlurmctldHost={self.node}(127.0.0.1)",
            f"SlurmctldPort={free_port()}", f"SlurmdPort={free_port()}", "SlurmUser=root", "SlurmdUser=root",
            "AuthType=auth/munge", "CredType=cred/munge", f"AuthInfo=socket={self.munge_socket}",
            "ProctrackType=proctrack/linuxproc", "TaskPlugin=task/none", "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none", "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU", "SchedulerType=sched/builtin", "MpiDefault=none", "ReturnToService=2",
            f"StateSaveLocation={self.path('state')}", f"SlurmdSpoolDir={self.path('spool')}",
            f"SlurmctldPidFile={self.path('slurmctld.pid')}", f"SlurmdPidFile={self.path('slurmd.pid')}",
            f"SlurmctldLogFile={self.path('slurmctld.log')}", f"SlurmdLogFile={self.path('slurmd.log')}",
            "SlurmctldDebug=info", "SlurmdDebug=info",
            f"NodeName={self.node} NodeAddr=127.0.0.1 CPUs={CPUS} RealMemory=1000 State=UNKNOWN",
            f"PartitionName={PARTITION} Nodes={self.node} Default=YES MaxTime=INFINITE State=UP", ""])

    def daemon(self, program, *arguments):
        with open(self.path(f"{program}.out"), "w") as log:
            self.daemons.append(subprocess.Popen([program, *arguments], stdin=subprocess.DEVNULL, stdout=log,
                                                 stderr=subprocess.STDOUT, env=self.environment()))

    def environment(self):
        return dict(os.environ, SLURM_CONF=self.conf, PATH=os.environ["PATH"] + ":/usr/sbin")

    def node_idle(self):
        states = subprocess.run(["sinfo", "--noheader", "--format=%t", "--partition", PARTITION],
                                capture_output=True, text=True, env=self.environment(), check=False)
        return states.stdout.strip() == "idle"

    def wait_for(self, ready, what, log, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if ready():
                return
            for process in self.daemons:
                if process.poll() is not None:
                    raise RuntimeError(f"{process.args[0]} ended with status {process.returncode}:\n"
                                       + self.tail(f"{process.args[0]}.out") + self.tail(log))
            time.sleep(0.2)
        raise RuntimeError(f"waited {seconds} s for {what}:\n" + self.tail(log) + self.tail("slurmctld.log"))

    def tail(self, name):
        try:
            with open(self.path(name), errors="replace") as file:
                return f"--- {name}\n" + "".join(file.readlines()[-20:])
        except OSError:
            return ""

    def stop(self):
        for process in reversed(self.daemons):
            process.terminate()
        for process in reversed(self.daemons):
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class SlurmSurvey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="varnock-slurm-test.")
        cls.cluster = Cluster(cls.scratch)
        try:
            cls.cluster.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        shutil.rmtree(cls.scratch)

    def survey(self, *arguments, program=SURVEY, path=None):
        environment = self.cluster.environment()
        environment["PATH"] = path or environment["PATH"]
        return subprocess.run([program, *arguments], capture_output=True, text=True, env=environment, check=False)

    def test_job_array_converts_resumes_and_retries(self):
        tree, out = os.path.join(self.scratch, "tree"), os.path.join(self.scratch, "out")
        with open(SAMPLE, "rb") as file:
            sample = file.read()
        inputs = {}
        for number in range(7):
            source = os.path.join(tree, f"line{number % 2}", f"shot{number}.segd")
            os.makedirs(os.path.dirname(source), exist_ok=True)
            with open(source, "wb") as file:
                file.write(sample * (1 + number % 3))  # unequal sizes, for the split by bytes
            inputs[source] = os.path.relpath(source, tree) + ".records"
        broken = os.path.join(tree, "broken.segd")
        with open(broken, "wb") as file:
            file.write(sample[:2] + b"\x00\x58" + sample[4:])

        run = self.survey("--out", out, "--slurm", "--partition", PARTITION, "--jobs", "3", tree)
        self.assertEqual(run.returncode, 1, run.stderr + self.cluster.tail("slurmctld.log"))
        self.assertIn(f"failed: {broken} (status 1: ", run.stderr)
        self.assertIn("8 inputs, 7 converted, 0 skipped, 1 failed", run.stderr)
        self.assertNotIn("retrying", run.stderr)
        for source, output in inputs.items():
            expected = subprocess.run([VARNOCK, f"tape={source}", "use_stdio=1"], capture_output=True,
                                      check=True).stdout
            with open(os.path.join(out, output), "rb") as file:
                self.assertEqual(file.read(), expected, output)
        with open(os.path.join(out, "manifest.tsv")) as file:
            statuses = {line.split("\t")[0]: line.split("\t")[2] for line in file.readlines()[1:]}
        self.assertEqual(statuses, {**dict.fromkeys(inputs, "ok"), broken: "failed"})

        again = self.survey("--out", out, "--slurm", "--jobs", "3", tree)
        self.assertIn("8 inputs, 0 converted, 7 skipped, 1 failed", again.stderr)

        # A task that dies before it converts anything (here: a varnock beside the script that ends its worker
        # with SIGKILL at every conversion) is submitted once more, and its input is reported as not converted.
        lost = sorted(inputs)[0]
        os.unlink(broken)
        os.unlink(os.path.join(out, inputs[lost]))
        lonely = self.survey("--out", out, "--slurm", "--jobs", "3", tree,
                             program=survey_copy(os.path.join(self.scratch, "bin"), KILLING_VARNOCK.format(
                                 calls=os.path.join(self.scratch, "bin", "calls"), killed="*",
                                 varnock=VARNOCK)))
        self.assertEqual(lonely.returncode, 1)
        self.assertIn("retrying SLURM task 0", lonely.stderr)
        self.assertIn(f"failed: {lost} (not converted)", lonely.stderr)

        # A task that dies after it converted some of its inputs (here: a varnock beside the script that ends
        # its worker with SIGKILL at the second conversion of the run) is submitted once more, and converts the
        # rest: its results are read again from the start of its new results file.
        for source in sorted(inputs)[1:3]:
            os.unlink(os.path.join(out, inputs[source]))
        killer = os.path.join(self.scratch, "killer")
        retried = self.survey("--out", out, "--slurm", "--jobs", "1", tree, program=survey_copy(
            killer, KILLING_VARNOCK.format(calls=os.path.join(killer, "calls"), killed=2, varnock=VARNOCK)))
        self.assertEqual(retried.returncode, 0, retried.stderr)
        self.assertIn("retrying SLURM task 0", retried.stderr)
        self.assertIn("7 inputs, 3 converted, 4 skipped, 0 failed", retried.stderr)

    def test_interrupted_run_cancels_its_array(self):
        tree, out = os.path.join(self.scratch, "long"), os.path.join(self.scratch, "long-out")
        os.makedirs(tree)
        with open(SAMPLE, "rb") as file:
            shots = file.read() * 200
        for number in range(40):
            with open(os.path.join(tree, f"shots{number}.segd"), "wb") as file:
                file.write(shots)
        driver = subprocess.Popen([SURVEY, "--out", out, "--slurm", "--jobs", "2", tree], stderr=subprocess.PIPE,
                                  text=True, env=self.cluster.environment())
        self.addCleanup(driver.kill)
        deadline = time.monotonic() + 120
        while driver.poll() is None and time.monotonic() < deadline and not outputs(out):
            time.sleep(0.05)
        driver.terminate()
        self.assertEqual(driver.wait(timeout=60), 1)
        self.assertIn(", interrupted", driver.stderr.read())
        driver.stderr.close()
        at_exit = len(outputs(out))
        deadline = time.monotonic() + 60
        while self.queue() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(self.queue(), "")
        # An output and its header dump (.qc) are kept together, the dump first.
        converted = [name for name in os.listdir(out)
                     if name not in (".survey", "manifest.tsv") and not name.endswith(".qc")]
        # Each of the two tasks may have renamed the output that it had finished as the signal came.
        self.assertLessEqual(len(converted), min(at_exit + 2, 39))
        self.assertEqual(converted, outputs(out))
        expected = subprocess.run([VARNOCK, f"tape={os.path.join(tree, 'shots0.segd')}", "use_stdio=1"],
                                  capture_output=True, check=True).stdout
        for name in converted:
            with open(os.path.join(out, name), "rb") as file:
                self.assertEqual(file.read(), expected, name)

    def queue(self):
        return subprocess.run(["squeue", "--noheader"], capture_output=True, text=True,
                              env=self.cluster.environment(), check=True).stdout.strip()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
