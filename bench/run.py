#!/usr/bin/env python3
"""The benchmark: quorvane's walk against cat of the same two files, the time
and the system calls each expired user costs, and peak memory. With a second
binary (--before), the per-user figures are measured for both, alternately,
on the same trees. Prints the figures and writes bench/RESULTS.md.

usage: run.py QUORVANE_BINARY SCRATCH_DIR [--before OTHER_BINARY] [--quick]"""
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = ["C:\\EZY", "-L10", "-E20", "-U1", "-S2"]


def make_tree(path, users, expired):
    if not os.path.exists(os.path.join(path, "EZY", "USERS.BBS")):
        subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), path,
                        str(users), str(expired)], check=True)
        shutil.copy(os.path.join(path, "EZY", "USERS.BBS"),
                    os.path.join(path, "USERS.BBS.orig"))


def reset(path):
    """Undo a run: the original USERS.BBS, an empty message base, an empty log."""
    shutil.copy(os.path.join(path, "USERS.BBS.orig"), os.path.join(path, "EZY", "USERS.BBS"))
    msg = os.path.join(path, "EZY", "MSG")
    for root, _, files in os.walk(msg):
        for name in files:
            os.remove(os.path.join(root, name))
    fresh_journal(path)


def message_base(path):
    """The files a BBS's message base holds once messages were posted: the
    three indexes and the header and text files of the two areas the nights
    post into, empty (a night that finds them missing looks each name up in
    its directory, as a first night ever does)."""
    msg = os.path.join(path, "EZY", "MSG")
    for name, size in (("MSGFAST.BBS", 0), ("MSGEXPRT.BBS", 1536), ("MSGCOUNT.BBS", 3072)):
        with open(os.path.join(msg, name), "wb") as f:
            f.write(b"\0" * size)
    for area in (1, 2):
        for kind in ("MH", "MT"):
            open(os.path.join(msg, "AREA1", f"{kind}{area:05d}.BBS"), "wb").close()


def fresh_journal(path):
    """A nightly run finds its journal there already (beside USERS.BBS), with
    nothing in it but its first line, so that no run pays for making it."""
    for name in ("QUORVANE.OLD", "QUORVANE.NEW"):
        if os.path.exists(os.path.join(path, "EZY", name)):
            os.remove(os.path.join(path, "EZY", name))
    with open(os.path.join(path, "EZY", "QUORVANE.LOG"), "w") as f:
        f.write("2016-01-01 00:00:00 - journal home=/bench\r\n")
    # A build from before the journal moved keeps its log in the current
    # directory: emptied too, so that both builds start each run alike.
    open(os.path.join(path, "work", "QUORVANE.LOG"), "wb").close()


def timed(argv, cwd=None, env=None):
    """Wall time of one run."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.run(argv, cwd=cwd, env=env, stdout=null, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed: {proc.stderr.decode()}")
    return elapsed


def peak_memory(argv, cwd, env):
    """Peak resident memory (KiB) of one run, from /usr/bin/time -v (the
    rusage of a child forked from here would count this process's pages)."""
    out = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr.decode())
    return int(match.group(1))


def env_for(path):
    env = dict(os.environ)
    env["QUORVANE_DRIVE_C"] = path
    env.pop("QUORVANE_NOW", None)
    return env


def run_of(binary, path):
    return [binary] + ARGS, os.path.join(path, "work"), env_for(path)


def bench_walk(binary, path, reps):
    """quorvane with nobody due and cat of the same files, alternately, warm."""
    users = os.path.join(path, "EZY", "USERS.BBS")
    ext = os.path.join(path, "EZY", "USERSEXT.BBS")
    argv, cwd, env = run_of(binary, path)
    ours, cats = [], []
    # Nobody is due, so a run changes nothing but its two log lines: the
    # files are not reset between runs (a fresh copy of USERS.BBS would be
    # written back while the next command runs, and cost only one side).
    reset(path)
    message_base(path)
    timed(["cat", users, ext])  # warm the cache
    for _ in range(reps):
        ours.append(timed(argv, cwd, env))
        cats.append(timed(["cat", users, ext]))
    reset(path)
    return statistics.median(ours), statistics.median(cats), peak_memory(argv, cwd, env)


def bench_due(binaries, path, reps):
    """Median wall time of each binary on one tree, run alternately."""
    times = {b: [] for b in binaries}
    for _ in range(reps):
        for binary in binaries:
            reset(path)
            times[binary].append(timed(*run_of(binary, path)))
    reset(path)
    return {b: statistics.median(t) for b, t in times.items()}


def processor_time(argv, cwd, env):
    """User and system seconds of one run, as the kernel accounts the child
    (the split between the two is the kernel's sampling; their sum is exact)."""
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return usage.ru_utime, usage.ru_stime


