#!/usr/bin/env python3
"""Turns the raw runs bench/run writes into its Markdown report.

  python3 bench/report.py RUNS_DIRECTORY > report.md

RUNS_DIRECTORY holds headed, tab-separated files, one row per measurement;
a section is reported when its files are there:

  settings.tsv    name, value: the run's knobs, the machine, and for a section
                  that could not run, skipped_<section> with the reason
  micro.json      Google Benchmark's own output (--benchmark_out_format=json)
  load.tsv        mode, output, arm, run, sent, logged, elapsed_ns, cpu_ns,
                  drops, lines (lines: the log's line count, empty unless the
                  output went to a file)
  syscalls.tsv    arm, sender, datagrams, logged, syscall, calls (strace -c of a
                  run with datagrams and of one with none)
  footprint.tsv   executable, idle_rss_kb, idle_hwm_kb, idle_anon_kb, logged,
                  rss_kb, hwm_kb, anon_kb
  sizes.tsv       path, kind, bytes, stripped_bytes
  reply.tsv       interfaces, arm, round, wall_ns, cpu_ns, reply_bytes
  reply_hosts.tsv interfaces, links, addresses, rss_kb, hwm_kb (discoveryd
                  after the replies)
  profile.tsv     arm, samples, dso, kind, symbol (perf report --sort dso,sym;
                  kind [.] for user space, [k] for the kernel)
  batch.tsv       mode, output, arm, run, sent, logged, elapsed_ns, cpu_ns, drops,
                  lines, read_errors, rcvbuf, send_ns, stopped_ns (lines and
                  read_errors: log lines and logged read failures, empty unless
                  the output went to a file; rcvbuf: the queue the socket got)
  batch_calls.tsv load, recvmmsg_calls, batches, datagrams, stdout_writes,
                  other_calls (strace of discoveryd; batches: the recvmmsg calls
                  that returned datagrams)
  batch_allocations.tsv
                  phase, allocations (calls of the malloc family in that phase)
  burst.tsv       count, user, arm, run, rounds, sent, cpu_before_ns,
                  cpu_total_ns, maxrss_kb, kernel_drops, status, received,
                  listed, reported_drops (arm discover or floor; received is
                  what the arm got: the devices discover listed, the datagrams
                  the floor read; listed is empty for the floor)
  watch.tsv       arm, run, rounds, sent, rss_warm_kb, rss_end_kb, fds_warm,
                  fds_end, cpu_warm_ns, cpu_end_ns, kernel_drops, status,
                  stop_ms, listed, appeared, gone (arm watch: discover -watch,
                  VmRSS, descriptors and on-CPU time after the warm-up rounds
                  and at the end, the time from SIGINT to its end and its
                  events; arm plain: whole plain runs, rss_end_kb their peak
                  RSS, cpu_end_ns their CPU time, listed the devices listed)
  watch_samples.tsv
                  round, rss_kb, fds (discover -watch every 100 rounds from the
                  warm-up on)
  onlink.tsv      path, user, rate, run, requests, first_ns, last_ns, wall_ns,
                  answers, status, listed, max_ms (discover sweeping 65,536
                  addresses on its link or behind a router at -rate: the
                  requests that reached the swarm, the first and the last of
                  them and its end from its start, the swarm's answers, its
                  exit status, the devices it listed and the largest MS)

Every comparison is a ratio of two arms measured in the same run; medians are
taken over runs (the mean of the middle two for an even count), and a paired
ratio is the median of the per-run ratios, with its quartiles.
"""

import csv
import json
import os
import re
import statistics
import sys


def read_tsv(directory, name):
    path = os.path.join(directory, name)
    if not os.path.exists(path):
        return None
    with open(path, newline="", encoding="utf-8") as table:
        return list(csv.DictReader(table, delimiter="\t"))


def median(values):
    values = list(values)
    return statistics.median(values) if values else float("nan")


def quartiles(values):
    """The first and third quartile; the value itself for a single one."""
    values = sorted(values)
    if len(values) < 2:
        return (values[0], values[0]) if values else (float("nan"), float("nan"))
    first, _, third = statistics.quantiles(values, n=4, method="inclusive")
    return first, third


def paired(values):
    """'median (quartiles)' of per-run ratios."""
    low, high = quartiles(values)
    return f"{median(values):.3f}x ({low:.3f}–{high:.3f})"


