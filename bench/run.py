#!/usr/bin/env python3
"""The benchmark: quorvane's walk against cat of the same two files, its peak
memory across sizes, and its system calls per expired user. Prints the
figures and writes them as a markdown table to bench/RESULTS.md.

usage: run.py QUORVANE_BINARY SCRATCH_DIR [--quick]"""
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
    """Undo a run: the original USERS.BBS, an empty message base."""
    shutil.copy(os.path.join(path, "USERS.BBS.orig"), os.path.join(path, "EZY", "USERS.BBS"))
    msg = os.path.join(path, "EZY", "MSG")
    for root, _, files in os.walk(msg):
        for name in files:
            os.remove(os.path.join(root, name))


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


def bench_walk(binary, path, reps):
    """Alternating runs of quorvane and cat on the same files, warm cache."""
    users = os.path.join(path, "EZY", "USERS.BBS")
    ext = os.path.join(path, "EZY", "USERSEXT.BBS")
    ours, cats = [], []
    work, env = os.path.join(path, "work"), env_for(path)
    timed(["cat", users, ext])  # warm the cache
    for _ in range(reps):
        reset(path)
        ours.append(timed([binary] + ARGS, cwd=work, env=env))
        cats.append(timed(["cat", users, ext]))
    reset(path)
    memory = peak_memory([binary] + ARGS, work, env)
    return statistics.median(ours), statistics.median(cats), memory


def syscalls(binary, path):
    """System calls of one run, by name, from strace -c -f."""
    reset(path)
    out = os.path.join(path, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", out, binary] + ARGS,
                   cwd=os.path.join(path, "work"), env=env_for(path),
                   stdout=subprocess.DEVNULL, check=True)
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and re.match(r"^[\d.]+$", fields[0]) and fields[-1] != "total":
                calls = int(fields[3])
                counts[fields[-1]] = calls
    return counts


def main():
    binary, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    quick = "--quick" in sys.argv
    sizes = [1000, 100000] if quick else [1000, 100000, 1000000]
    reps = 3 if quick else 5
    os.makedirs(scratch, exist_ok=True)
    rows = []
    for users in sizes:
        for expired in (0, 1000, 10000):
            if expired > users:
                continue
            path = os.path.join(scratch, f"u{users}-e{expired}")
            make_tree(path, users, expired)
            ours, cat, memory = bench_walk(binary, path, reps)
            rows.append((users, expired, ours, cat, memory))
            print(f"{users:>9} users {expired:>6} expired: quorvane {ours * 1000:9.1f} ms, "
                  f"cat {cat * 1000:8.1f} ms, ratio {ours / cat:5.2f}, peak {memory} KiB",
                  flush=True)

    # System calls per expired user: a run with 1000 expired less one with none.
    base = syscalls(binary, os.path.join(scratch, "u1000-e0"))
    many = syscalls(binary, os.path.join(scratch, "u1000-e1000"))
    per_user = {name: (many.get(name, 0) - base.get(name, 0)) / 1000
                for name in set(base) | set(many)}
    per_user = {k: v for k, v in per_user.items() if v > 0.001}
    total = sum(per_user.values())
    # The least the files need: the five message base files and the template
    # opened, positioned, read, written and closed once each, and one record
    # write.
    least = 6 * 5 + 1
    walk_reads = base.get("read", 0) + base.get("pread64", 0)
    print(f"system calls per expired user: {total:.2f} (least {least}, "
          f"ratio {total / least:.2f}): " +
          ", ".join(f"{k} {v:.2f}" for k, v in sorted(per_user.items())))
    print(f"reads of a whole 1000-user run with none expired: {walk_reads}")

    with open(os.path.join(HERE, "RESULTS.md"), "w") as f:
        f.write(f"Measured {time.strftime('%Y-%m-%d')} on {platform.machine()}, "
                f"{os.cpu_count()} cores, {platform.system()} {platform.release()}; "
                f"median of {reps} warm runs, alternating with cat.\n\n")
        f.write("| users | expired | quorvane | cat of both files | ratio | peak memory |\n")
        f.write("|---:|---:|---:|---:|---:|---:|\n")
        for users, expired, ours, cat, memory in rows:
            f.write(f"| {users:,} | {expired:,} | {ours * 1000:.1f} ms | {cat * 1000:.1f} ms | "
                    f"{ours / cat:.2f} | {memory / 1024:.1f} MiB |\n")
        f.write(f"\nSystem calls per expired user: {total:.1f}, against a least of {least} "
                f"(ratio {total / least:.2f}): " +
                ", ".join(f"{k} {v:.0f}" for k, v in sorted(per_user.items())) + ".\n")


if __name__ == "__main__":
    main()