def journal_lines(path):
    """The mean length in bytes (CR LF counted) of a user's intent line and
    of a batch's posted and done lines, in the journal a night left."""
    sizes = {"notice": [], "posted": [], "lowered": []}
    with open(os.path.join(path, "EZY", "QUORVANE.LOG"), "rb") as f:
        for line in f:
            # The kind after the stamp, the line's check ("#XXXXXXXX") and the run.
            words = line.split(b" ", 5)
            kind = words[4] if len(words) > 4 and words[2].startswith(b"#") else b""
            if kind.decode(errors="replace") in sizes:
                sizes[kind.decode()].append(len(line))
    return tuple(round(statistics.mean(sizes[k])) for k in ("notice", "posted", "lowered"))


def seeded_base(binary, scratch):
    """A message base in use: what one night of a tree of 20 users, one of
    them due, left in it (each area's files, the indexes and the flags
    there already, as on a BBS that has posted before)."""
    seed = os.path.join(scratch, "u20-e1")
    base = os.path.join(seed, "MSG.seed")
    if not os.path.exists(base):
        make_tree(seed, 20, 1)
        reset(seed)
        message_base(seed)
        timed(*run_of(binary, seed))
        shutil.copytree(os.path.join(seed, "EZY", "MSG"), base)
    return base


def reset_with_base(path, base):
    reset(path)
    shutil.copytree(base, os.path.join(path, "EZY", "MSG"), dirs_exist_ok=True)


def summary_sizes(path, base):
    """The length of the SysOp's summary as the night posted it (the text
    it added to the SysOp's area) and of its work file, whose lines end in
    CR LF where the text's end in CR."""
    name = os.path.join("AREA1", "MT00002.BBS")
    with open(os.path.join(path, "EZY", "MSG", name), "rb") as f:
        text = f.read()[os.path.getsize(os.path.join(base, name)):]
    return len(text), len(text) + max(text.count(b"\r") - 1, 0)


def bench_against_floor(binary, scratch, reps, users=20000, due=10000, stride=1):
    """A dense night (10,000 due of 20,000, or of 100,000) against
    bench/floor.cc, in rounds of three: the quiet night of the same tree,
    the dense one, the floor, so that the machine's load of the moment falls
    on both sides alike. Both nights start from a message base in use, as
    the floor starts from files that are there. The floor's figures
    (medians), and the night's cost per due user with the ratios. stride:
    the records from one of the floor's due users to the next."""
    dense = os.path.join(scratch, f"u{users}-e{due}")
    quiet = os.path.join(scratch, f"u{users}-e0")
    make_tree(dense, users, due)
    make_tree(quiet, users, 0)
    base = seeded_base(binary, scratch)
    floor_bin = os.path.join(os.path.dirname(binary), "floor")
    floor_dir = os.path.join(scratch, "floor")
    os.makedirs(floor_dir, exist_ok=True)
    reset_with_base(dense, base)
    timed(*run_of(binary, dense))
    lines = journal_lines(dense) + summary_sizes(dense, base)
    quiets, denses, floors = [], [], []
    for _ in range(reps):
        for path, times in ((quiet, quiets), (dense, denses)):
            reset_with_base(path, base)
            start = time.perf_counter()
            user, system = processor_time(*run_of(binary, path))
            times.append((time.perf_counter() - start, user, system))
        out = subprocess.run([floor_bin, floor_dir] + [str(n) for n in lines + (stride,)],
                             check=True, capture_output=True, text=True)
        floors.append(dict((k, float(v)) for k, v in (l.split() for l in out.stdout.splitlines())))
    reset(dense)
    reset(quiet)
    floor = {k: statistics.median(f[k] for f in floors) for k in floors[0]}
    # Per due user: the dense night less the quiet one, round by round for
    # the ratios, and as medians of each side: wall, user, user + system.
    nights = [(d[0] - q[0]) / due * 1e6 for q, d in zip(quiets, denses)]
    ratios = [n / f["sequence"] for n, f in zip(nights, floors)]
    sides = (lambda t: t[0], lambda t: t[1], lambda t: t[1] + t[2])
    wall, user, both = ((statistics.median(map(side, denses)) -
                         statistics.median(map(side, quiets))) / due * 1e6 for side in sides)
    return floor, {"night": wall, "ratio": wall / floor["sequence"], "low": min(ratios),
                   "high": max(ratios), "median": statistics.median(ratios), "lines": lines,
                   "user": user, "both": both, "rounds": reps}


def instructions(argv, cwd, env):
    """The instructions one run executes, as valgrind's callgrind counts
    them (the same count, but for a few, every run)."""
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, check=True)
    return int(re.search(r"Collected : (\d+)", out.stderr).group(1))