class Report:
    def __init__(self):
        self.lines = []

    def say(self, *lines):
        self.lines.extend(lines)

    def table(self, header, alignments, rows):
        self.say("| " + " | ".join(header) + " |",
                 "|" + "|".join(alignments) + "|",
                 *("| " + " | ".join(str(cell) for cell in row) + " |" for row in rows), "")

    def text(self):
        return "\n".join(self.lines) + "\n"


def settings_of(directory):
    rows = read_tsv(directory, "settings.tsv") or []
    return {row["name"]: row["value"] for row in rows}


def machine(report, settings):
    report.say(f"# discoveryd bench run, {settings.get('date', 'undated')}", "", "## Machine", "")
    report.say(f"- {settings.get('kernel', '?')}; {settings.get('cores', '?')} cores: "
               f"{settings.get('cpu', '?')}")
    report.say(f"- load average at start: {settings.get('load_start', '?')}")
    report.say(f"- {settings.get('compiler', '?')}; receiver on core {settings.get('rx_cpu', '?')}, "
               f"sender on core {settings.get('tx_cpu', '?')}")
    report.say(f"- commit {settings.get('commit', 'unknown')}", "")


def micro(report, directory):
    path = os.path.join(directory, "micro.json")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as results:
        benchmarks = json.load(results)["benchmarks"]
    report.say("## Micro-benchmarks (median of the repetitions)", "")
    rows = []
    for benchmark in benchmarks:
        if benchmark.get("aggregate_name") == "median":
            rows.append([benchmark["run_name"], f"{benchmark['real_time']:.1f} {benchmark['time_unit']}",
                         f"{benchmark['cpu_time']:.1f} {benchmark['time_unit']}"])
        elif benchmark.get("aggregate_name") == "BigO":
            rows.append([benchmark["name"], f"{benchmark['cpu_coefficient']:.1f} · "
                         f"{benchmark.get('big_o', '?')}", ""])
    report.table(["benchmark", "real time", "CPU time"], ["---", "---:", "---:"], rows)


def load(report, directory, settings):
    rows = read_tsv(directory, "load.tsv")
    if rows is None:
        return
    for row in rows:
        for column in ("sent", "logged", "elapsed_ns", "cpu_ns", "drops"):
            row[column] = int(row[column])
        row["rate"] = row["logged"] / (row["elapsed_ns"] / 1e9)
        row["cpu_per"] = row["cpu_ns"] / row["logged"] if row["logged"] else float("nan")
    runs = settings.get("runs", "?")
    report.say(f"## Datagram load (medians of {runs} interleaved runs per arm)", "")
    report.say(f"flood: {settings.get('flood_count', '?')} datagrams of 32 bytes as fast as the "
               f"sender can (sendmmsg); paced: {settings.get('paced_count', '?')} at "
               f"{settings.get('paced_rate', '?')}/s.",
               "CPU = the receiver's on-CPU time (schedstat, user + system) per logged datagram; "
               "logged = sent - kernel drops;",
               "ratio = median (quartiles) over runs of discoveryd / floor in the same run pair.", "")
    table = []
    for mode in ("flood", "paced"):
        for output in ("null", "file"):
            group = [row for row in rows if row["mode"] == mode and row["output"] == output]
            if not group:
                continue
            by_run = {(row["arm"], row["run"]): row for row in group}
            for arm in ("floor", "discoveryd"):
                mine = [row for row in group if row["arm"] == arm]
                cpu_ratio = rate_ratio = ""
                if arm == "discoveryd":
                    pairs = [(row, by_run[("floor", row["run"])]) for row in mine
                             if ("floor", row["run"]) in by_run]
                    cpu_ratio = "**" + paired([d["cpu_per"] / f["cpu_per"] for d, f in pairs]) + "**"
                    rate_ratio = paired([d["rate"] / f["rate"] for d, f in pairs])
                table.append([mode, output, arm, f"{median(r['rate'] for r in mine):.0f}",
                              f"{median(r['cpu_per'] for r in mine):.1f}",
                              f"{median(r['drops'] for r in mine):g}", cpu_ratio, rate_ratio])
    report.table(["load", "output", "arm", "logged/s", "CPU ns/datagram", "drops", "ratio CPU",
                  "ratio logged/s"], ["---", "---", "---", "---:", "---:", "---:", "---:", "---:"],
                 table)
    mismatches = sum(1 for row in rows if row["lines"] != "" and int(row["lines"]) != row["logged"])
    report.say(f"File runs whose line count differs from sent - drops: {mismatches}.", "")


