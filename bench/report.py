#!/usr/bin/env python3
"""Writes the results table from the figures the comparison scripts left in a results folder.

    report.py [--header FILE] [--only ID...] -- RESULTS_DIR

Per comparison ID the folder holds ID.meta (key TAB value lines: title, ours, ref, goal_ratio,
goal_rss_mib, note, unit), ID.ours and ID.ref (one measure.py line per counted round:
wall user sys peak_rss_kib) and, for those served by nginx, ID.ours.requests and ID.ref.requests
(requests connections heads, per round). ui.tsv holds the window benchmark's rows. The table
goes to stdout in Markdown.
"""
import os
import statistics
import sys


def read_meta(path):
    meta = {"note": []}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            if key == "note":
                meta["note"].append(value)
            else:
                meta[key] = value
    return meta


def read_rows(path):
    rows = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 4:
                    rows.append([float(x) for x in fields])
    return rows


def mib(kib):
    return kib / 1024.0


def fmt_s(seconds):
    if seconds < 1:
        return f"{seconds * 1000:.1f} ms"
    return f"{seconds:.3f} s"


def side_figures(rows):
    walls = [r[0] for r in rows]
    cpus = [r[1] + r[2] for r in rows]
    return {
        "median": statistics.median(walls),
        "min": min(walls),
        "rss": max(r[3] for r in rows),
        "cpu": statistics.median(cpus),
        "rounds": len(rows),
    }


def requests_text(path):
    """The requests a side made per run, when every counted run made the same."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        runs = {tuple(line.split()) for line in f if line.strip()}
    parts = []
    for requests, connections, heads in sorted(runs):
        parts.append(f"{requests} requests ({heads} HEAD) on {connections} connection"
                     + ("" if connections == "1" else "s"))
    return " / ".join(parts)


def goal_text(meta, ratio, ours_rss):
    parts = []
    met = True
    if meta.get("goal_ratio"):
        goal = float(meta["goal_ratio"])
        parts.append(f"ratio ≤ {goal:g}")
        met = met and ratio <= goal
    if meta.get("goal_rss_mib"):
        goal = float(meta["goal_rss_mib"])
        parts.append(f"RSS < {goal:g} MiB")
        met = met and mib(ours_rss) < goal
    if not parts:
        return "—"
    return ", ".join(parts) + (": **met**" if met else ": **missed**")


def comparison_table(folder, ids):
    lines = [
        "| # | comparison (ours vs reference) | ours median | ours min | ref median | ref min "
        "| ratio median | ratio min | ours peak RSS | ref peak RSS | ours CPU | ref CPU | goal |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    notes = []
    for number, cid in enumerate(ids, 1):
        meta = read_meta(os.path.join(folder, cid + ".meta"))
        ours_rows = read_rows(os.path.join(folder, cid + ".ours"))
        ref_rows = read_rows(os.path.join(folder, cid + ".ref"))
        title = f"{meta.get('title', cid)}: {meta.get('ours', 'ours')} vs {meta.get('ref', 'ref')}"
        if not ours_rows or not ref_rows:
            lines.append(f"| {number} | {title} | no figures (the comparison failed) "
                         "| | | | | | | | | | |")
            continue
        o, r = side_figures(ours_rows), side_figures(ref_rows)
        ratio_median, ratio_min = o["median"] / r["median"], o["min"] / r["min"]
        lines.append(
            f"| {number} | {title} | {fmt_s(o['median'])} | {fmt_s(o['min'])} "
            f"| {fmt_s(r['median'])} | {fmt_s(r['min'])} | {ratio_median:.3f} | {ratio_min:.3f} "
            f"| {mib(o['rss']):.1f} MiB | {mib(r['rss']):.1f} MiB "
            f"| {o['cpu']:.3f} s | {r['cpu']:.3f} s | {goal_text(meta, ratio_median, o['rss'])} |")
        note = [f"{o['rounds']} rounds each"] + meta["note"]
        ours_req = requests_text(os.path.join(folder, cid + ".ours.requests"))
        ref_req = requests_text(os.path.join(folder, cid + ".ref.requests"))
        if ours_req or ref_req:
            note.append(f"per run, ours: {ours_req or '?'}; reference: {ref_req or '?'}")
        notes.append(f"{number}. {'; '.join(note)}.")
    return lines, notes


def ui_table(path):
    rows = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 6:  # rows of older runs: no notes column
                fields += ["short", "?", "nan"]
            if len(fields) == 9:
                backend, _, first, cpu, peak, run, notes, created, whole = fields
                rows.setdefault((notes, backend), []).append(
                    (first, float(cpu), float(peak), float(run), created, float(whole)))
    if not rows:
        return []
    lines = [
        "| notes | backend | runs | first frame median (after Run / after window creation) "
        "| first frame min | UI thread CPU median | process CPU median | peak RSS | run median "
        "| goals (first frame < 150 ms, UI < 5 %, RSS < 64 MiB) |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for (notes, backend), runs in rows.items():
        firsts = [float(r[0]) for r in runs if r[0] not in ("?", "")]
        createds = [float(r[4]) for r in runs if r[4] not in ("?", "")]
        cpu = statistics.median(r[1] for r in runs)
        whole = statistics.median(r[5] for r in runs)
        peak = max(r[2] for r in runs) / 1024
        first_med = statistics.median(firsts) if firsts else float("nan")
        created_med = statistics.median(createds) if createds else float("nan")
        met = firsts and first_med < 150 and cpu < 5 and peak < 64
        lines.append(
            f"| {notes} | {backend} | {len(runs)} | {first_med:.0f} ms / {created_med:.0f} ms "
            f"| {min(firsts) if firsts else float('nan'):.0f} ms | {cpu:.2f} % of a core "
            f"| {whole:.2f} % of a core | {peak:.1f} MiB | {statistics.median(r[3] for r in runs):.1f} s "
            f"| {'**met**' if met else '**missed**'} |")
    return lines


def main():
    args = sys.argv[1:]
    header, only = None, None
    while args and args[0] != "--":
        if args[0] == "--header":
            header, args = args[1], args[2:]
        elif args[0] == "--only":
            only, args = [], args[1:]
            while args and args[0] != "--":
                only.append(args[0])
                args = args[1:]
        else:
            sys.exit(f"report.py: unknown option {args[0]}")
    if len(args) != 2:
        sys.exit("usage: report.py [--header FILE] [--only ID...] -- RESULTS_DIR")
    folder = args[1]
    metas = [n[:-5] for n in os.listdir(folder) if n.endswith(".meta")]
    if only is not None:
        metas = [m for m in metas if m in only]
    metas.sort(key=lambda m: int(read_meta(os.path.join(folder, m + ".meta")).get("order", 0)))

    out = []
    if header:
        with open(header) as f:
            out.append(f.read().rstrip("\n"))
        out.append("")
    if metas:
        lines, notes = comparison_table(folder, metas)
        out += lines + [""] + notes
    ui = os.path.join(folder, "ui.tsv")
    if os.path.exists(ui) and (only is None or "ui" in only):
        lines = ui_table(ui)
        if lines:
            out += ["", "The window at work (no reference tool does this work, so its figures "
                    "stand alone):", ""] + lines
    print("\n".join(out))


if __name__ == "__main__":
    main()