def bench_instructions(binaries, scratch, pairs=3):
    """The instructions each due user costs: the dense night (10,000 due of
    20,000) less the quiet one of the same tree, counted by callgrind, the
    two run alternately (and each binary in turn), both from a message base
    in use; the median of the pairs."""
    dense = os.path.join(scratch, "u20000-e10000")
    quiet = os.path.join(scratch, "u20000-e0")
    make_tree(dense, 20000, 10000)
    make_tree(quiet, 20000, 0)
    base = seeded_base(binaries[0], scratch)
    per = {b: [] for b in binaries}
    for _ in range(pairs):
        for b in binaries:
            counts = []
            for path in (quiet, dense):
                reset_with_base(path, base)
                counts.append(instructions(*run_of(b, path)))
            per[b].append((counts[1] - counts[0]) / 10000)
    reset(dense)
    reset(quiet)
    return {b: statistics.median(v) for b, v in per.items()}


def syscalls(binary, path):
    """System calls of one run, by name, from strace -c -f."""
    reset(path)
    out = os.path.join(path, "strace.txt")
    argv, cwd, env = run_of(binary, path)
    subprocess.run(["strace", "-c", "-f", "-o", out] + argv, cwd=cwd, env=env,
                   stdout=subprocess.DEVNULL, check=True)
    reset(path)
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and re.match(r"^[\d.]+$", fields[0]) and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def syncs_per_user(binary, path, due):
    """fdatasync and fsync calls of one run, per due user."""
    counts = syscalls(binary, path)
    return (counts.get("fdatasync", 0) + counts.get("fsync", 0)) / due