def syscalls(report, directory, settings):
    rows = read_tsv(directory, "syscalls.tsv")
    if rows is None:
        return
    report.say(f"## System calls per datagram (strace -c, {settings.get('trace_count', '?')} "
               "datagrams at 5000/s, less a run with none)", "")
    table = []
    keys = []
    for row in rows:
        if (row["arm"], row["sender"]) not in keys:
            keys.append((row["arm"], row["sender"]))
    for arm, sender in keys:
        mine = [row for row in rows if row["arm"] == arm and row["sender"] == sender]
        base = {row["syscall"]: int(row["calls"]) for row in mine if row["datagrams"] == "0"}
        loaded = [row for row in mine if row["datagrams"] != "0"]
        logged = int(loaded[0]["logged"]) if loaded else 0
        per = []
        for row in loaded:
            more = int(row["calls"]) - base.get(row["syscall"], 0)
            if more != 0 and logged > 0:
                per.append(f"{row['syscall']} {more / logged:.4f}")
        table.append([arm, sender, logged, ", ".join(per)])
    report.table(["arm", "sender", "logged", "calls per logged datagram"],
                 ["---", "---", "---:", "---"], table)


def footprint(report, directory, settings):
    rows = read_tsv(directory, "footprint.tsv")
    if rows is not None:
        report.say(f"## Footprint (kB from /proc/PID/status; {settings.get('footprint_count', '?')} "
                   "datagrams paced at 25000/s, output to /dev/null)", "")
        report.table(["executable", "idle VmRSS", "idle VmHWM", "idle RssAnon", "after: logged",
                      "VmRSS", "VmHWM", "RssAnon"], ["---"] + ["---:"] * 7,
                     [[row["executable"], row["idle_rss_kb"], row["idle_hwm_kb"],
                       row["idle_anon_kb"], row["logged"], row["rss_kb"], row["hwm_kb"],
                       row["anon_kb"]] for row in rows])
        report.say("discoveryd = native release build (dynamically linked), static = "
                   "-DDISCOVERYD_STATIC=ON, floor = floor_log (dynamic C).", "")
    sizes = read_tsv(directory, "sizes.tsv")
    if sizes:
        report.table(["executable", "size", "stripped"], ["---", "---:", "---:"],
                     [[f"{row['path']} ({row['kind']})", f"{row['bytes']} B",
                       f"{row['stripped_bytes']} B = {int(row['stripped_bytes']) // 1024} KiB"]
                      for row in sizes])


