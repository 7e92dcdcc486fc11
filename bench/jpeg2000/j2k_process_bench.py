#!/usr/bin/env python3
"""Whole-process JPEG2000 runs: peak memory of our encoder and decoder, and speed against OpenJPEG.

The picture is the camera photograph tiled to N x N (8-bit grey BMP, as a document holds it). Our
runs are bench_j2k_run (the module's engine path: the module's encoder vector, the document reader
and the work-image writer); peak resident memory comes from /usr/bin/time. The budget a run may
take: the compressed stream, the image buffers the module itself needs (the document's 8-bit
picture when encoding, the 24-bit work image when decoding), the process's start-up footprint,
BLOCK_BYTES for each code-block, plus SLACK_MB.
- Start-up is the peak of the same run on a 64 x 64 picture, as --vs-openjpeg takes it off: the
  engine's code, the libraries' pages it touches and its fixed tables (the encoder's 256 KB tally of
  bytes per threshold, for one) are paid by every run. A process that only prints its usage loads
  none of them, which left them about 1.5 MB of the slack.
- Code-blocks: one tile coded resolution by resolution writes its first packet (the lowest
  resolution, which the transform delivers last) only when every block is coded, so each block's
  record and the pass records the packet writer and rate allocation read stay until then: the
  encoder's 16-byte block record and its kept passes at 4 bytes each (about a dozen a block when
  every plane is coded), the decoder's 40-byte block record. That grows with the picture's area, so a
  fixed slack cannot hold it: at 8192 x 8192 the 65536 blocks took 4.5 of the 8 MB and the lossless
  encoding went over.
- The slack is left for what grows with the picture's width (a code-block's height of rows of every
  band, the transform's line buffers) and the allocator's tail.

With --vs-openjpeg RUNS it compares with OpenJPEG on the camera photograph tiled to 2048 x 2048, at
0.5 bpp (irreversible 9/7) and lossless (reversible 5/3), with the settings our module uses by default
(5 resolutions, 32 x 32 code-blocks, one layer, one tile, LRCP): our encoder (bench_j2k_run encode,
reading the BMP) against opj_compress -threads 1 (reading the same pixels as PGM), and our decoder
(bench_j2k_run decode, writing PGM) against opj_decompress -threads 1 (writing PGM) on the same
code-stream, ours with its headers turned into the standard's. The encoder runs as the module's does,
pruning coding passes: the script removes ZN_J2K_KEEP_ALL_PASSES from the environment of every run.
Checks, untimed: both streams' sizes and PSNRs (each decoded by its own decoder); opj_decompress must
read our converted stream, and its pictures are compared with our decoder's (lossless: both must equal
the source). Timing: each side as a whole process in CPU seconds, in pairs whose order alternates
(bench/paired_runs.py), the commands printed as timed; throughput in megapixels per CPU second and the
median of the paired ratios ours/peer, start-up included, and with each side's start-up (coding or
decoding a 64 x 64 picture) taken off.

With --vs-build OTHER_BUILD RUNS it times our decoder against another build's (the previous main,
say) on the same streams: the camera photograph tiled to 2048 x 2048, coded by this build's
bench_j2k_run at the module's settings (0.5 bpp and lossless) and with encoder options the module does
not offer (tiles, precincts, layers, progression orders), each decoded whole and, where it has layers,
cut at a lower rate. Both decoders must print the same checksum of the picture; then the two
bench_j2k_run decodings are timed as whole processes in CPU seconds, in pairs whose order alternates,
the commands printed as timed, and the throughput ratio ours/other given (above 1, ours is faster).

Usage: bench/jpeg2000/j2k_process_bench.py BUILD_DIR [--sizes 2048,8192] [--vs-openjpeg RUNS]
                                          [--vs-build OTHER_BUILD RUNS]
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import paired_runs  # noqa: E402

SLACK_MB = 8
BLOCK_BYTES = 64
LEVELS, BLOCK_SIDE = 4, 32  # the module's defaults, which bench_j2k_run codes with


def grey_photo(build):
    photo = os.path.join(build, "photos", "camera.png")
    if not os.path.exists(photo):
        sys.exit(f"{photo} missing: run scripts/photos {build}/photos")
    pgm = subprocess.run(["convert", photo, "-colorspace", "Gray", "-depth", "8", "pgm:-"], check=True,
                         capture_output=True).stdout
    return parse_pgm(pgm)


def parse_pgm(data):
    """Width, height and samples of a binary PGM (header comments, as opj_decompress writes, skipped)."""
    fields, pos = [], 0
    while len(fields) < 4:  # P5 width height maxval, then one whitespace byte
        while data[pos:pos + 1].isspace() or data[pos:pos + 1] == b"#":
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h]


def write_tiled_bmp(photo, n, path):
    """The photograph repeated over n x n, as an 8-bit BMP with a grey palette, bottom row first."""
    w, h, pixels = photo
    row_bytes = (n + 3) & ~3
    header = struct.pack("<2sIHHI", b"BM", 54 + 1024 + row_bytes * n, 0, 0, 54 + 1024)
    info = struct.pack("<IiiHHIIiiII", 40, n, n, 1, 8, 0, row_bytes * n, 2835, 2835, 256, 0)
    palette = b"".join(bytes((g, g, g, 0)) for g in range(256))
    with open(path, "wb") as f:
        f.write(header + info + palette)
        for y in range(n - 1, -1, -1):
            src = pixels[(y % h) * w:(y % h + 1) * w]
            row = (src * (n // w + 1))[:n]
            f.write(row + bytes(row_bytes - n))


def code_blocks(n):
    """Code-blocks of an n x n picture: every band of LEVELS decompositions cut into BLOCK_SIDE squares."""
    def blocks(w, h):
        return -(-w // BLOCK_SIDE) * -(-h // BLOCK_SIDE)

    total, low = 0, n
    for _ in range(LEVELS):
        high, low = low // 2, (low + 1) // 2
        total += 2 * blocks(high, low) + blocks(high, high)
    return total + blocks(low, low)


def run_measured(cmd):
    """Runs cmd under /usr/bin/time; returns (seconds, peak kB, stdout)."""
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, check=True, capture_output=True, text=True)
    seconds, kb = r.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kb), r.stdout


def memory(build, sizes, work):
    runner = os.path.join(build, "bench", "jpeg2000", "bench_j2k_run")
    photo = grey_photo(build)
    rates = (("0.5 bpp", "0.5"), ("lossless", "lossless"))
    # Start-up footprints: the median of three runs of each kind on a 64 x 64 picture.
    small = os.path.join(work, "camera64.bmp")
    write_tiled_bmp(photo, 64, small)
    startup_mb = {}
    for label, rate in rates:
        stream = os.path.join(work, "s64.jp2")
        runs = (("encode", [runner, "encode", small, stream, rate]), ("decode", [runner, "decode", stream, "-"]))
        for what, cmd in runs:
            startup_mb[label, what] = sorted(run_measured(cmd)[1] for _ in range(3))[1] / 1024
    print("start-up footprints (64x64 runs): " + ", ".join(f"{label} {what} {mb:.1f} MB"
                                                          for (label, what), mb in startup_mb.items()))
    print(f"allowed per code-block {BLOCK_BYTES} bytes; slack allowed {SLACK_MB} MB")
    status = 0
    for n in sizes:
        picture = os.path.join(work, f"camera{n}.bmp")
        write_tiled_bmp(photo, n, picture)
        blocks_mb = code_blocks(n) * BLOCK_BYTES / 2**20
        for label, rate in rates:
            stream = os.path.join(work, f"s{n}.jp2")
            t_enc, kb_enc, _ = run_measured([runner, "encode", picture, stream, rate])
            t_dec, kb_dec, out = run_measured([runner, "decode", stream, "-"])
            stream_mb = os.path.getsize(stream) / 2**20
            source_mb = os.path.getsize(picture) / 2**20
            target_mb = 3 * n * n / 2**20
            for what, t, kb, images in (("encode", t_enc, kb_enc, source_mb), ("decode", t_dec, kb_dec, target_mb)):
                peak = kb / 1024
                startup = startup_mb[label, what]
                over = peak - (stream_mb + images + startup + blocks_mb)
                verdict = "ok" if over <= SLACK_MB else "OVER"
                print(f"{n}x{n} {label:8s} {what}: {t:6.2f} s, peak {peak:7.1f} MB = stream {stream_mb:6.1f} + "
                      f"images {images:6.1f} + start-up {startup:4.1f} + blocks {blocks_mb:4.1f} + {over:5.1f} MB  "
                      f"[{verdict}]")
                if verdict != "ok":
                    status = 1
            print(f"    {out.strip()}")
    return status


def read_pgm(path):
    with open(path, "rb") as f:
        return parse_pgm(f.read())


def psnr(a, b):
    """PSNR of two PGM files of the same size (inf when equal)."""
    wa, ha, pa = read_pgm(a)
    wb, hb, pb = read_pgm(b)
    if (wa, ha) != (wb, hb) or len(pa) != len(pb):
        raise RuntimeError(f"{a} is {wa}x{ha}, {b} is {wb}x{hb}")
    if pa == pb:
        return float("inf")
    sq = sum((x - y) * (x - y) for x, y in zip(pa, pb))
    return 10 * math.log10(255 * 255 * len(pa) / sq)


def db(v):
    return "identical" if v == float("inf") else f"{v:.3f} dB"


def versus_openjpeg(build, runs, work):
    for tool in ("opj_compress", "opj_decompress"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing")
    runner = os.path.join(build, "bench", "jpeg2000", "bench_j2k_run")
    env = {k: v for k, v in os.environ.items() if k != "ZN_J2K_KEEP_ALL_PASSES"}
    paired_runs.begin("JPEG2000: ours (bench_j2k_run) against OpenJPEG, whole processes")
    photo = grey_photo(build)
    n = 2048
    pictures = {}
    for size in (n, 64):
        bmp, pgm = os.path.join(work, f"camera{size}.bmp"), os.path.join(work, f"camera{size}.pgm")
        write_tiled_bmp(photo, size, bmp)
        subprocess.run(["convert", bmp, "-depth", "8", pgm], check=True)
        pictures[size] = (bmp, pgm)
    bmp, pgm = pictures[n]
    print(f"picture: the camera photograph tiled to {n}x{n}; ours reads {bmp}, OpenJPEG {pgm} (same pixels)")
    mpixels = n * n / 1e6
    ok = True
    for label, rate, opj_rate in (("0.5 bpp", "0.5", ["-I", "-r", "16"]), ("lossless", "lossless", [])):
        def files(size, tag):
            return {k: os.path.join(work, f"{tag}{size}.{k}") for k in ("jp2", "j2k", "pgm", "opj.j2k", "opj.pgm")}

        def commands(size):
            f = files(size, "s")
            b, g = pictures[size]
            return dict(
                ours_enc=[runner, "encode", b, f["jp2"], rate],
                peer_enc=["opj_compress", "-i", g, "-o", f["opj.j2k"], "-n", "5", "-b", "32,32", "-threads", "1"]
                + opj_rate,
                ours_dec=[runner, "decode", f["jp2"], f["pgm"]],
                peer_dec=["opj_decompress", "-i", f["j2k"], "-o", f["opj.pgm"], "-threads", "1"]), f

        cmd, f = commands(n)
        small, fs = commands(64)
        for c, ff in ((cmd, f), (small, fs)):
            subprocess.run(c["ours_enc"], check=True, stdout=subprocess.DEVNULL, env=env)
            subprocess.run([runner, "standard", ff["jp2"], ff["j2k"]], check=True, env=env)
            subprocess.run(c["peer_enc"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # Checks: each stream through its own decoder against the source, and our stream through both.
        subprocess.run(cmd["ours_dec"], check=True, stdout=subprocess.DEVNULL, env=env)
        opj_ours = os.path.join(work, "opj-reads-ours.pgm")
        r = subprocess.run(["opj_decompress", "-i", f["j2k"], "-o", opj_ours, "-threads", "1"],
                           capture_output=True, text=True)
        opj_own = os.path.join(work, "opj-own.pgm")
        subprocess.run(["opj_decompress", "-i", f["opj.j2k"], "-o", opj_own, "-threads", "1"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ours_psnr, opj_psnr = psnr(pgm, f["pgm"]), psnr(pgm, opj_own)
        print(f"{n}x{n} {label}: streams: ours {os.path.getsize(f['jp2'])} bytes "
              f"({os.path.getsize(f['jp2']) * 8 / (n * n):.4f} bpp), {db(ours_psnr)} against the source; "
              f"opj_compress {os.path.getsize(f['opj.j2k'])} bytes "
              f"({os.path.getsize(f['opj.j2k']) * 8 / (n * n):.4f} bpp), {db(opj_psnr)}")
        if r.returncode != 0 or not os.path.exists(opj_ours):
            print(f"{n}x{n} {label}: OPJ_DECOMPRESS DID NOT READ OUR CONVERTED STREAM: {r.stderr.strip()}")
            ok = False
        else:
            cross = psnr(f["pgm"], opj_ours)
            print(f"{n}x{n} {label}: opj_decompress reads our converted stream; its picture against our "
                  f"decoder's: {db(cross)}")
            if rate == "lossless" and not (cross == ours_psnr == float("inf")):
                print(f"{n}x{n} {label}: LOSSLESS DECODINGS ARE NOT ALL THE SOURCE")
                ok = False
            if cross < 40:
                ok = False

        for what, amount in (("encode", "enc"), ("decode", "dec")):
            ours, peer = cmd["ours_" + amount], cmd["peer_" + amount]
            paired_runs.show(f"{n}x{n} {label} {what}: ours", ours)
            paired_runs.show(f"{n}x{n} {label} {what}: OpenJPEG", peer)
            a, b = paired_runs.paired(ours, peer, runs, env=env)
            s_ours = paired_runs.startup(small["ours_" + amount], 3, env=env)
            s_peer = paired_runs.startup(small["peer_" + amount], 3, env=env)
            paired_runs.report(f"{n}x{n} {label} {what}", mpixels, a, b, s_ours, s_peer, unit="Mpixel",
                               startup_run=f"{what} of a 64x64 picture")
    paired_runs.end()
    return 0 if ok else 1


def write_tiled_pgm(photo, n, path):
    """The photograph repeated over n x n, as a binary PGM."""
    w, h, pixels = photo
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (n, n))
        for y in range(n):
            src = pixels[(y % h) * w:(y % h + 1) * w]
            f.write((src * (n // w + 1))[:n])


def versus_build(build, other, runs, work):
    ours_run = os.path.join(build, "bench", "jpeg2000", "bench_j2k_run")
    peer_run = os.path.join(other, "bench", "jpeg2000", "bench_j2k_run")
    if not os.path.exists(peer_run):
        sys.exit(f"{peer_run} missing")
    paired_runs.begin(f"JPEG2000 decoding: ours ({ours_run}) against the other build's ({peer_run}), "
                      "whole processes, the same streams")
    photo = grey_photo(build)
    n = 2048
    bmp, pgm = os.path.join(work, f"camera{n}.bmp"), os.path.join(work, f"camera{n}.pgm")
    write_tiled_bmp(photo, n, bmp)
    write_tiled_pgm(photo, n, pgm)
    print(f"picture: the camera photograph tiled to {n}x{n}")
    mpixels = n * n / 1e6
    bpp1 = str(n * n // 8)
    # (name, how this build codes it with STREAM for the file, a lower rate to cut it at or None)
    cases = (
        ("module 0.5 bpp", ["encode", bmp, "STREAM", "0.5"], None),
        ("module lossless", ["encode", bmp, "STREAM", "lossless"], None),
        ("tiles 256, precincts 64x64, 4 layers, RPCL, 1 bpp",
         ["code", pgm, "STREAM", bpp1, "-Flev", "5", "-Ftiles", "256", "256", "-Cblk", "32", "-Cpp", "64x64",
          "-Clayers", "0.25", "+3", "-Corder", "RP"], "0.3"),
        ("tiles 64, 3 levels, 1 bpp", ["code", pgm, "STREAM", bpp1, "-Flev", "3", "-Ftiles", "64", "64"], None),
        ("precincts 16x16, 6 layers, PCRL, reversible",
         ["code", pgm, "STREAM", "0", "-Flev", "4", "-Frev", "-Cpp", "16x16", "-Clayers", "0.1", "+5",
          "-Corder", "PC"], "0.5"),
    )
    env = {k: v for k, v in os.environ.items() if k != "ZN_J2K_KEEP_ALL_PASSES"}
    ok = True
    for k, (name, code, cut) in enumerate(cases):
        stream = os.path.join(work, f"v{k}.jp2")
        coder = [ours_run] + [stream if a == "STREAM" else a for a in code]
        subprocess.run(coder, check=True, stdout=subprocess.DEVNULL, env=env)
        print(f"{name}: {os.path.getsize(stream)} bytes, coded by: {paired_runs.command_line(coder)}")
        for rate in [None] + ([cut] if cut else []):
            tail = [rate] if rate else []
            label = f"{name}, decoded " + (f"cut at {rate} bpp" if rate else "whole")
            ours = [ours_run, "decode", stream, "-"] + tail
            peer = [peer_run, "decode", stream, "-"] + tail
            out_ours = subprocess.run(ours, check=True, capture_output=True, text=True, env=env).stdout.strip()
            out_peer = subprocess.run(peer, check=True, capture_output=True, text=True, env=env).stdout.strip()
            same = out_ours == out_peer
            print(f"{label}: ours: {out_ours}; other: {out_peer}; {'the same' if same else 'DIFFERENT'}")
            ok = ok and same
            paired_runs.show(f"{label}: ours", ours)
            paired_runs.show(f"{label}: other", peer)
            a, b = paired_runs.paired(ours, peer, runs, env=env)
            paired_runs.report(label, mpixels, a, b, unit="Mpixel")
    paired_runs.end()
    return 0 if ok else 1


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    sizes = [2048, 8192]
    runs = 0
    args = sys.argv[2:]
    if "--sizes" in args:
        sizes = [int(s) for s in args[args.index("--sizes") + 1].split(",")]
    if "--vs-openjpeg" in args:
        runs = int(args[args.index("--vs-openjpeg") + 1])
    other = None
    if "--vs-build" in args:
        other = args[args.index("--vs-build") + 1]
        runs = int(args[args.index("--vs-build") + 2])
    work = tempfile.mkdtemp(prefix="j2k_process_bench_")
    try:
        if other:
            return versus_build(build, other, runs, work)
        if runs:
            return versus_openjpeg(build, runs, work)
        return memory(build, sizes, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
