#!/usr/bin/env python3
"""Reads Google Benchmark JSON outputs and prints, for each comparison found, a table
of medians with the ratios between each path and its peers, then the list of goals,
each with its value, its limit and "met" or "NOT MET". Exits 1 if a goal is not met.

  report.py [--page PAGE] RESULT.json...

With --page, the report also replaces what stands between the page's two marker
lines (PAGE_BEGIN and PAGE_END), with a line saying when and on how many CPUs it
was measured: that is how scripts/bench --page regenerates docs/performance.md."""
import json
import sys

PAGE_BEGIN = "<!-- scripts/bench --page writes from here -->"
PAGE_END = "<!-- to here -->"

GOALS = []  # (description, value, limit, comparison)


def medians(paths, contexts):
    found = {}
    for path in paths:
        with open(path) as f:
            result = json.load(f)
            contexts.append(result.get("context", {}))
            for run in result["benchmarks"]:
                if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
                    continue
                if run.get("aggregate_name") in ("BigO", "RMS"):
                    continue
                found[run["run_name"]] = run
    return found


def ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["real_time"] * scale


def goal(description, value, limit, at_most=True):
    met = value <= limit if at_most else value >= limit
    GOALS.append((description, value, limit, at_most, met))


def measured_on(contexts, runs):
    """One line saying when, on how many CPUs and with how many repetitions the runs
    were made; nothing that names the machine."""
    dates = sorted(c["date"][:10] for c in contexts if "date" in c)
    cpus = {(c.get("num_cpus"), c.get("mhz_per_cpu")) for c in contexts if "num_cpus" in c}
    repetitions = max((run.get("repetitions", 1) for run in runs.values()), default=1)
    where = ", ".join("%s CPUs at %s MHz" % cpu for cpu in sorted(cpus)) or "unknown CPUs"
    return "Measured %s on %s, %d repetitions (medians)." % (
        " to ".join(sorted({dates[0], dates[-1]})) if dates else "at an unknown date", where, repetitions)


def write_page(page, report, note):
    with open(page) as f:
        text = f.read()
    begin, end = text.find(PAGE_BEGIN), text.find(PAGE_END)
    if begin < 0 or end < begin:
        sys.exit("report.py: %s has no lines %r and %r to write between" % (page, PAGE_BEGIN, PAGE_END))
    section = "%s\n%s\n\n```text\n%s\n```\n" % (PAGE_BEGIN, note, report)
    with open(page, "w") as f:
        f.write(text[:begin] + section + text[end:])