def reply(report, directory, settings):
    rows = read_tsv(directory, "reply.tsv")
    if rows is None:
        return
    hosts = {row["interfaces"]: row for row in read_tsv(directory, "reply_hosts.tsv") or []}
    sizes = []
    for row in rows:
        if row["interfaces"] not in sizes:
            sizes.append(row["interfaces"])
    arms = ("discoveryd", "responder", "dumps")

    def of(size, arm):
        return [row for row in rows if row["interfaces"] == size and row["arm"] == arm]

    def us(size, arm, column):
        return median(int(row[column]) / 1000 for row in of(size, arm))

    def per_round(size, column, numerator, denominator):
        by_round = {row["round"]: int(row[column]) for row in of(size, denominator)}
        return [int(row[column]) / by_round[row["round"]] for row in of(size, numerator)
                if by_round.get(row["round"], 0) > 0]

    rounds = int(settings.get("reply_rounds", "0"))
    report.say(f"## Reply path (medians of {rounds} interleaved rounds, one reply per arm per round)",
               "",
               "Replies that did not come within 5 s, left out: "
               f"{missing(rows, sizes, arms, rounds)}.", "",
               "- discoveryd, responder: wall = from sending the request to the reply's kernel "
               "receive time stamp, less 500 ms, over loopback",
               "  inside the namespace; CPU = the responder's on-CPU time (schedstat) from before "
               "the request until it waits again.",
               "  responder = floor_reply serve: bare C, the same three dumps, the same reply.",
               "- dumps = floor_reply timed: the three dumps of one reply (links, addresses, links) "
               "on one netlink socket, timed in-process",
               "  (CLOCK_MONOTONIC and CLOCK_PROCESS_CPUTIME_ID) in a responder woken by the same "
               "request after the same 500 ms pause.",
               "- Each namespace: lo plus N interfaces (one veth, N-1 macvlans, all down), each "
               "with one IPv4 and one IPv6 address.",
               "- Ratios: the median (quartiles) over rounds of the ratio of the two arms in the "
               "same round.", "")
    table = []
    medians = {}
    for size in sizes:
        wall = {arm: us(size, arm, "wall_ns") for arm in arms}
        cpu = {arm: us(size, arm, "cpu_ns") for arm in arms}
        medians[size] = (wall, cpu)
        host = hosts.get(size, {})
        bytes_d = of(size, "discoveryd")[0]["reply_bytes"] if of(size, "discoveryd") else "-"
        bytes_f = of(size, "dumps")[0]["reply_bytes"] if of(size, "dumps") else "-"
        table.append([
            size, f"{host.get('links', '?')} / {host.get('addresses', '?')}",
            f"{bytes_d} (floor {bytes_f})",
            " / ".join(f"{wall[arm]:.1f}" for arm in arms),
            "**" + paired(per_round(size, "wall_ns", "discoveryd", "dumps")) + "**",
            paired(per_round(size, "wall_ns", "discoveryd", "responder")),
            " / ".join(f"{cpu[arm]:.1f}" for arm in arms),
            paired(per_round(size, "cpu_ns", "discoveryd", "dumps")),
            paired(per_round(size, "cpu_ns", "discoveryd", "responder")),
            f"{host.get('rss_kb', '?')} / {host.get('hwm_kb', '?')}"])
    report.table(["interfaces", "links / addresses listed", "reply bytes",
                  "wall us: discoveryd / responder / dumps", "wall ratio discoveryd / dumps",
                  "discoveryd / responder", "CPU us: discoveryd / responder / dumps",
                  "CPU ratio discoveryd / dumps", "discoveryd / responder",
                  "discoveryd VmRSS / VmHWM after, kB"],
                 ["---:", "---", "---:", "---", "---:", "---:", "---", "---:", "---:", "---"], table)
    if len(sizes) > 1:
        report.say("Cost per added interface (one link, one IPv4 and one IPv6 address), from the "
                   "medians:", "")
        for smaller, larger in zip(sizes, sizes[1:]):
            added = int(larger) - int(smaller)
            (wall_a, cpu_a), (wall_b, cpu_b) = medians[smaller], medians[larger]
            report.say(
                f"- {smaller} -> {larger} interfaces: wall "
                + ", ".join(f"{arm} {(wall_b[arm] - wall_a[arm]) / added:.2f}" for arm in arms)
                + " us; CPU "
                + ", ".join(f"{arm} {(cpu_b[arm] - cpu_a[arm]) / added:.2f}" for arm in arms)
                + " us per interface")
        report.say("")


def missing(rows, sizes, arms, rounds):
    """How many of the replies `rounds` rounds should have made are not there."""
    present = {(row["interfaces"], row["round"], row["arm"]) for row in rows}
    return sum(1 for size in sizes for number in range(1, rounds + 1) for arm in arms
               if (size, str(number), arm) not in present)


def readable_symbol(symbol):
    symbol = re.sub(r", std::allocator<[^>]*> >", ">", symbol)
    return symbol.replace("[abi:cxx11]", "")


def profile(report, directory, settings):
    rows = read_tsv(directory, "profile.tsv")
    if rows is None:
        return
    report.say(f"## Reply profile ({settings.get('profile_interfaces', '?')} interfaces, perf record "
               f"-e cpu-clock over {settings.get('profile_replies', '?')} replies per arm, "
               "interleaved)", "")
    table = []
    for arm in ("discoveryd", "responder"):
        mine = [row for row in rows if row["arm"] == arm]
        total = sum(int(row["samples"]) for row in mine)
        if total == 0:
            continue
        kernel = sum(int(row["samples"]) for row in mine if row["dso"] == "[kernel.kallsyms]")
        user = sorted((row for row in mine if row["kind"] == "[.]"),
                      key=lambda row: -int(row["samples"]))[:8]
        top = "; ".join(f"{readable_symbol(row['symbol'])} {100 * int(row['samples']) / total:.1f}%"
                        for row in user)
        table.append([arm, total, f"{100 * kernel / total:.1f}%",
                      f"{100 - 100 * kernel / total:.1f}%", top])
    report.table(["arm", "samples", "kernel", "user space",
                  "top user-space symbols (share of the arm's samples)"],
                 ["---", "---:", "---:", "---:", "---"], table)


def count(value):
    """A count, or the median of counts: whole, or with the half that a median of
    two can have."""
    return f"{value:.0f}" if value == int(value) else f"{value:.1f}"


