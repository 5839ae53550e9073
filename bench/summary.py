"""Summarises bench/run.sh's per-run figures (a TSV file) per contender.

Columns of the file: contender, round, N, seconds, peak RSS KiB, prepares,
executions, statements (Questions), HTTP connections, logins, counted (yes/no),
CPU seconds (user plus system).

The machine's load moves every run's speed a good deal, and the contenders run
in turn, A B A B ...; so besides the ratio of the two medians it prints the
median of each round's own ratio, which compares runs made close together.
"""

import os
import statistics
import sys


def main(path):
    runs = {}
    for line in open(path, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        name, rnd, n, secs, rss = f[0], f[1], int(f[2]), float(f[3]), int(f[4])
        prep, execs, stmts, conns, logins, counted = f[5:11]
        runs.setdefault(name, []).append(dict(
            round=rnd, n=n, rate=n / secs, rss=rss, prep=int(prep), execs=int(execs),
            stmts=int(stmts), conns=int(conns), logins=int(logins), counted=counted == "yes",
            cpu=float(f[11]) if len(f) > 11 else None))

    medians = {}
    rows = []
    for name in ("easync", "floor"):
        good = [r for r in runs.get(name, []) if r["counted"]]
        if not good:
            rows.append((name, "no counted run"))
            continue
        n = good[0]["n"]
        medians[name] = statistics.median(r["rate"] for r in good)
        worst = lambda key: max(r[key] for r in good)
        cpus = [r["cpu"] for r in good if r["cpu"] is not None]
        cpu = "%.1f" % (statistics.median(cpus) / n * 1e6) if cpus else "-"
        rows.append((name, "%d/%d" % (len(good), len(runs[name])), "%.0f" % medians[name],
                     "%.0f-%.0f" % (min(r["rate"] for r in good), max(r["rate"] for r in good)),
                     cpu,
                     "%.1f" % (worst("rss") / 1024.0),
                     "%.2f" % (statistics.median(r["stmts"] for r in good) / n),
                     "%d (%.4f)" % (worst("prep"), worst("prep") / n),
                     "%.2f" % (statistics.median(r["execs"] for r in good) / n),
                     "%d" % worst("conns"), "%d" % worst("logins")))

    head = ("contender", "runs", "median rec/s", "range", "CPU us/rec", "peak RSS MiB", "stmts/rec",
            "prepares (/rec)", "executes/rec", "HTTP conns", "logins")
    table = [head] + [r for r in rows if len(r) == len(head)]
    widths = [max(len(r[i]) for r in table) for i in range(len(head))]
    print()
    for r in table:
        print("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))))
    for r in rows:
        if len(r) != len(head):
            print("%s: %s" % r)
    if "easync" in medians and "floor" in medians:
        ratio = medians["easync"] / medians["floor"]
        target = float(os.environ.get("EASYNC_BENCH_RATE_TARGET", "0.9"))
        print("\neasync/floor = %.3f of the medians (target >= %g: %s)"
              % (ratio, target, "met" if ratio >= target else "MISSED"))
        floor_by_round = {r["round"]: r["rate"] for r in runs["floor"] if r["counted"]}
        paired = [r["rate"] / floor_by_round[r["round"]] for r in runs["easync"]
                  if r["counted"] and r["round"] in floor_by_round]
        if paired:
            print("easync/floor = %.3f, the median of %d rounds' own ratios (%.3f-%.3f)"
                  % (statistics.median(paired), len(paired), min(paired), max(paired)))
    print("(peak RSS, prepares, HTTP connections and logins: the largest of the counted runs)")


if __name__ == "__main__":
    main(sys.argv[1])