def main():
    arguments = sys.argv[1:]
    page = None
    if arguments[:1] == ["--page"]:
        if len(arguments) < 2:
            sys.exit("usage: report.py [--page PAGE] RESULT.json...")
        page, arguments = arguments[1], arguments[2:]
    contexts = []
    runs = medians(arguments, contexts)
    out = []

    # Library: the reply path of getConditions; Document: parseJsonDocument, then parseJSON.
    decode = {name: runs.get("Decode_" + name)
              for name in ("Library", "Document", "NlohmannDom", "BoostJsonDom", "SimdjsonDom")}
    if all(decode.values()):
        lib = ns(decode["Library"])
        document = ns(decode["Document"])
        out.append("Decode of the realistic reply (%d bytes), medians" % round(
            decode["Library"]["bytes_per_second"] * ns(decode["Library"]) / 1e9))
        out.append("  %-22s %12s %10s %16s" % ("path", "ns/document", "MB/s", "time / library"))
        for name, run in decode.items():
            out.append("  %-22s %12.0f %10.0f %16.2f" % (name, ns(run), run["bytes_per_second"] / 1e6, ns(run) / lib))
        goal("decode: library / nlohmann DOM time", lib / ns(decode["NlohmannDom"]), 0.15)
        goal("decode: library / simdjson DOM time", lib / ns(decode["SimdjsonDom"]), 4.0)
        goal("decode: library (reply path) / simdjson DOM time", lib / ns(decode["SimdjsonDom"]), 1.5)
        goal("decode: document + parseJSON / simdjson DOM time", document / ns(decode["SimdjsonDom"]), 2.0)
        goal("decode: document + parseJSON / nlohmann DOM time", document / ns(decode["NlohmannDom"]), 0.10)
        out.append("")

    fetch = {key: runs.get(key) for key in ("Fetch_Library/real_time", "Fetch_RawSocket/real_time",
                                             "Fetch_Library/real_time/threads:8",
                                             "Fetch_RawSocket/real_time/threads:8")}
    if all(fetch.values()):
        out.append("Fetch over loopback, a new connection per call, medians")
        out.append("  %-38s %10s %12s %14s" % ("path", "us/call", "calls/s", "vs raw socket"))
        for threads in ("", "/threads:8"):
            lib = fetch["Fetch_Library/real_time" + threads]
            raw = fetch["Fetch_RawSocket/real_time" + threads]
            rows = [("library" + threads, lib), ("raw socket" + threads, raw)]
            decoded = runs.get("Fetch_RawSocketAndDecode/real_time" + threads)
            if decoded:
                rows.append(("raw socket + library decode" + threads, decoded))
            exchanged = runs.get("Fetch_Exchange/real_time" + threads)
            if exchanged:
                rows.append(("library exchange, no decode" + threads, exchanged))
            for name, run in rows:
                out.append("  %-38s %10.1f %12.0f %14.2f" % (
                    name, ns(run) / 1e3, run["items_per_second"], run["items_per_second"] / raw["items_per_second"]))
        one, raw_one = fetch["Fetch_Library/real_time"], fetch["Fetch_RawSocket/real_time"]
        eight, raw_eight = fetch["Fetch_Library/real_time/threads:8"], fetch["Fetch_RawSocket/real_time/threads:8"]
        goal("fetch, 1 thread: library / raw socket time per call", ns(one) / ns(raw_one), 1.05)
        goal("fetch, 8 threads: library / raw socket calls per second",
             eight["items_per_second"] / raw_eight["items_per_second"], 0.95, at_most=False)
        out.append("  heap per library call: %.1f allocations, %.0f bytes" % (one["allocs_per_call"],
                                                                           one["heap_bytes_per_call"]))
        goal("fetch: heap bytes per library call", one["heap_bytes_per_call"], 65536)
        out.append("")

    https = {key: runs.get(key) for key in ("Https_Library/real_time", "Https_Curl/real_time")}
    if all(https.values()):
        lib, curl = https["Https_Library/real_time"], https["Https_Curl/real_time"]
        out.append("HTTPS over loopback (TLS 1.3), a new connection per call, medians")
        out.append("  %-38s %10s %12s %14s" % ("path", "us/call", "calls/s", "time / libcurl"))
        for name, run in (("library TLS layer", lib), ("libcurl, a new easy handle", curl)):
            out.append("  %-38s %10.1f %12.0f %14.2f" % (name, ns(run) / 1e3, run["items_per_second"],
                                                        ns(run) / ns(curl)))
        out.append("")

    memory = runs.get("Memory_TenThousandCalls/iterations:1/repeats:1") or runs.get(
        "Memory_TenThousandCalls/iterations:1")
    if memory:
        before, after = memory["peak_rss_kb_after_1000"], memory["peak_rss_kb_after_10000"]
        out.append("Peak resident memory: %.0f KB after 1,000 calls, %.0f KB after 10,000" % (before, after))
        goal("memory: peak RSS growth from call 1,000 to 10,000 (KB)", after - before, 256)
        out.append("")

    hostile = {}
    for name, run in runs.items():
        if name.startswith(("decodeFamily/Hostile_", "readFamily/Hostile_")):
            family = name.split("/")[1]
            hostile.setdefault(family, []).append(run)
    if hostile:
        out.append("Hostile replies: time per byte at the largest size against the smallest, medians")
        out.append("  %-24s %12s %12s %14s %14s %8s" % ("family", "small bytes", "large bytes", "small ns/B",
                                                       "large ns/B", "ratio"))
        for family, sized in sorted(hostile.items()):
            sized.sort(key=lambda run: run["bytes"])
            small, large = sized[0], sized[-1]
            per_small, per_large = ns(small) / small["bytes"], ns(large) / large["bytes"]
            out.append("  %-24s %12.0f %12.0f %14.3f %14.3f %8.2f" % (
                family, small["bytes"], large["bytes"], per_small, per_large, per_large / per_small))
            goal("linear: %s time per byte, large / small" % family, per_large / per_small, 3.0)
        out.append("")

    stalls = sorted((name.split("/")[0][len("Overshoot_"):], run) for name, run in runs.items()
                    if name.startswith("Overshoot_"))
    if stalls:
        out.append("Stalled exchanges with a 200 ms deadline: how far past it each ended")
        out.append("  %-22s %14s %14s" % ("stall", "median ms", "largest ms"))
        for kind, run in stalls:
            out.append("  %-22s %14.2f %14.2f" % (kind, run["overshoot_median_ms"], run["overshoot_max_ms"]))
            goal("deadline: %s, largest overshoot (ms)" % kind, run["overshoot_max_ms"], 50)
        out.append("")

    text = [(name, run) for name, run in runs.items() if name.startswith(("Show_", "ShowList_"))]
    if text:
        out.append("Text form, medians")
        for name, run in sorted(text, key=lambda item: (item[0].split("/")[0], len(item[0]), item[0])):
            out.append("  %-28s %14.0f ns %10.0f MB/s" % (name, ns(run), run.get("bytes_per_second", 0) / 1e6))
        out.append("")

    out.append("Goals")
    for description, value, limit, at_most, met in GOALS:
        out.append("  %-58s %8.3f %s %-6g %s" % (description, value, "<=" if at_most else ">=", limit,
                                               "met" if met else "NOT MET"))
    report = "\n".join(out)
    print(report)
    if page:
        write_page(page, report, measured_on(contexts, runs))
    return 0 if all(g[-1] for g in GOALS) else 1


if __name__ == "__main__":
    sys.exit(main())