BATCH_RECEIVERS = (
    ("responder", "bare responder (floor_reply serve), default queue"),
    ("unasked", "discoveryd without its SO_RCVBUF request (the default queue)"),
    ("capped", "discoveryd with rmem_max at its default, 212992 (emulated)"),
    ("discoveryd", "discoveryd with rmem_max as on this machine"),
)


def batch(report, directory, settings):
    rows = read_tsv(directory, "batch.tsv")
    if rows is None:
        return
    for row in rows:
        for column in ("sent", "logged", "elapsed_ns", "cpu_ns", "drops", "rcvbuf", "send_ns",
                       "stopped_ns"):
            row[column] = int(row[column])
        row["cpu_per"] = row["cpu_ns"] / row["logged"] if row["logged"] else float("nan")

    def of(mode, output, arm):
        return [row for row in rows if row["mode"] == mode and row["output"] == output
                and row["arm"] == arm]

    def per_run(mode, output, column, numerator, denominator):
        by_run = {row["run"]: row[column] for row in of(mode, output, denominator)}
        return [row[column] / by_run[row["run"]] for row in of(mode, output, numerator)
                if by_run.get(row["run"], 0) > 0]

    report.say(f"## Batched receive and output (medians of {settings.get('runs', '?')} rounds; "
               "each round runs every load and arm once, interleaved)", "",
               f"net.core.rmem_max = {settings.get('rmem_max', '?')}, rmem_default = "
               f"{settings.get('rmem_default', '?')}. discoveryd asks for a 4 MiB receive queue "
               "(SO_RCVBUF; the kernel caps the request",
               "at rmem_max and doubles it); the bare loop, floor_log, asks for the same. "
               "Loopback in a namespace of its own.",
               "CPU = the receiver's on-CPU time (schedstat) per logged datagram; logged = sent - "
               "kernel drops; ratio = median (quartiles)",
               "over rounds of discoveryd / floor in the same round.", "",
               f"- saturated: the receiver is stopped (SIGSTOP), {settings.get('saturate_fill', '?')} "
               "datagrams are sent, it is continued and drains its queue; again until "
               f"{settings.get('saturate_count', '?')} are sent.",
               f"- flood: {settings.get('flood_count', '?')} datagrams as fast as the sender can; "
               f"paced: {settings.get('paced_count', '?')} at {settings.get('paced_rate', '?')}/s.",
               "")
    table = []
    for mode in ("saturated", "flood", "paced"):
        for output in ("null", "file"):
            floor, mine = of(mode, output, "floor"), of(mode, output, "discoveryd")
            if not floor or not mine:
                continue
            table.append([mode, output, f"{median(r['cpu_per'] for r in floor):.1f}",
                          f"{median(r['cpu_per'] for r in mine):.1f}",
                          "**" + paired(per_run(mode, output, "cpu_per", "discoveryd", "floor"))
                          + "**",
                          count(median(r['drops'] for r in floor)),
                          count(median(r['drops'] for r in mine)),
                          f"{count(median(r['rcvbuf'] for r in floor))} / "
                          f"{count(median(r['rcvbuf'] for r in mine))}"])
    report.table(["load", "output", "floor ns/datagram", "discoveryd ns/datagram", "ratio CPU",
                  "floor drops", "discoveryd drops", "queue, bytes: floor / discoveryd"],
                 ["---", "---", "---:", "---:", "---:", "---:", "---:", "---"], table)

    stopped = [row for row in rows if row["mode"] == "stopped"]
    if stopped:
        report.say(f"### Drops under a flood with the receiver stopped {settings.get('stop_us', '?')} "
                   f"us of every {settings.get('stop_period_us', '?')} us", "",
                   f"{settings.get('flood_count', '?')} datagrams as fast as the sender can; the same "
                   "receive queue for both arms; receiver and sender at niceness "
                   f"{settings.get('stop_nice', '?')}.",
                   "Sent per second and the share of the sending time the receiver was held stopped "
                   "are medians over both arms.", "")
        table = []
        for output in ("null", "file"):
            floor, mine = of("stopped", output, "floor"), of("stopped", output, "discoveryd")
            if not floor or not mine:
                continue
            floor_drops = median(r["drops"] for r in floor)
            mine_drops = median(r["drops"] for r in mine)
            both = floor + mine
            by_run = {}
            for row in both:
                by_run.setdefault(int(row["run"]), {})[row["arm"]] = row["drops"]
            rounds = ", ".join(f"{by_run[run].get('floor', '-')} / {by_run[run].get('discoveryd', '-')}"
                               for run in sorted(by_run))
            table.append([
                output,
                f"{count(floor_drops)} ({median(100 * r['drops'] / r['sent'] for r in floor):.1f}%)",
                f"{count(mine_drops)} ({median(100 * r['drops'] / r['sent'] for r in mine):.1f}%)",
                f"**{floor_drops / mine_drops:.1f}x**" if mine_drops > 0 else "**no drops**",
                rounds,
                f"{median(r['sent'] / (r['send_ns'] / 1e9) for r in both if r['send_ns']):.0f}",
                f"{median(100 * r['stopped_ns'] / r['send_ns'] for r in both if r['send_ns']):.1f}%"])
        report.table(["output", "floor drops", "discoveryd drops", "floor / discoveryd (medians)",
                      "per round: floor / discoveryd", "sent per second",
                      "receiver stopped, share of the sending"],
                     ["---", "---:", "---:", "---:", "---", "---:", "---:"], table)

    requests = [row for row in rows if row["mode"] == "request"]
    if requests:
        request_count = int(settings.get("request_count", "0"))
        report.say(f"### Datagrams lost around one request ({settings.get('request_count', '?')} at "
                   f"{settings.get('request_rate', '?')}/s, the request as number {request_count // 4})", "",
                   "The reply holds the loop for 500 ms; what arrives meanwhile waits in the receive "
                   "queue or is dropped.", "")
        table = []
        for arm, label in BATCH_RECEIVERS:
            mine = of("request", "null", arm)
            if not mine:
                continue
            lost = sorted(r["drops"] for r in mine)
            table.append([label, count(median(r['rcvbuf'] for r in mine)),
                          count(median(r['logged'] for r in mine)),
                          f"{count(median(lost))} ({lost[0]}–{lost[-1]})"])
        report.table(["receiver", "receive queue, bytes", "logged", "lost: median (min–max)"],
                     ["---", "---:", "---:", "---"], table)

    files = [row for row in rows if row["lines"] != ""]
    mismatches = sum(1 for row in files if int(row["lines"]) != row["logged"])
    errors = sum(1 for row in files if row["read_errors"] not in ("", "0"))
    report.say(f"File runs whose count of log lines differs from sent - drops: {mismatches}; "
               f"file runs with a read failure logged: {errors}.", "")

    calls = read_tsv(directory, "batch_calls.tsv")
    if calls:
        report.say(f"### System calls per batch (discoveryd under strace, "
                   f"{settings.get('trace_count', '?')} datagrams)", "")
        table = []
        for row in calls:
            batches = int(row["batches"])
            table.append([row["load"], row["datagrams"],
                          f"{row['recvmmsg_calls']} ({batches} with datagrams)",
                          f"{int(row['datagrams']) / batches:.1f}" if batches else "-",
                          row["stdout_writes"],
                          f"{int(row['stdout_writes']) / batches:.4f}" if batches else "-",
                          row["other_calls"]])
        report.table(["load", "datagrams logged", "recvmmsg calls", "datagrams per batch",
                      "write(1) calls", "writes per batch", "other calls"],
                     ["---", "---:", "---:", "---:", "---:", "---:", "---"], table)
        report.say("A batch is a recvmmsg call that returned datagrams; the others are the last one, "
                   "still blocked when the service",
                   "is stopped, and those that a stop (SIGSTOP under ptrace) made start again.", "")

    allocations = read_tsv(directory, "batch_allocations.tsv")
    if allocations:
        report.say("Allocation calls (malloc family, counted by preload_probe.so): "
                   + "; ".join(f"{row['phase']}: {row['allocations']}" for row in allocations)
                   + ".", "")


