#!/usr/bin/env python3
"""Shared machinery of the scripts that compare our codecs with an outside tool (ffmpeg, x264,
OpenJPEG) as whole processes on the same input.

Timing: CPU seconds (user + system) of each finished child, as the operating system accounts it, so
that other work on a shared machine costs little. Ours and the peer run in pairs, the order swapped
from one pair to the next (ours-peer, peer-ours, ...), so that a drift in the machine's speed moves
both sides of a pair alike; each pair gives one throughput ratio, and the median of the ratios is the
figure. Throughput is always given as ours / peer: above 1, ours is faster.

Start-up (process creation, loading libraries, ffmpeg's probing) is part of every timed run. Where a
script also measures it (a short run on each side), it prints a second ratio with each side's
start-up taken off, and says which run it took as start-up.

Every command that is timed is printed from the very list that is run (command_line()).
"""
import argparse
import os
import re
import resource
import shlex
import statistics
import subprocess
import time


def command_line(argv):
    """The exact argv as a shell line."""
    return shlex.join(str(a) for a in argv)


def show(label, argv):
    print(f"{label} (timed as printed): {command_line(argv)}", flush=True)


def cpu_seconds(cmd, stdout=subprocess.DEVNULL, env=None):
    """Runs cmd (a list) to its end and returns (CPU seconds, its standard output or None)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    res = subprocess.run(cmd, check=True, stdout=stdout, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                         env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return t, res.stdout


def paired(ours, peer, runs, env=None):
    """Times ours and peer runs times each, in pairs whose order alternates; returns the two lists of
    CPU seconds, pair by pair."""
    a, b = [], []
    for k in range(runs):
        if k % 2 == 0:
            a.append(cpu_seconds(ours, env=env)[0])
            b.append(cpu_seconds(peer, env=env)[0])
        else:
            b.append(cpu_seconds(peer, env=env)[0])
            a.append(cpu_seconds(ours, env=env)[0])
    return a, b


def startup(cmd, runs, env=None):
    return statistics.median(cpu_seconds(cmd, env=env)[0] for _ in range(runs))


def report(label, amount, ours, peer, ours_start=None, peer_start=None, unit="frames", startup_run=None):
    """Prints both sides' CPU times and throughputs (amount units per CPU second) and the median of the
    paired throughput ratios ours / peer, start-up included; and, when the start-up times are given,
    the same with each side's start-up taken off. Returns the ratio with start-up included."""
    mo, mp = statistics.median(ours), statistics.median(peer)
    ratios = [p / o for o, p in zip(ours, peer)]
    whole = statistics.median(ratios)
    print(f"{label}: {amount:g} {unit}, {len(ours)} pairs; median CPU ours {mo:.3f} s ({amount / mo:.2f} "
          f"{unit}/s), peer {mp:.3f} s ({amount / mp:.2f} {unit}/s)")
    print(f"{label}: throughput ours/peer, start-up included: median {whole:.3f} "
          f"(pairs {min(ratios):.3f} .. {max(ratios):.3f})")
    if ours_start is not None and peer_start is not None:
        net = [max(p - peer_start, 1e-6) / max(o - ours_start, 1e-6) for o, p in zip(ours, peer)]
        print(f"{label}: start-up ({startup_run}) ours {ours_start:.3f} s, peer {peer_start:.3f} s; "
              f"throughput ours/peer, start-up taken off: median {statistics.median(net):.3f} "
              f"(pairs {min(net):.3f} .. {max(net):.3f})")
    print(flush=True)
    return whole


def load():
    """The machine's load as /proc/loadavg gives it, to be quoted with the figures."""
    with open("/proc/loadavg") as f:
        text = f.read().strip()
    return f"/proc/loadavg: {text} ({os.cpu_count()} processors)"


def begin(title):
    """First lines of every comparison: what runs, when, on which processors, under which load."""
    print(title)
    print(time.strftime("started %Y-%m-%d %H:%M:%S UTC", time.gmtime()))
    print(f"allowed processors {sorted(os.sched_getaffinity(0))}; peers are given one thread, ours "
          "has only one")
    print(load(), flush=True)


def end():
    print(time.strftime("ended %Y-%m-%d %H:%M:%S UTC", time.gmtime()))
    print(load(), flush=True)


def arguments(cases, runs=11):
    """The comparison scripts' command line (BUILD_DIR [--runs N] [--only CASE]) and their work folder,
    BUILD_DIR/bench-video, made if need be."""
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=runs)
    ap.add_argument("--only", choices=sorted(cases))
    args = ap.parse_args()
    workdir = os.path.join(args.build, "bench-video")
    os.makedirs(workdir, exist_ok=True)
    return args, workdir


def yuv_compare(ref, test, w, h, workdir, pix_fmt="yuv420p"):
    """Per-frame comparison of two raw files of the same size by ffmpeg's psnr filter. Returns a dict:
    frames compared, frames in each file, frames equal in every sample, mean and least luma PSNR over
    the frames that differ (None when none does), and mean luma MSE over all frames."""
    frame = w * h * 3 // 2 if pix_fmt == "yuv420p" else w * h
    stats = os.path.join(workdir, "psnr-stats.txt")
    raw = ["-f", "rawvideo", "-pix_fmt", pix_fmt, "-s", f"{w}x{h}", "-i"]
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + raw + [test] + raw + [ref] +
                   ["-lavfi", f"psnr=stats_file={stats}", "-f", "null", "-"], check=True)
    psnr, mse, equal = [], [], 0
    with open(stats) as f:
        for line in f:
            m = re.search(r"mse_avg:([0-9.]+).*?mse_y:([0-9.]+).*?psnr_y:([0-9.inf]+)", line)
            if not m:
                continue
            mse.append(float(m.group(2)))
            if float(m.group(1)) == 0.0:
                equal += 1
            else:
                psnr.append(float(m.group(3)) if m.group(3) != "inf" else 99.0)
    os.remove(stats)
    return dict(frames=len(mse), ref_frames=os.path.getsize(ref) // frame,
                test_frames=os.path.getsize(test) // frame, equal=equal,
                mean_psnr=statistics.mean(psnr) if psnr else None, min_psnr=min(psnr) if psnr else None,
                mean_mse=statistics.mean(mse) if mse else None)


def mean_psnr(ref, test, w, h, workdir):
    """Mean per-frame luma PSNR of a coded sequence against its source (frames equal to the source
    count as 99 dB)."""
    s = yuv_compare(ref, test, w, h, workdir)
    if s["frames"] != s["ref_frames"] or s["frames"] != s["test_frames"]:
        raise RuntimeError(f"{test}: {s['test_frames']} frames against {s['ref_frames']} in {ref}")
    n = s["frames"]
    return ((s["mean_psnr"] or 0) * (n - s["equal"]) + 99.0 * s["equal"]) / n


def describe_match(s):
    """One line on a yuv_compare() result."""
    text = f"{s['frames']} frames compared ({s['test_frames']} and {s['ref_frames']} in the files), " \
           f"{s['equal']} identical"
    if s["min_psnr"] is not None:
        text += f"; the others luma PSNR mean {s['mean_psnr']:.2f} dB, least {s['min_psnr']:.2f} dB"
    return text


def ffmpeg_decode(stream, out):
    """ffmpeg's decoding of a stream as raw 4:2:0, one thread, every picture once (no frames dropped or
    repeated to fit a frame rate)."""
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i", stream, "-fps_mode",
                    "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", out], check=True)
    return out
