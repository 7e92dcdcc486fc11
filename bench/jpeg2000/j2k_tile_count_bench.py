#!/usr/bin/env python3
"""What a tile costs the JPEG2000 decoder: a picture of 255 x 257 samples in 65,535 tiles of one
sample each (the most tiles a code-stream may hold), one component and three (the YCbCr transform),
decoded whole by this build and by other builds, as whole processes.

The streams are made as the lying-header tests make theirs: a 32 x 32 picture (slow waves and a
checkerboard, made here) coded by this build's bench_j2k_run (`code`, two levels, 2 x 2 precincts, 500
bytes for one component and 1,200 for three), whose SIZ segment then declares 255 x 257 samples in tiles
of one sample. The first tile holds all the data; the 65,534 others decode without any, so the figure is
what the decoder spends on a tile itself: its records, the pipeline's set-up of each stage, the flat
rows. (Coding a picture of 65,535 real tiles takes our encoder minutes.) Every build decodes the same
streams with `bench_j2k_run planes`, the engine's decoder writing every component into memory, and must
print the same checksum. Each round runs every build once, the order rotated from round to round; the
figures are the medians of CPU seconds (user + system) and of the peak resident memory (/usr/bin/time),
the microseconds per tile, and the median of the rounds' ratios other/ours (above 1, ours is faster).
With --stream, a stream of one's own (our header layout) is decoded in the same way.

Usage: bench/jpeg2000/j2k_tile_count_bench.py BUILD_DIR [--vs-build OTHER_BUILD]... [--runs N]
                                             [--stream FILE]...
"""
import argparse
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import paired_runs  # noqa: E402

ROWS, COLUMNS = 255, 257  # 65,535 tiles of one sample


def sample(y, x, c):
    """A smooth wave with a checkerboard over it, another phase per component."""
    v = 128 + 80 * math.sin(0.09 * x + 1.3 * c) * math.cos(0.05 * y - 0.7 * c) + 30 * ((x // 5 + y // 3) % 2)
    return max(0, min(255, int(round(v))))


def write_picture(path, components, side=32):
    with open(path, "wb") as f:
        f.write(f"{'P5' if components == 1 else 'P6'}\n{side} {side}\n255\n".encode())
        f.write(bytes(sample(y, x, c) for y in range(side) for x in range(side) for c in range(components)))


def declare_tiles(path):
    """Our SIZ segment (right after the SOC) made to declare ROWS x COLUMNS samples in one-sample tiles:
    its body holds the width at 2, the height at 6, the tile width at 18 and the tile height at 22."""
    with open(path, "rb") as f:
        b = bytearray(f.read())
    if b[2:4] != b"\xff\x51":
        sys.exit(f"{path}: no SIZ segment after the SOC")
    body = 6
    for at, value in ((2, COLUMNS), (6, ROWS), (18, 1), (22, 1)):
        struct.pack_into(">I", b, body + at, value)
    with open(path, "wb") as f:
        f.write(b)


def runner(build):
    path = os.path.join(build, "bench", "jpeg2000", "bench_j2k_run")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} missing: build the bench_j2k_run target there")
    usage = subprocess.run([path], capture_output=True, text=True).stderr
    if "planes" not in usage:
        sys.exit(f"{path} has no `planes' mode: it predates this benchmark")
    return path


def measured(cmd):
    """Runs cmd under /usr/bin/time; returns (CPU seconds, peak MB, its last line of output)."""
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M"] + cmd, check=True, capture_output=True, text=True)
    user, system, kb = r.stderr.strip().splitlines()[-1].split()
    return float(user) + float(system), int(kb) / 1024.0, r.stdout.strip().splitlines()[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--vs-build", action="append", default=[])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--stream", action="append", default=[])
    args = ap.parse_args()
    builds = [args.build] + args.vs_build
    runners = [runner(b) for b in builds]
    paired_runs.begin("JPEG2000 decoding of 65,535 one-sample tiles: " + ", ".join(builds))
    with tempfile.TemporaryDirectory() as work:
        streams = []
        for components, budget, words in ((1, "500", []), (3, "1200", ["-Mycc"])):
            picture = os.path.join(work, f"waves{components}.pnm")
            write_picture(picture, components)
            stream = os.path.join(work, f"tiles{components}.j2k")
            coder = [runners[0], "code", picture, stream, budget, "-Flev", "2", "-Cpp", "2x2"] + words
            subprocess.run(coder, check=True, capture_output=True)
            declare_tiles(stream)
            print(f"{components} component(s): {os.path.getsize(stream)} bytes, coded by: "
                  f"{paired_runs.command_line(coder)}, then declaring {ROWS} x {COLUMNS} samples in tiles of 1")
            streams.append((f"{ROWS} x {COLUMNS}, {components} component(s), 65,535 tiles", stream, ROWS * COLUMNS))
        for s in args.stream:
            streams.append((os.path.basename(s), s, None))
        for label, stream, tiles in streams:
            commands = [[r, "planes", stream] for r in runners]
            for b, cmd in zip(builds, commands):
                paired_runs.show(f"{label}: {b}", cmd)
            seconds = [[] for _ in builds]
            memory = [[] for _ in builds]
            sums = [set() for _ in builds]
            for k in range(args.runs):
                for j in range(len(builds)):
                    i = (j + k) % len(builds)
                    t, mb, line = measured(commands[i])
                    seconds[i].append(t)
                    memory[i].append(mb)
                    sums[i].add(line.split("checksum")[-1].strip())
            if any(s != sums[0] for s in sums) or len(sums[0]) != 1:
                sys.exit(f"{label}: the builds' checksums differ: {sums}")
            print(f"{label}: checksum {sums[0].pop()} in every build, {args.runs} rounds")
            for i, b in enumerate(builds):
                t, mb = statistics.median(seconds[i]), statistics.median(memory[i])
                per_tile = f", {1e6 * t / tiles:.1f} us a tile" if tiles else ""
                ratio = ""
                if i > 0:
                    r = [o / u for o, u in zip(seconds[i], seconds[0])]
                    ratio = f"; other/ours {statistics.median(r):.2f} (rounds {min(r):.2f} .. {max(r):.2f})"
                print(f"  {b}: CPU {t:.3f} s{per_tile}, peak {mb:.1f} MB{ratio}")
            print(flush=True)
    paired_runs.end()


if __name__ == "__main__":
    main()