def spread(values):
    """'a' when all runs agree, else 'lowest–highest'."""
    values = sorted(values)
    if not values:
        return ""
    low, high = values[0], values[-1]
    return f"{low:g}" if low == high else f"{low:g}–{high:g}"


def burst(report, directory, settings):
    rows = read_tsv(directory, "burst.tsv")
    if rows is None:
        return
    for row in rows:
        for column in ("count", "run", "rounds", "sent", "cpu_before_ns", "cpu_total_ns",
                       "maxrss_kb", "kernel_drops", "status", "received", "reported_drops"):
            row[column] = int(row[column])
        burst_ns = row["cpu_total_ns"] - row["cpu_before_ns"]
        # Per answer only where both arms took in the same one burst.
        single = row["arm"] == "floor" or row["rounds"] == 1
        row["cpu_per"] = burst_ns / row["received"] if single and row["received"] else None
    report.say(f"## Answer bursts ({settings.get('burst_runs', '?')} interleaved runs per arm; "
               f"net.core.rmem_max {settings.get('rmem_max', '?')}, both arms ask for "
               f"{settings.get('burst_buffer', '?')} bytes)", "")
    report.say("COUNT devices answer all at once after each round of discover's requests; the floor "
               "(a bare recvmmsg loop that only counts) gets one such burst.",
               "listed = devices discover listed / COUNT; kernel drops = the drop counter of the "
               "client's socket after the bursts; reported = the sum of discover's \"round N: the "
               "kernel dropped\" lines (or what the floor counted);",
               "CPU = on-CPU time from just before the first burst to the end, per answer received, "
               "for runs of one round; ratio = median (quartiles) of discover / floor per run pair.",
               "")
    table = []
    keys = []
    for row in rows:
        if (row["count"], row["user"]) not in keys:
            keys.append((row["count"], row["user"]))
    for count, user in keys:
        group = [row for row in rows if row["count"] == count and row["user"] == user]
        mine = [row for row in group if row["arm"] == "discover"]
        floor = [row for row in group if row["arm"] == "floor"]
        by_run = {row["run"]: row for row in floor}
        ratios = [row["cpu_per"] / by_run[row["run"]]["cpu_per"] for row in mine
                  if row["cpu_per"] and row["run"] in by_run and by_run[row["run"]]["cpu_per"]]
        cpu = [row["cpu_per"] for row in mine if row["cpu_per"]]
        floor_cpu = [row["cpu_per"] for row in floor if row["cpu_per"]]
        table.append([
            count, user,
            spread(100 * row["received"] / count for row in mine) + " %",
            spread(row["kernel_drops"] for row in mine),
            spread(row["reported_drops"] for row in mine),
            spread(row["rounds"] for row in mine),
            spread(row["status"] for row in mine),
            f"{median(row['maxrss_kb'] for row in mine):.0f}",
            spread(100 * row["received"] / count for row in floor) + " %",
            spread(row["reported_drops"] for row in floor),
            f"{median(cpu):.0f}" if cpu else "",
            f"{median(floor_cpu):.0f}" if floor_cpu else "",
            "**" + paired(ratios) + "**" if ratios else "",
        ])
    report.table(["answers", "user", "listed", "kernel drops", "reported", "rounds", "exit",
                  "max RSS kB", "floor read", "floor drops", "CPU ns/answer", "floor CPU ns",
                  "ratio CPU"],
                 ["---:", "---", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:",
                  "---:", "---:", "---:"], table)


