#!/usr/bin/env python3
"""Times commands from outside as whole processes, as /usr/bin/time does, but with microsecond
wall and CPU figures: the wall time from just before the first exec to the reaping of the last
process, and from each process's rusage (wait4) its user and system time, with those of the
children it reaped, and its peak RSS.

    measure.py OUT [options] -- CMD [ARG...] [--then CMD [ARG...]]... [--start CMD [ARG...]]

appends one line to OUT:  wall_s user_s sys_s peak_rss_kib [record_s]

  --then CMD       runs after the previous command ended (a sequence such as curl, then cp);
                   wall and CPU add up, the peak RSS is the largest of the sequence
  --shares N LIST  the first command runs N times at once, copy k getting the lines k, k+N,
                   k+2N ... of LIST as extra arguments (N md5sum processes over N shares of the
                   files); CPU and peak RSS are the sums over the copies, which all run together
  --start CMD      started last, in a session of its own, neither waited for nor counted: the
                   client a launcher would start (only with --record)
  --record LOG     the run ends when LOG holds a client start record ("pid":N) and every
                   counted command has ended; record_s is when the record appeared. The client
                   is then ended (SIGTERM) and LOG removed, outside the timing.
  --cwd DIR        working folder of the commands
  --stdout FILE    where the commands' standard output goes (default /dev/null)
  --stderr FILE    where their standard error goes (default: this program's)

Everything that costs time but is no part of the work (path look-up, opening the output file)
happens before the clock starts. Exit status: 0, or 1 when a counted command failed (its exit
status is printed to stderr).

    measure.py --peak-threads -- CMD [ARG...]

runs CMD once, untimed, and prints the largest thread count /proc showed while it ran.

Every counted command is started through run_timed (the RUN_TIMED variable names it), which
forks and reaps it and writes its rusage: the kernel carries a process's peak RSS across exec,
so a command forked from this Python process would show Python's own memory.
"""
import ctypes
import os
import re
import shutil
import signal
import sys
import tempfile
import time

POLL_S = 0.00025
RECORD_TIMEOUT_S = 60.0


def fail(text):
    print(f"measure.py: {text}", file=sys.stderr)
    sys.exit(2)


def resolve(argv):
    path = argv[0] if "/" in argv[0] else shutil.which(argv[0])
    if not path:
        fail(f"not found: {argv[0]}")
    return [path] + argv[1:]


ERR_FD = [2]


def spawn(argv, stdout_fd, new_session=False):
    return os.posix_spawn(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, stdout_fd, 1),
                                        (os.POSIX_SPAWN_DUP2, ERR_FD[0], 2)],
                          setsid=new_session)