def aged_journal(path, years):
    """Writes the journal of years of nightly runs on the tree at path, as
    the journal writes them: three users lowered a night, summarised."""
    lines = ["2016-01-01 00:00:00 - journal home=/bench"]
    for night in range(365 * years):
        year, day = 2016 + night // 365, night % 365
        stamp = "%04d-%02d-%02d 01:00:00" % (year, 1 + day // 31, 1 + day % 28)
        run = "R%04d%02d%02d010000-%d" % (year, 1 + day // 31, 1 + day % 28, 1000 + night)
        at = stamp + " " + run + " "
        lines.append(at + "start L=10 E=20 U=1 S=2 W=0 home=/bench dir=C:\\EZY\\")
        for u in range(3):
            lines.append(at + "notice record=%d old=20 new=10 area=1 at=%d name=GONE %d %d"
                         % (u, night * 3, night, u))
        lines.append(at + "posted area=1 at=%d first=%d count=3" % (night * 3, night * 3 + 1))
        lines.append(at + "lowered area=1 at=%d" % (night * 3))
        lines.append(at + "sumintent covers=%s area=2 at=%d names=3" % (run, night))
        lines.append(at + "summary covers=%s area=2 msg=%d names=3" % (run, night + 1))
        lines.append(at + "end lowered=3 done")
    with open(os.path.join(path, "EZY", "QUORVANE.LOG"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")


def bench_ten_years(binary, scratch, reps):
    """A quiet night after ten years of nights (the first run after them
    rotates the log) against the same tree with a fresh log, alternately."""
    aged, fresh = os.path.join(scratch, "u20000-aged"), os.path.join(scratch, "u20000-fresh")
    for path in (aged, fresh):
        shutil.rmtree(path, ignore_errors=True)
        make_tree(path, 20000, 0)
    aged_journal(aged, 10)
    fresh_journal(fresh)
    timed(*run_of(binary, aged))  # the night after the ten years: it rotates
    timed(*run_of(binary, fresh))
    ours, theirs = [], []
    for _ in range(reps):
        ours.append(timed(*run_of(binary, aged)))
        theirs.append(timed(*run_of(binary, fresh)))
    return statistics.median(ours), statistics.median(theirs), peak_memory(*run_of(binary, aged))


def bench_runs(binary, scratch, reps):
    """quorvane-inspect runs of a journal (rotated once) of one year and of
    ten years, on the day after its last night (so that the archive's last
    400 days of runs are the ones a SysOp looks at): against cat of what it
    reads, alternately, and its peak memory at each age."""
    inspect = os.path.join(os.path.dirname(binary), "quorvane-inspect")
    out = {}
    for years in (1, 10):
        path = os.path.join(scratch, f"u20000-aged{years}")
        shutil.rmtree(path, ignore_errors=True)
        make_tree(path, 20000, 0)
        aged_journal(path, years)
        env, cwd = env_for(path), os.path.join(path, "work")
        env["QUORVANE_NOW"] = f"{2016 + years}-01-01 12:00:00"
        timed([binary] + ARGS, cwd, env)  # rotates
        files = [os.path.join(path, "EZY", n) for n in ("QUORVANE.OLD", "QUORVANE.LOG")]
        listing, cat = [], []
        for _ in range(reps):
            listing.append(timed([inspect, "runs", "C:\\EZY"], cwd, env))
            cat.append(timed(["cat"] + files))
        out[years] = (statistics.median(listing), statistics.median(cat),
                      peak_memory([inspect, "runs", "C:\\EZY"], cwd, env),
                      sum(os.path.getsize(f) for f in files))
    return out


def night_peak(argv, cwd, env):
    """The peak resident memory (KiB) of one run, from /usr/bin/time (the
    rusage of a child forked from here would count this process's pages)."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(out.stderr.decode().strip().splitlines()[-1])


def bench_aging(binaries, scratch):
    """Four years of nightly runs with 20 users lowered a night (the same 20
    made due again each night), the journal rotated as it grows: each
    night's peak memory, the largest of the first year and of the last,
    for each build."""
    out = {}
    for b in binaries:
        path = os.path.join(scratch, "u1000-e20-aging")
        shutil.rmtree(path, ignore_errors=True)
        make_tree(path, 1000, 20)
        reset(path)
        argv, cwd, env = run_of(b, path)
        peaks = []
        day = 0
        for year in range(2023, 2027):
            for month in range(1, 13):
                for mday in range(1, 29 if month == 2 else 31):
                    env["QUORVANE_NOW"] = "%04d-%02d-%02d 01:00:00" % (year, month, mday)
                    shutil.copy(os.path.join(path, "USERS.BBS.orig"),
                                os.path.join(path, "EZY", "USERS.BBS"))
                    peaks.append((year, night_peak(argv, cwd, env)))
                    day += 1
        first = max(p for y, p in peaks if y == 2023)
        last = max(p for y, p in peaks if y == 2026)
        archive = os.path.join(path, "EZY", "QUORVANE.OLD")
        out[b] = (first, last, max(p for _, p in peaks), day,
                  os.path.getsize(archive) if os.path.exists(archive) else 0)
        reset(path)
    return out


def bench_report(binary, scratch, reps):
    """quorvane-inspect report at ten years of nights (the tree bench_runs
    made) against cat of what it reads: the archive, the journal and both
    user files; alternately, and its peak memory."""
    inspect = os.path.join(os.path.dirname(binary), "quorvane-inspect")
    path = os.path.join(scratch, "u20000-aged10")
    env, cwd = env_for(path), os.path.join(path, "work")
    files = [os.path.join(path, "EZY", n)
             for n in ("QUORVANE.OLD", "QUORVANE.LOG", "USERS.BBS", "USERSEXT.BBS")]
    argv = [inspect, "report", "C:\\EZY", os.path.join(scratch, "report.html")]
    ours, cat = [], []
    for _ in range(reps):
        ours.append(timed(argv, cwd, env))
        cat.append(timed(["cat"] + files))
    return statistics.median(ours), statistics.median(cat), peak_memory(argv, cwd, env)


def bench_inspect(binary, scratch, reps):
    """quorvane-inspect users of a million users against cat of the user
    files, and check of a message base against cat of its files, each pair
    run alternately."""
    inspect = os.path.join(os.path.dirname(binary), "quorvane-inspect")
    path = os.path.join(scratch, "u1000000-e0")
    env = env_for(path)
    cwd = os.path.join(path, "work")
    users = [os.path.join(path, "EZY", name) for name in ("USERS.BBS", "USERSEXT.BBS")]
    listing, cat_users = [], []
    for _ in range(max(3, reps // 2)):
        listing.append(timed([inspect, "users", "C:\\EZY", "-E20"], cwd, env))
        cat_users.append(timed(["cat"] + users))
    # The same after a busy night (10,000 of a million lowered): the journal
    # it left is read too, as the next night would read it.
    busy = os.path.join(scratch, "u1000000-e10000")
    make_tree(busy, 1000000, 10000)
    reset(busy)
    timed(*run_of(binary, busy))
    busy_users = [os.path.join(busy, "EZY", name) for name in ("USERS.BBS", "USERSEXT.BBS")]
    after_busy, cat_busy = [], []
    for _ in range(max(3, reps // 2)):
        after_busy.append(timed([inspect, "users", "C:\\EZY", "-E20"], os.path.join(busy, "work"),
                                env_for(busy)))
        cat_busy.append(timed(["cat"] + busy_users))
    journal_size = os.path.getsize(os.path.join(busy, "EZY", "QUORVANE.LOG"))
    reset(busy)
    # A message base of 100,002 messages: the notices of 50,000 due users in
    # area 1, the same users made due again and noticed in area 3, and the
    # two summaries in area 2 (an area holds at most 65,535).
    base = os.path.join(scratch, "u50000-e50000")
    make_tree(base, 50000, 50000)
    reset(base)
    timed(*run_of(binary, base))
    shutil.copy(os.path.join(base, "USERS.BBS.orig"), os.path.join(base, "EZY", "USERS.BBS"))
    fresh_journal(base)
    argv, cwd, env = run_of(binary, base)
    timed([binary] + [a if a != "-U1" else "-U3" for a in ARGS], cwd, env)
    msg = os.path.join(base, "EZY", "MSG")
    files = [os.path.join(root, name) for root, _, names in os.walk(msg) for name in names]
    checking, cat_base = [], []
    for _ in range(reps):
        checking.append(timed([inspect, "check", "C:\\EZY"], os.path.join(base, "work"),
                              env_for(base)))
        cat_base.append(timed(["cat"] + files))
    reset(base)
    return (statistics.median(listing), statistics.median(cat_users),
            statistics.median(checking), statistics.median(cat_base),
            (statistics.median(after_busy), statistics.median(cat_busy), journal_size))


def per_user_calls(binary, scratch):
    """System calls of a run with 2000 users due less one with 1000 (all of
    each tree due), per user: what one more due user costs, the run's own
    calls (start, the summary) cancelled out."""
    base = syscalls(binary, os.path.join(scratch, "u1000-e1000"))
    many = syscalls(binary, os.path.join(scratch, "u2000-e2000"))
    calls = {name: (many.get(name, 0) - base.get(name, 0)) / 1000
             for name in set(base) | set(many)}
    return {k: v for k, v in calls.items() if v > 0.001}


WHERE_THEY_GO = """
Where the calls of a batch go (up to 1,024 due users, all under one lock of
the area's header file): `fcntl` (that lock), two `fcntl` (one range lock of
each user file over the batch), two `pread64` (the batch's records read
afresh, one read per file), `lseek` (the header count), `write` +
`fdatasync` (the intents in the log), `write` + `lseek` + `fdatasync` (the
texts), `write` + `lseek` + `fdatasync` (the headers), `write` +
`fdatasync` (the MSGFAST.BBS entries), `pread64` (MSGEXPRT.BBS), `pwrite64`
+ `fdatasync` (the area's count), one `pwrite64` per user (the level's two
bytes), `fdatasync` (USERS.BBS), `write` (the posted and done lines, which
ride on the journal's next sync), three `fcntl` (the locks released). Per
due user that is one call and a few hundredths; the syncs, which wait for
the disk, are six a batch.
"""


def bench_big_template(binary, scratch):
    """Peak memory of a night with a 900 KB USERMSG.TXT and 1,000 due users,
    and whether the same night finishes under ulimit -v 1000000 (1 GB of
    address space): a batch writes its texts a few MiB at a time."""
    path = os.path.join(scratch, "u1000-e1000-big")
    make_tree(path, 1000, 1000)
    line = "x" * 70 + " @FIRSTNAME@\r\n"
    with open(os.path.join(path, "work", "USERMSG.TXT"), "w", newline="") as f:
        f.write(line * (900 * 1024 // len(line)))
    reset(path)
    memory = peak_memory(*run_of(binary, path))
    reset(path)
    argv, cwd, env = run_of(binary, path)
    limited = subprocess.run(["bash", "-c", 'ulimit -v 1000000 && exec "$@"', "bash"] + argv,
                             cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode
    return memory, limited


def main():
    binary, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    before = None
    if "--before" in sys.argv:
        before = os.path.abspath(sys.argv[sys.argv.index("--before") + 1])
    quick = "--quick" in sys.argv
    sizes = [1000, 100000] if quick else [1000, 100000, 1000000, 5000000]
    reps = 5 if quick else 11
    os.makedirs(scratch, exist_ok=True)

    walks = []
    for users in sizes:
        path = os.path.join(scratch, f"u{users}-e0")
        make_tree(path, users, 0)
        # A small tree's run is a millisecond or two: more pairs for a steady median.
        ours, cat, memory = bench_walk(binary, path, reps if users > 1000 else max(reps, 41))
        walks.append((users, ours, cat, memory))
        print(f"walk of {users:>9} users, nobody due: quorvane {ours * 1000:8.1f} ms, "
              f"cat {cat * 1000:8.1f} ms, ratio {ours / cat:5.3f}, peak {memory} KiB", flush=True)

    binaries = [binary] + ([before] if before else [])
    dues = []
    make_tree(os.path.join(scratch, "u1000-e1000"), 1000, 1000)
    make_tree(os.path.join(scratch, "u2000-e2000"), 2000, 2000)
    for due in (1000, 10000):
        base_path = os.path.join(scratch, "u100000-e0")
        path = os.path.join(scratch, f"u100000-e{due}")
        make_tree(base_path, 100000, 0)
        make_tree(path, 100000, due)
        base = bench_due(binaries, base_path, reps)
        full = bench_due(binaries, path, reps)
        per = {b: (full[b] - base[b]) / due * 1e6 for b in binaries}
        memory = peak_memory(*run_of(binary, path))
        dues.append((due, full, per, memory))
        print(f"100,000 users, {due} due: " + ", ".join(
            f"{'after' if b == binary else 'before'} {full[b] * 1000:.1f} ms "
            f"({per[b]:.1f} us per due user)" for b in binaries) + f", peak {memory} KiB",
            flush=True)

    # 10,000 due of 20,000 users: the time each costs, and its syncs.
    make_tree(os.path.join(scratch, "u20000-e0"), 20000, 0)
    make_tree(os.path.join(scratch, "u20000-e10000"), 20000, 10000)
    base = bench_due(binaries, os.path.join(scratch, "u20000-e0"), reps)
    full = bench_due(binaries, os.path.join(scratch, "u20000-e10000"), reps)
    half = {b: (full[b] - base[b]) / 10000 * 1e6 for b in binaries}
    syncs = {b: syncs_per_user(b, os.path.join(scratch, "u20000-e10000"), 10000)
             for b in binaries}
    print("20,000 users, 10,000 due: " + ", ".join(
        f"{'after' if b == binary else 'before'} {half[b]:.1f} us per due user, "
        f"{syncs[b]:.3f} syncs per due user" for b in binaries), flush=True)

    aged, fresh, aged_memory = bench_ten_years(binary, scratch, reps)
    print(f"a quiet night after ten years of nights: {aged * 1000:.1f} ms, with a fresh log "
          f"{fresh * 1000:.1f} ms, ratio {aged / fresh:.3f}, peak {aged_memory} KiB", flush=True)

    runs = bench_runs(binary, scratch, reps)
    for years, (listing, cat, memory, size) in runs.items():
        print(f"quorvane-inspect runs after {years} years ({size / 1024:.0f} KiB read): "
              f"{listing * 1000:.1f} ms, cat {cat * 1000:.1f} ms, ratio {listing / cat:.2f}, "
              f"peak {memory} KiB", flush=True)

    aging = bench_aging(binaries, scratch)
    for b in binaries:
        first, last, most, nights, archive = aging[b]
        print(f"four years of nights, 20 lowered a night ({'after' if b == binary else 'before'}): "
              f"peak of the first year {first} KiB, of the last {last} KiB "
              f"({last / first:.2f}x), of any night {most} KiB; archive {archive / 1024:.0f} KiB "
              f"after {nights} nights", flush=True)

    report, report_cat, report_memory = bench_report(binary, scratch, reps)
    print(f"quorvane-inspect report after 10 years: {report * 1000:.1f} ms, cat of what it reads "
          f"{report_cat * 1000:.1f} ms, ratio {report / report_cat:.2f}, peak {report_memory} KiB",
          flush=True)

    listing, cat_users, checking, cat_base, busy = bench_inspect(binary, scratch, reps)
    print(f"quorvane-inspect users of 1,000,000 users {listing * 1000:.1f} ms, cat of the user "
          f"files {cat_users * 1000:.1f} ms, ratio {listing / cat_users:.2f}; check of 100,002 "
          f"messages {checking * 1000:.1f} ms, cat of the message base {cat_base * 1000:.1f} ms, "
          f"ratio {checking / cat_base:.2f}", flush=True)
    print(f"quorvane-inspect users of 1,000,000 users after a night that lowered 10,000 (a "
          f"{busy[2] / 1024:.0f} KiB journal): {busy[0] * 1000:.1f} ms, cat of the user files "
          f"{busy[1] * 1000:.1f} ms, ratio {busy[0] / busy[1]:.2f}", flush=True)

    big_memory, big_status = bench_big_template(binary, scratch)
    print(f"a 900 KB template, 1,000 due: peak {big_memory} KiB; under ulimit -v 1000000 "
          f"status {big_status}", flush=True)

    calls = {b: per_user_calls(b, scratch) for b in binaries}

    # The floor: a program that makes only the calls of the due users'
    # batches and of the SysOp's summary, run in turn with the dense night
    # and the quiet one.
    floor, against = bench_against_floor(binary, scratch, 2 * reps + 1)
    # The same where few are due: 10,000 of 100,000, a due user every tenth
    # record, the floor's levels and spans as far apart.
    floor_far, against_far = bench_against_floor(binary, scratch, 2 * reps + 1, 100000, 10000, 10)
    print(f"10,000 due of 100,000 against the floor, run in turn: {against_far['night']:.1f} us "
          f"per due user, the floor's sequence {floor_far['sequence']:.1f} us, ratio "
          f"{against_far['ratio']:.2f} (pair by pair {against_far['low']:.2f} to "
          f"{against_far['high']:.2f}, median {against_far['median']:.2f})", flush=True)
    counted = bench_instructions(binaries, scratch) if shutil.which("valgrind") else {}
    for b in counted:
        print(f"instructions per due user ({'after' if b == binary else 'before'}, callgrind, "
              f"10,000 due of 20,000): {counted[b]:,.0f}", flush=True)
    print("floor: " + ", ".join(f"{k} {v:.2f} us" for k, v in floor.items()))
    print(f"10,000 due of 20,000 against the floor, run in turn: {against['night']:.1f} us per "
          f"due user, the floor's sequence {floor['sequence']:.1f} us, ratio "
          f"{against['ratio']:.2f} (pair by pair {against['low']:.2f} to {against['high']:.2f}, "
          f"median {against['median']:.2f}); the journal's lines {against['lines']}", flush=True)
    floor_cpu = floor["sequence-user"] + floor["sequence-system"]
    print(f"its processor time per due user: user {against['user']:.2f} us, the floor's "
          f"{floor['sequence-user']:.2f} us; user and system {against['both']:.2f} us, the "
          f"floor's {floor_cpu:.2f} us, ratio {against['both'] / floor_cpu:.2f}", flush=True)
    for b in binaries:
        print(f"system calls per expired user ({'after' if b == binary else 'before'}): "
              f"{sum(calls[b].values()):.2f}: " +
              ", ".join(f"{k} {v:.2f}" for k, v in sorted(calls[b].items())))

    # The time of make check is measured apart (it is not this benchmark's
    # to run): its section of the file is kept as it stands.
    results = os.path.join(HERE, "RESULTS.md")
    kept = ""
    if os.path.exists(results):
        with open(results) as f:
            text = f.read()
        if "\n## make check" in text:
            kept = text[text.index("\n## make check"):]
    with open(results, "w") as f:
        f.write(f"Measured {time.strftime('%Y-%m-%d')} on {platform.machine()}, "
                f"{os.cpu_count()} cores, {platform.system()} {platform.release()}; "
                f"medians of {reps} warm runs, each pair run alternately."
                + (f" Before: revision {os.environ.get('BENCH_BEFORE', '(unnamed)')}." if before
                   else "") + "\n\n")
        f.write("The walk, nobody due, against `cat USERS.BBS USERSEXT.BBS`:\n\n")
        f.write("| users | quorvane | cat of both files | ratio | peak memory |\n")
        f.write("|---:|---:|---:|---:|---:|\n")
        for users, ours, cat, memory in walks:
            f.write(f"| {users:,} | {ours * 1000:.1f} ms | {cat * 1000:.1f} ms | "
                    f"{ours / cat:.3f} | {memory / 1024:.1f} MiB |\n")
        f.write("\nEach due user, in a tree of 100,000 users (the run less the walk, per user):\n\n")
        head = "| due | this build | per due user |"
        rule = "|---:|---:|---:|"
        if before:
            head += " before | per due user | faster |"
            rule += "---:|---:|---:|"
        f.write(head + "\n" + rule + "\n")
        for due, full, per, memory in dues:
            row = f"| {due:,} | {full[binary] * 1000:.1f} ms | {per[binary]:.1f} µs |"
            if before:
                row += (f" {full[before] * 1000:.1f} ms | {per[before]:.1f} µs | "
                        f"{per[before] / per[binary]:.1f}× |")
            f.write(row + "\n")
        f.write("\n10,000 due in a tree of 20,000 users (the run less the walk of the same "
                "tree with nobody due, per due user):\n\n")
        if before:
            f.write("| | this build | before | faster |\n|---|---:|---:|---:|\n")
            f.write(f"| per due user | {half[binary]:.1f} µs | {half[before]:.1f} µs | "
                    f"{half[before] / half[binary]:.1f}× |\n")
            f.write(f"| syncs per due user | {syncs[binary]:.3f} | {syncs[before]:.3f} | |\n")
        else:
            f.write(f"- per due user {half[binary]:.1f} µs, syncs per due user "
                    f"{syncs[binary]:.3f}\n")
        f.write(f"\nA quiet night (20,000 users, nobody due) after ten years of nightly runs in "
                f"its log, against the same tree with a fresh log: {aged * 1000:.1f} ms against "
                f"{fresh * 1000:.1f} ms, {aged / fresh:.3f}×; peak memory "
                f"{aged_memory / 1024:.1f} MiB.\n")
        f.write("\n`quorvane-inspect runs`, the journal rotated once, on the day after its last "
                "night, against cat of the archive and the journal it reads:\n\n"
                "| age | read | runs | cat | ratio | peak memory |\n"
                "|---:|---:|---:|---:|---:|---:|\n")
        for years, (r_time, r_cat, r_memory, r_size) in runs.items():
            f.write(f"| {years} years | {r_size / 1024:.0f} KiB | {r_time * 1000:.1f} ms | "
                    f"{r_cat * 1000:.1f} ms | {r_time / r_cat:.2f} | {r_memory / 1024:.1f} MiB |\n")
        f.write("\nFour years of nightly runs with 20 users lowered a night (the journal rotated "
                "as it grows), each night's peak memory:\n\n")
        f.write("| build | first year's largest | last year's largest | last / first | any night |"
                " archive |\n|---|---:|---:|---:|---:|---:|\n")
        for b in binaries:
            first, last, most, nights, archive = aging[b]
            f.write(f"| {'this build' if b == binary else 'before'} | {first / 1024:.1f} MiB | "
                    f"{last / 1024:.1f} MiB | {last / first:.2f} | {most / 1024:.1f} MiB | "
                    f"{archive / 1024:.0f} KiB |\n")
        f.write(f"\n`quorvane-inspect report` after ten years (20,000 users): "
                f"{report * 1000:.1f} ms against cat of the archive, the journal and the user "
                f"files {report_cat * 1000:.1f} ms ({report / report_cat:.2f}×); peak memory "
                f"{report_memory / 1024:.1f} MiB.\n")
        f.write(f"\nquorvane-inspect: `users` of 1,000,000 users {listing * 1000:.1f} ms against "
                f"cat of the user files {cat_users * 1000:.1f} ms ({listing / cat_users:.2f}×); "
                f"`check` of a base of 100,002 messages {checking * 1000:.1f} ms against cat of "
                f"its files {cat_base * 1000:.1f} ms ({checking / cat_base:.2f}×); `users` "
                f"again after a night that lowered 10,000 of them (its journal {busy[2] / 1024:.0f} "
                f"KiB, read too) {busy[0] * 1000:.1f} ms against {busy[1] * 1000:.1f} ms "
                f"({busy[0] / busy[1]:.2f}×).\n")
        f.write(f"\nA night with a 900 KB USERMSG.TXT and 1,000 due users: peak memory "
                f"{big_memory / 1024:.1f} MiB; the same night under `ulimit -v 1000000` ends "
                f"with status {big_status}.\n")
        f.write("\nSystem calls per expired user (a run with 2,000 due less one with 1,000):\n\n")
        for b in binaries:
            f.write(f"- {'this build' if b == binary else 'before'}: "
                    f"{sum(calls[b].values()):.1f}: " +
                    ", ".join(f"{k} {v:.2f}" for k, v in sorted(calls[b].items())) + "\n")
        f.write(WHERE_THEY_GO)
        lines = against["lines"]
        f.write(f"\nMeasured by bench/floor.cc (medians of {against['rounds']} runs), a program "
                f"that makes only these calls, for 10 batches of 1,024, and then those of the "
                f"SysOp's summary (its work file, text, header, index entry and count): the "
                f"whole sequence, per due user, {floor['sequence']:.1f} µs; alone: " +
                ", ".join(f"{k} {v:.2f} µs" for k, v in floor.items()
                          if not k.startswith("sequence")) +
                f". The floor writes as many bytes as the dense night does: {lines[0]}, "
                f"{lines[1]} and {lines[2]} of the journal for a user's intent and a batch's "
                f"posted and done lines, {lines[3]:,} of the summary's text and {lines[4]:,} of "
                f"its work file. Each of its runs came after a quiet night and a dense one, in "
                f"rounds, and both nights started from a message base in use (what a night of "
                f"20 users left), as the floor starts from files that are there. A night of "
                f"10,000 due of 20,000 cost {against['night']:.1f} µs per due user in those "
                f"rounds, {against['ratio']:.2f}× that sequence (the ratio of the medians; "
                f"round by round {against['low']:.2f}× to {against['high']:.2f}×, median "
                f"{against['median']:.2f}×).\n")
        f.write(f"\nThe same rounds on a tree of 100,000 users, 10,000 due (every tenth "
                f"record), the floor's batches each locking and reading the span of their "
                f"users' records and writing each level where its user lies: the night "
                f"{against_far['night']:.1f} µs per due user, the floor's sequence "
                f"{floor_far['sequence']:.1f} µs, {against_far['ratio']:.2f}× (round by round "
                f"{against_far['low']:.2f}× to {against_far['high']:.2f}×, median "
                f"{against_far['median']:.2f}×).\n")
        if counted:
            f.write("\nInstructions per due user (valgrind's callgrind, the dense night of "
                    "10,000 due of 20,000 less the quiet night of the same tree, medians of "
                    "three pairs run in turn): " +
                    "; ".join(f"{'this build' if b == binary else 'before'} {counted[b]:,.0f}"
                              for b in binaries) +
                    (f" (before / this build {counted[before] / counted[binary]:.2f})"
                     if before else "") +
                    ".\n")
        f.write(f"\nIts processor time per due user (the same rounds, the dense night less the "
                f"quiet one, medians): user space {against['user']:.2f} µs against the "
                f"floor's sequence {floor['sequence-user']:.2f} µs; user and system "
                f"{against['both']:.2f} µs against {floor_cpu:.2f} µs "
                f"({against['both'] / floor_cpu:.2f}×). The kernel samples the split between "
                f"user and system time; the sum is exact.\n")
        f.write(kept)


if __name__ == "__main__":
    main()