def watch(report, directory, settings):
    rows = read_tsv(directory, "watch.tsv")
    if rows is None:
        return
    number = lambda text: int(text) if text != "" else None
    for row in rows:
        for column in row:
            if column != "arm":
                row[column] = number(row[column])
    plain = [row for row in rows if row["arm"] == "plain"]
    plain_cpu = median(row["cpu_end_ns"] for row in plain) if plain else None
    warm = int(settings.get("watch_warm", "0"))
    report.say(f"## Watching ({settings.get('watch_count', '?')} devices, "
               f"{settings.get('watch_churn', '?')} % of them replaced after every round, "
               f"{settings.get('watch_rounds', '?')} rounds)", "")
    report.say("discover -watch -json against a swarm that changes every round; RSS (VmRSS) and "
               f"descriptors after {warm} rounds and at the end; CPU per round from then on, against "
               f"the median CPU time of {len(plain)} whole plain runs of discover on the same swarm "
               "(same options, one round); stop = SIGINT to exit.", "")
    table = []
    for row in rows:
        if row["arm"] != "watch":
            continue
        measured = row["rounds"] - warm
        per_round = (row["cpu_end_ns"] - row["cpu_warm_ns"]) / measured if measured > 0 else None
        table.append([
            row["rounds"],
            f"{row['rss_warm_kb']} → {row['rss_end_kb']} ({row['rss_end_kb'] - row['rss_warm_kb']:+d})",
            f"{row['fds_warm']} → {row['fds_end']}",
            f"{per_round / 1000:.0f}" if per_round is not None else "",
            f"{plain_cpu / 1000:.0f}" if plain_cpu else "",
            f"**{per_round / plain_cpu:.2f}**" if per_round is not None and plain_cpu else "",
            row["appeared"], row["gone"], row["kernel_drops"], row["status"], row["stop_ms"],
        ])
    samples = read_tsv(directory, "watch_samples.tsv") or []
    if samples:
        report.say("RSS kB (descriptors) every 100 rounds: " + ", ".join(
            f"{row['rss_kb']} ({row['fds']})" for row in samples), "")
    report.table(["rounds", "RSS kB", "descriptors", "CPU µs/round", "plain run CPU µs",
                  "ratio CPU", "appeared", "gone", "kernel drops", "exit", "stop ms"],
                 ["---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:",
                  "---:"], table)