class Usage:
    """The rusage files of the counted commands, made before the clock starts and read after."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="measure-")
        self.files = []
        self.run_timed = os.environ.get("RUN_TIMED", "")
        if not os.access(self.run_timed, os.X_OK):
            fail("RUN_TIMED must name the run_timed program")

    def wrap(self, argv):
        path = os.path.join(self.folder, str(len(self.files)))
        self.files.append(path)
        return [self.run_timed, path] + argv

    def read(self):
        """user, sys, peak RSS of each wrapped command that ended, in start order."""
        out = []
        for path in self.files:
            try:
                with open(path) as f:
                    user, system, rss = f.read().split()
                out.append((float(user), float(system), int(rss)))
            except (OSError, ValueError):
                pass
            try:
                os.remove(path)
            except OSError:
                pass
        os.rmdir(self.folder)
        return out


def recorded_pid(log):
    try:
        with open(log, "rb") as f:
            first = f.readline()
    except OSError:
        return 0
    match = re.search(rb'"pid":(\d+)', first)
    return int(match.group(1)) if match else 0


def end_client(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                return
        except ChildProcessError:
            # Not ours (a launcher's child that another reaper adopted): gone or a zombie.
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return
            except (OSError, IndexError):
                return
        time.sleep(0.001)
    os.kill(pid, signal.SIGKILL)


def become_subreaper():
    # The launcher's client outlives the launcher; adopting it lets us reap it when it ends.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def parse(args):
    opts = {"shares": None, "record": None, "cwd": None, "stdout": "/dev/null", "stderr": None}
    i = 0
    while i < len(args) and args[i] != "--":
        name = args[i]
        if name == "--shares":
            opts["shares"] = (int(args[i + 1]), args[i + 2])
            i += 3
        elif name in ("--record", "--cwd", "--stdout", "--stderr"):
            opts[name[2:]] = args[i + 1]
            i += 2
        else:
            fail(f"unknown option {name}")
    if i >= len(args):
        fail("missing -- CMD")
    steps, kind = [], "run"
    current = []
    for word in args[i + 1:]:
        if word in ("--then", "--start"):
            steps.append((kind, current))
            kind, current = ("run" if word == "--then" else "start"), []
        else:
            current.append(word)
    steps.append((kind, current))
    if any(not argv for _, argv in steps):
        fail("empty command")
    if any(kind == "start" for kind, _ in steps[:-1]) or (steps[-1][0] == "start" and not opts["record"]):
        fail("--start comes last and needs --record")
    return opts, [(kind, resolve(argv)) for kind, argv in steps]


def run_shares(argv, count, list_path, out_fd, usage):
    with open(list_path) as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    commands = [usage.wrap(argv + lines[k::count]) for k in range(count)]
    start = time.perf_counter()
    pids = [spawn(command, out_fd) for command in commands]
    status_bad = []
    for pid in pids:
        _, status = os.waitpid(pid, 0)
        if status != 0:
            status_bad.append(status)
    wall = time.perf_counter() - start
    used = usage.read()
    # The copies run together: their peaks add up.
    return (wall, sum(u[0] for u in used), sum(u[1] for u in used), sum(u[2] for u in used),
            status_bad)


def run_sequence(steps, record, out_fd, usage):
    steps = [(kind, argv if kind == "start" else usage.wrap(argv)) for kind, argv in steps]
    status_bad = []
    record_at = None
    start = time.perf_counter()
    for kind, argv in steps:
        if kind == "start":
            spawn(argv, out_fd, new_session=True)
            continue
        pid = spawn(argv, out_fd)
        if record is None:
            _, status = os.waitpid(pid, 0)
        else:
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if record_at is None and recorded_pid(record):
                    record_at = time.perf_counter() - start
                if done:
                    break
                time.sleep(POLL_S)
        if status != 0:
            status_bad.append(status)
            break
    if record is not None and not status_bad:
        deadline = time.monotonic() + RECORD_TIMEOUT_S
        while record_at is None and time.monotonic() < deadline:
            if recorded_pid(record):
                record_at = time.perf_counter() - start
                break
            time.sleep(POLL_S)
        if record_at is None:
            status_bad.append("no client start record")
    wall = time.perf_counter() - start
    if record_at is not None:
        wall = max(wall, record_at)
    used = usage.read()
    # One after another: times add up, the peak is the largest one.
    return (wall, sum(u[0] for u in used), sum(u[1] for u in used),
            max((u[2] for u in used), default=0), status_bad, record_at)


def peak_threads(argv):
    pid = spawn(resolve(argv), os.open("/dev/null", os.O_WRONLY))
    peak = 0
    while True:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("Threads:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.001)
    print(peak)
    return 0 if status == 0 else 1


def main():
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--peak-threads" and args[1] == "--":
        return peak_threads(args[2:])
    if not args:
        fail("usage: measure.py OUT [options] -- CMD ...")
    out_path, args = args[0], args[1:]
    opts, steps = parse(args)
    if opts["cwd"]:
        os.chdir(opts["cwd"])
    out_fd = os.open(opts["stdout"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    if opts["stderr"]:
        ERR_FD[0] = os.open(opts["stderr"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    become_subreaper()
    usage = Usage()
    record_at = None
    if opts["shares"]:
        count, list_path = opts["shares"]
        wall, user, system, rss, bad = run_shares(steps[0][1], count, list_path, out_fd, usage)
    else:
        wall, user, system, rss, bad, record_at = run_sequence(steps, opts["record"], out_fd,
                                                               usage)
    if opts["record"]:
        pid = recorded_pid(opts["record"])
        if pid:
            end_client(pid)
        try:
            os.remove(opts["record"])
        except FileNotFoundError:
            pass
    if bad:
        print(f"measure.py: {' '.join(steps[0][1][:2])}...: exit status {bad}", file=sys.stderr)
        return 1
    line = f"{wall:.6f} {user:.6f} {system:.6f} {int(rss)}"
    if record_at is not None:
        line += f" {record_at:.6f}"
    with open(out_path, "a") as out:
        out.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
