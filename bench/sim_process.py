"""vexmor-sim as a child process of the measurement scripts: its log, its console, its end."""
import os
import re
import shutil
import subprocess
import tempfile
import time


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = min(len(values) - 1, max(0, int(round(p / 100.0 * (len(values) - 1)))))
    return values[k]


class SimProcess:
    """Runs vexmor-sim with the options given; with settings text, on a new board root that has
    that settings file. Standard output and error go to a log file the methods read."""

    def __init__(self, path, options, settings=None):
        self.root = None
        argv = [path]
        if settings is not None:
            self.root = tempfile.mkdtemp(prefix="vexmor-bench-")
            os.makedirs(os.path.join(self.root, "opt", "set"))
            with open(os.path.join(self.root, "opt", "set", "setup.txt"), "w") as f:
                f.write(settings)
            argv += ["--root", self.root]
        self.log = tempfile.NamedTemporaryFile(prefix="vexmor-sim-bench-", suffix=".log", delete=False)
        self.proc = subprocess.Popen(argv + list(options), stdin=subprocess.PIPE, stdout=self.log, stderr=self.log)

    def text(self):
        with open(self.log.name, "r", errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            m = re.search(pattern, self.text())
            if m:
                return m
            time.sleep(0.1)
        raise RuntimeError("vexmor-sim never showed %r" % pattern)

    def type(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def count(self, text):
        return self.text().count(text)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        os.unlink(self.log.name)
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