def onlink(report, directory, settings):
    rows = read_tsv(directory, "onlink.tsv")
    if rows is None:
        return
    for row in rows:
        for column in ("rate", "run", "requests", "first_ns", "last_ns", "wall_ns", "answers",
                       "status", "listed"):
            row[column] = int(row[column])
        row["max_ms"] = int(row["max_ms"]) if row["max_ms"] else None
    hosts = 65536
    timeout_s = int(settings.get("onlink_timeout_ms", "1500")) / 1000
    report.say(f"## On-link sweeps ({settings.get('onlink_runs', '?')} interleaved runs; "
               f"{settings.get('onlink_count', '?')} of {hosts} addresses answer; timeout {timeout_s:g} s; "
               f"net.core.wmem_max {settings.get('wmem_max', '?')})", "")
    report.say("discover -json -rate R 2001:db8:1::/112, the network on the laptop's link "
               "(on-link) or behind a router (routed). requests = what reached the devices' "
               "namespace; rate = (requests - 1) / (last - first request), against R; asked = "
               f"{hosts} / R + the timeout, the time to the list when every request leaves at R; "
               "list = discover's start to its end; ratios are medians (quartiles) of the per-run "
               "ratios.", "")
    table = []
    keys = []
    for row in rows:
        if (row["path"], row["user"], row["rate"]) not in keys:
            keys.append((row["path"], row["user"], row["rate"]))
    for path, user, rate in keys:
        group = [row for row in rows if (row["path"], row["user"], row["rate"]) == (path, user, rate)]
        asked = hosts / rate + timeout_s
        sending = [(row["last_ns"] - row["first_ns"]) / 1e9 for row in group]
        rates = [(row["requests"] - 1) / s for row, s in zip(group, sending)
                 if row["requests"] > 1 and s > 0]
        lists = [row["wall_ns"] / 1e9 for row in group]
        table.append([
            path, user, rate, spread(row["requests"] for row in group),
            f"{median(sending):.3f}",
            f"{median(rates):.0f}" if rates else "",
            "**" + paired([r / rate for r in rates]) + "**" if rates else "",
            f"{median(lists):.2f}", f"{asked:.2f}",
            "**" + paired([s / asked for s in lists]) + "**",
            spread(row["listed"] for row in group),
            spread(row["max_ms"] for row in group if row["max_ms"] is not None),
            spread(row["status"] for row in group),
        ])
    report.table(["path", "user", "-rate", "requests", "sending s", "rate achieved",
                  "ratio rate", "list s", "asked s", "ratio list", "listed", "largest MS", "exit"],
                 ["---", "---", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:",
                  "---:", "---:", "---:"], table)


def main(arguments):
    if len(arguments) != 1 or not os.path.isdir(arguments[0]):
        print(__doc__, file=sys.stderr)
        return 2
    directory = arguments[0]
    settings = settings_of(directory)
    report = Report()
    machine(report, settings)
    micro(report, directory)
    load(report, directory, settings)
    syscalls(report, directory, settings)
    footprint(report, directory, settings)
    reply(report, directory, settings)
    profile(report, directory, settings)
    batch(report, directory, settings)
    burst(report, directory, settings)
    watch(report, directory, settings)
    onlink(report, directory, settings)
    for section, title in (("reply", "Reply path"), ("profile", "Reply profile"),
                           ("batch", "Batched receive"), ("burst", "Answer bursts"),
                           ("watch", "Watching"), ("onlink", "On-link sweeps")):
        if f"skipped_{section}" in settings:
            report.say(f"## {title}: skipped ({settings[f'skipped_{section}']})", "")
    report.say(f"Load average at end: {settings.get('load_end', '?')}")
    sys.stdout.write(report.text())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
