#!/usr/bin/env python3
"""Reads Google Benchmark JSON outputs and prints, for each comparison found, a table
of medians with the ratios between each path and its peers, then the list of goals,
each with its value, its limit and "met" or "NOT MET". Exits 1 if a goal is not met.

  report.py [--page PAGE] RESULT.json... [HITS.trace] [LOOKUPS.trace]

A .trace argument is the log of `strace -f -o` over `keepalive_bench
--syscall-window=N` or `lookup_bench --syscall-window=N`: the system calls it shows
between each "hits-begin" (or "lookups-begin") marker and the next "hits-end" (or
"lookups-end") are counted, against the calls the marker names.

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


def syscall_windows(path, kind="hits"):
    """For each window a strace -f log marks with "KIND-begin" and "KIND-end", in
    order: (threads, calls, system calls between the markers, the markers' own writes
    left out)."""
    windows = []
    current = None
    with open(path) as f:
        for line in f:
            if '"%s-begin ' % kind in line:
                words = dict(w.split("=") for w in line.split('"')[1].split()[1:])
                current = [int(words["threads"]), int(words["calls"]), 0]
            elif '"%s-end"' % kind in line:
                if current:
                    windows.append(tuple(current))
                current = None
            elif current is not None and "resumed>" not in line and "+++" not in line and "---" not in line:
                current[2] += 1
    return windows


def ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["real_time"] * scale


def cpu_ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["cpu_time"] * scale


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
    traces = [a for a in arguments if a.endswith(".trace")]
    runs = medians([a for a in arguments if not a.endswith(".trace")], contexts)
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

    kept = {key: runs.get(key) for key in ("Kept_ClientGetConditions/real_time", "Kept_LibraryExchange/real_time",
                                            "Kept_CurlReusedHandle/real_time", "Kept_MinimalOpenSsl/real_time")}
    if all(kept.values()):
        curl, minimal = kept["Kept_CurlReusedHandle/real_time"], kept["Kept_MinimalOpenSsl/real_time"]
        out.append("HTTPS over loopback (TLS 1.3), a kept connection, medians; client CPU is the calling thread's")
        out.append("  %-38s %10s %10s %12s %10s %10s" % ("path", "CPU us", "real us", "calls/s", "CPU/curl",
                                                       "CPU/min."))
        names = (("Client::getConditions", "Kept_ClientGetConditions"), ("library exchange, no decode",
                 "Kept_LibraryExchange"), ("libcurl, a reused easy handle", "Kept_CurlReusedHandle"),
                 ("minimal OpenSSL client", "Kept_MinimalOpenSsl"))
        for name, key in names:
            run = runs[key + "/real_time"]
            out.append("  %-38s %10.1f %10.1f %12.0f %10.2f %10.2f" % (
                name, cpu_ns(run) / 1e3, ns(run) / 1e3, run["items_per_second"], cpu_ns(run) / cpu_ns(curl),
                cpu_ns(run) / cpu_ns(minimal)))
        eight = {key: runs.get(key + "/real_time/threads:8") for _, key in names}
        if all(eight.values()):
            for name, key in names:
                run = eight[key]
                out.append("  %-38s %10s %10s %12.0f %10.2f" % (
                    name + "/threads:8", "", "", run["items_per_second"],
                    run["items_per_second"] / eight["Kept_CurlReusedHandle"]["items_per_second"]))
            out.append("  (threads:8: calls per second of all threads, and against libcurl's)")
        client = kept["Kept_ClientGetConditions/real_time"]
        heap = client["new_bytes_per_call"] + client.get("openssl_bytes_per_call", 0)
        out.append("  heap per kept Client::getConditions: %.1f allocations, %.0f bytes (operator new), "
                   "%.1f allocations, %.0f bytes (OpenSSL)" % (
                       client["new_allocs_per_call"], client["new_bytes_per_call"],
                       client.get("openssl_allocs_per_call", 0), client.get("openssl_bytes_per_call", 0)))
        goal("kept: Client::getConditions / libcurl reused, client CPU", cpu_ns(client) / cpu_ns(curl), 0.8)
        # The whole call against a client that parses neither HTTP nor JSON is no goal: the validating decode
        # is most of the difference. The exchange alone is held to it.
        goal("kept: library exchange (no decode) / minimal OpenSSL, client CPU",
             cpu_ns(runs["Kept_LibraryExchange/real_time"]) / cpu_ns(minimal), 1.2)
        if all(eight.values()):
            goal("kept, 8 threads: Client / libcurl calls per second",
                 eight["Kept_ClientGetConditions"]["items_per_second"] /
                 eight["Kept_CurlReusedHandle"]["items_per_second"], 1.0, at_most=False)
        goal("kept: heap bytes per Client::getConditions", heap, 8192)
        out.append("")

    fresh = {key: runs.get("NewConnection_Client%s/real_time" % key) for key in ("Resumed", "FullHandshake")}
    if all(fresh.values()):
        resumed, full = fresh["Resumed"], fresh["FullHandshake"]
        out.append("HTTPS over loopback (TLS 1.3), a new connection per Client call, medians")
        out.append("  %-38s %10s %10s %12s %10s" % ("path", "CPU us", "real us", "resumed", "CPU/full"))
        for name, run in (("resumed session (idleTimeout 0)", resumed), ("full handshake (a new Client)", full)):
            out.append("  %-38s %10.1f %10.1f %12.2f %10.2f" % (name, cpu_ns(run) / 1e3, ns(run) / 1e3,
                                                               run["resumed_share"], cpu_ns(run) / cpu_ns(full)))
        goal("new connection: resumed / full handshake, client CPU", cpu_ns(resumed) / cpu_ns(full), 0.6)
        goal("new connection: share of calls that resumed", resumed["resumed_share"], 1.0, at_most=False)
        out.append("")

    hits = {key: runs.get("CacheHit_%s/real_time%s" % key) for key in (
        ("GetConditions", ""), ("FetchConditions", ""), ("GetConditions", "/threads:8"),
        ("FetchConditions", "/threads:8"))}
    if all(hits.values()):
        out.append("Cache hits through the Client, medians")
        out.append("  %-38s %10s %14s %12s" % ("path", "ns/hit", "hits/s", "heap B/hit"))
        for (name, threads), run in hits.items():
            out.append("  %-38s %10.0f %14.0f %12s" % (name + threads, ns(run), run["items_per_second"],
                                                      "%.0f" % run["new_bytes_per_call"] if not threads else ""))
        for name in ("GetConditions", "FetchConditions"):
            goal("cache hit: %s, us per hit" % name, ns(hits[(name, "")]) / 1e3, 2.0)
            goal("cache hit, 8 threads: %s, hits per second" % name, hits[(name, "/threads:8")]["items_per_second"],
                 1e6, at_most=False)
    for path in traces:
        for threads, calls, syscalls in syscall_windows(path):
            out.append("  strace -f over %d hits on %d thread%s: %d system calls" % (
                calls, threads, "" if threads == 1 else "s", syscalls))
            goal("cache hit, %d thread%s: system calls per hit" % (threads, "" if threads == 1 else "s"),
                 syscalls / calls, 0)
    if all(hits.values()) or traces:
        out.append("")

    stores = {key: runs.get("SystemStore_%s/real_time" % key) for key in ("FirstClient", "SecondClient")}
    if all(stores.values()):
        first, second = stores["FirstClient"], stores["SecondClient"]
        out.append("A Client for the system's CA store: the first %.2f ms (it loads the store), a second %.4f ms" % (
            ns(first) / 1e6, ns(second) / 1e6))
        goal("a second Client with the system's store (ms)", ns(second) / 1e6, 1.0)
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

    lookup = {(target, kind, threads): runs.get("Lookup_%s%s/process_time/real_time%s" % (target, kind, threads))
              for target in ("Client", "Literal") for kind in ("WithTimeout", "WithoutTimeout")
              for threads in ("", "/threads:8", "/threads:16")}
    if all(lookup.values()):
        out.append("A Client's calls, a new connection per call, with a timeout and without, medians; CPU is the"
                   " process's")
        out.append("  %-44s %10s %10s %12s %14s" % ("path", "CPU us", "real us", "calls/s", "vs no timeout"))
        for target, label in (("Client", "localhost"), ("Literal", "127.0.0.1")):
            for threads in ("", "/threads:8", "/threads:16"):
                for kind in ("WithTimeout", "WithoutTimeout"):
                    run = lookup[(target, kind, threads)]
                    peer = lookup[(target, "WithoutTimeout", threads)]
                    cpu = "%10.1f" % (cpu_ns(run) / 1e3) if not threads else "%10s" % ""
                    out.append("  %-44s %s %10.1f %12.0f %14.2f" % (
                        label + (", timeout 20 s" if kind == "WithTimeout" else ", no timeout") + threads, cpu,
                        ns(run) / 1e3, run["items_per_second"], run["items_per_second"] / peer["items_per_second"]))
        handoff = [(threads, runs.get("Lookup_PoolHandoff/process_time/real_time" + threads))
                   for threads in ("", "/threads:8", "/threads:16")]
        for threads, run in handoff:
            if run:
                cpu = "%10.1f" % (cpu_ns(run) / 1e3) if not threads else "%10s" % ""
                out.append("  %-44s %s %10.1f %12.0f" % ("handoff to the lookup threads alone" + threads, cpu,
                                                          ns(run) / 1e3, run["items_per_second"]))
        for threads in ("", "/threads:8", "/threads:16"):
            run = runs.get("Lookup_KeptName/real_time" + threads)
            if run:
                out.append("  %-44s %10s %10.3f %12.0f" % ("a kept name's lookup alone" + threads, "", ns(run) / 1e3,
                                                           run["items_per_second"]))
        for path in traces:
            for threads, calls, syscalls in syscall_windows(path, "lookups"):
                out.append("  strace -f over %d lookups of a kept name on %d thread%s: %d system calls" % (
                    calls, threads, "" if threads == 1 else "s", syscalls))
                goal("kept name's lookup, %d thread%s: system calls per lookup" % (
                    threads, "" if threads == 1 else "s"), syscalls / calls, 0)
        # The goals are the name's; the literal pair is the baseline that shows the lookup's part.
        goal("lookup: with / without a timeout, CPU per call",
             cpu_ns(lookup[("Client", "WithTimeout", "")]) / cpu_ns(lookup[("Client", "WithoutTimeout", "")]), 1.05)
        for threads in ("8", "16"):
            goal("lookup, %s threads: with / without a timeout, calls per second" % threads,
                 lookup[("Client", "WithTimeout", "/threads:" + threads)]["items_per_second"] /
                 lookup[("Client", "WithoutTimeout", "/threads:" + threads)]["items_per_second"], 0.95, at_most=False)
        out.append("")

    proxied = {key: runs.get("Proxy_%s/real_time" % key) for key in ("KeptDirect", "KeptTunnel", "NewDirect",
                                                                     "NewTunnel")}
    if all(proxied.values()):
        out.append("HTTPS over loopback (TLS 1.3), directly and through a tunnel of squid's, medians")
        out.append("  %-38s %10s %10s %12s" % ("path", "CPU us", "real us", "CPU/direct"))
        for label, tunnel, direct in (("kept connection", "KeptTunnel", "KeptDirect"),
                                      ("new connection, full handshake", "NewTunnel", "NewDirect")):
            for name, key in (("direct", direct), ("tunnel", tunnel)):
                run = proxied[key]
                out.append("  %-38s %10.1f %10.1f %12.2f" % (label + ", " + name, cpu_ns(run) / 1e3, ns(run) / 1e3,
                                                            cpu_ns(run) / cpu_ns(proxied[direct])))
        goal("proxy: kept tunnel / kept direct, client CPU",
             cpu_ns(proxied["KeptTunnel"]) / cpu_ns(proxied["KeptDirect"]), 1.05)
        out.append("")

    stops = {key: runs.get("BM_StopToReturnIn%s/iterations:50/manual_time" % key) for key in ("TheRead", "ARetryPause")}
    if all(stops.values()):
        out.append("From request_stop() on another thread to the call's return, medians over the repetitions")
        out.append("  %-38s %10s %10s" % ("stopped in", "median ms", "worst ms"))
        for label, key in (("the read", "TheRead"), ("a retry's pause", "ARetryPause")):
            out.append("  %-38s %10.3f %10.3f" % (label, stops[key]["median_ms"], stops[key]["worst_ms"]))
            goal("stop: in %s, median ms" % label, stops[key]["median_ms"], 1.0)
            goal("stop: in %s, worst ms" % label, stops[key]["worst_ms"], 5.0)
        out.append("")
    tokens = {key: runs.get("BM_KeptHttpsCall%s/manual_time" % key)
              for key in ("WithoutAToken", "WithADefaultToken", "WithANeverStoppedToken")}
    if all(tokens.values()):
        out.append("A kept HTTPS call's client CPU with a stop_token, medians")
        base = ns(tokens["WithoutAToken"])
        for label, key in (("no token", "WithoutAToken"), ("a default token", "WithADefaultToken"),
                           ("a token never stopped", "WithANeverStoppedToken")):
            out.append("  %-38s %10.1f us %8.2f" % (label, ns(tokens[key]) / 1e3, ns(tokens[key]) / base))
        goal("stop_token: default / none, client CPU", ns(tokens["WithADefaultToken"]) / base, 1.05)
        goal("stop_token: never stopped / none, client CPU", ns(tokens["WithANeverStoppedToken"]) / base, 1.05)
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
