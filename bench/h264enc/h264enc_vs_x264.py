#!/usr/bin/env python3
"""Speed and rate-distortion of the H.264 encoder against Debian's x264, both black boxes.

Input: 61-frame pans over a mosaic of the sample photographs (bench/pan_source.py), QCIF and CIF, raw
4:2:0. Ours is bench_h264enc_run (the engine as a command) with the dialog's defaults: I and P pictures
at QP 28 and B pictures at 30, one B picture between anchors, one reference, full search of range 16
over every partition from 16x16 to 4x4, Hadamard, no rate-distortion decision, CABAC, deblocking on,
only the first picture intra. The peer is x264 with its tools matched to those (x264_command() below,
printed in full before it is timed): fixed QP with ipratio 1.0 and pbratio 1.26 (28 x 1.26 -> 30),
one B picture in a fixed pattern (--b-adapt 0, no pyramid), one reference, exhaustive search (esa) of
range 16, partitions down to 4x4 in P and 8x8 in B, no 8x8 transform, sub-sample refinement 5 (quarter
samples, no rate-distortion decision), no fast P skip, no chroma motion estimation, no weighted
prediction, no chroma QP offset, one intra picture (--keyint infinite, no scene cuts), no trellis,
psycho-visual tuning, adaptive quantisation or macroblock tree; deblocking 0:0; one thread.

Speed: each side is timed as a whole process in CPU seconds, ours and x264 in pairs whose order
alternates (bench/paired_runs.py); start-up is included, and a second figure takes each side's
start-up (coding the first frame alone) off. In the timed runs both write only their stream: ours is
given no reconstruction file, and x264 writes none. The streams of the timed runs are checked: ours
must be the bytes of the untimed run, whose reconstruction gives our PSNR, and which must keep the
bytes the encoder wrote before it was made faster (PINNED); both streams' slice bytes and luma PSNR
are printed (x264's decoded by ffmpeg).

Rate-distortion (unless --speed): the bytes of slice NAL units only; mean per-frame luma PSNR by
ffmpeg's psnr filter. BD-rate and PSNR at equal rate over QP 22, 27, 32, 37 in CAVLC and CABAC, x264 as
the anchor (negative BD-rate: ours needs fewer bits).

With --rd the rate-distortion decisions are measured instead: speed of RDOptimization 1 against x264
with --subme 7 (its rate-distortion mode decision), paired as above, then BD-rate of RDOptimization 1
against 0 and against x264 --subme 7.

Usage: bench/h264enc/h264enc_vs_x264.py BUILD_DIR [--sizes qcif,cif] [--runs N] [--speed] [--rd]
"""
import argparse
import hashlib
import math
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import paired_runs  # noqa: E402
from pan_source import make_pan as make_mosaic_pan  # noqa: E402

SIZES = {"qcif": (176, 144), "cif": (352, 288)}
FRAMES = 61
QPS = [22, 27, 32, 37]

# SHA-256 (first 16 hex digits) of the pan, and of our stream and reconstruction at the dialog defaults
# (QP 28, CABAC, one B picture), as the encoder wrote them before it was made faster.
PINNED = {
    "qcif": ("d79700a5c0c480e1", "35659383602f1bd0", "1a39e0d9d81e4e6d"),
    "cif": ("afbf7105cb1c19da", "267a8fef414ea046", "cc4be03524d6be86"),
}


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pan(photos, out, w, h):
    make_mosaic_pan(photos, out, w, h, FRAMES)


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()[:16]


def slice_bytes(path):
    data = open(path, "rb").read()
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    total = 0
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        if end > s and 1 <= (data[s] & 31) <= 5:
            total += end - s
    return total


def runner(build):
    return os.path.join(build, "bench", "h264enc", "bench_h264enc_run")


def ours_command(build, src, w, h, frames, qp, cabac, workdir, out, recon, extra=()):
    """Writes the settings file (in a folder of its own) and returns the command that codes with it."""
    sdir = os.path.join(workdir, "settings-" + os.path.basename(out))
    os.makedirs(sdir, exist_ok=True)
    settings = subprocess.run([runner(build), "--settings", sdir, src, str(w), str(h), str(frames), out, recon,
                               str(qp), "1" if cabac else "0"] + list(extra), check=True, capture_output=True,
                              text=True).stdout.strip()
    return [runner(build), settings]


def x264_command(src, w, h, qp, cabac, out, subme=5, frames=None):
    return (["x264", "--threads", "1", "--demuxer", "raw", "--input-csp", "i420", "--input-res", f"{w}x{h}",
             "--fps", "30", "--qp", str(qp), "--ipratio", "1.0", "--pbratio", "1.26", "--chroma-qp-offset", "0",
             "--keyint", "infinite", "--no-scenecut", "--bframes", "1", "--b-adapt", "0", "--b-pyramid", "none",
             "--direct", "spatial", "--no-weightb", "--weightp", "0", "--ref", "1", "--partitions",
             "p8x8,p4x4,b8x8,i4x4", "--no-8x8dct", "--me", "esa", "--merange", "16", "--subme", str(subme),
             "--no-fast-pskip", "--no-chroma-me", "--trellis", "0", "--no-psy", "--aq-mode", "0", "--no-mbtree",
             "--deblock", "0:0"] + ([] if cabac else ["--no-cabac"]) +
            (["--frames", str(frames)] if frames else []) + ["-o", out, src])


def ours_point(build, src, w, h, qp, cabac, workdir, extra=()):
    """Slice bytes and mean luma PSNR (from the reconstruction) of one untimed run."""
    out, rec = os.path.join(workdir, "ours.264"), os.path.join(workdir, "ours.yuv")
    res = subprocess.run(ours_command(build, src, w, h, FRAMES, qp, cabac, workdir, out, rec, extra), check=True,
                         capture_output=True, text=True).stdout
    pictures = int(re.search(r"pictures (\d+)", res).group(1))
    return slice_bytes(out), paired_runs.mean_psnr(src, rec, w, h, workdir), pictures


def x264_point(src, w, h, qp, cabac, workdir, subme=5):
    out, dec = os.path.join(workdir, "x.264"), os.path.join(workdir, "x.yuv")
    run(x264_command(src, w, h, qp, cabac, out, subme))
    return slice_bytes(out), x264_psnr(src, out, dec, w, h, workdir)


def x264_psnr(src, stream, dec, w, h, workdir):
    paired_runs.ffmpeg_decode(stream, dec)
    return paired_runs.mean_psnr(src, dec, w, h, workdir)


def cubic_fit(xs, ys):
    # Least squares y = a + b x + c x^2 + d x^3 through the normal equations.
    n = 4
    m = [[sum(x ** (i + j) for x in xs) for j in range(n)] + [sum(y * x ** i for x, y in zip(xs, ys))]
         for i in range(n)]
    for col in range(n):
        piv = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[piv] = m[piv], m[col]
        for r in range(n):
            if r != col:
                f = m[r][col] / m[col][col]
                m[r] = [a - f * b for a, b in zip(m[r], m[col])]
    return [m[i][n] / m[i][i] for i in range(n)]


def integral(c, lo, hi):
    f = lambda x: c[0] * x + c[1] * x ** 2 / 2 + c[2] * x ** 3 / 3 + c[3] * x ** 4 / 4
    return f(hi) - f(lo)


def bd_rate(anchor, test):
    # Bjontegaard: log-rate as a cubic of PSNR, averaged over the common PSNR range.
    pa, ra = [p for _, p in anchor], [math.log(r) for r, _ in anchor]
    pt, rt = [p for _, p in test], [math.log(r) for r, _ in test]
    lo, hi = max(min(pa), min(pt)), min(max(pa), max(pt))
    ca, ct = cubic_fit(pa, ra), cubic_fit(pt, rt)
    diff = (integral(ct, lo, hi) - integral(ca, lo, hi)) / (hi - lo)
    return (math.exp(diff) - 1) * 100


def bd_psnr(anchor, test):
    ra, pa = [math.log(r) for r, _ in anchor], [p for _, p in anchor]
    rt, pt = [math.log(r) for r, _ in test], [p for _, p in test]
    lo, hi = max(min(ra), min(rt)), min(max(ra), max(rt))
    ca, ct = cubic_fit(ra, pa), cubic_fit(rt, pt)
    return (integral(ct, lo, hi) - integral(ca, lo, hi)) / (hi - lo)


def check_pins(size, src, stream, recon):
    pan, pinned_stream, pinned_recon = PINNED[size]
    got = (digest(src), digest(stream), digest(recon))
    if got[0] != pan:
        print(f"{size.upper()}: the pan is not the pinned one ({got[0]}), our bytes not checked")
        return True
    if got[1:] != (pinned_stream, pinned_recon):
        print(f"{size.upper()}: OUR STREAM {got[1]} / RECONSTRUCTION {got[2]} DIFFER from the pinned "
              f"{pinned_stream} {pinned_recon}")
        return False
    print(f"{size.upper()}: our stream and reconstruction keep their pinned bytes")
    return True


def speed(build, size, src, w, h, runs, workdir, extra=(), subme=5, pin=True):
    """Ours and x264 at QP 28 CABAC, paired; checks and prints both outputs. False if a check fails."""
    label = f"{size.upper()} QP 28 CABAC" + (" " + " ".join(extra) if extra else "")
    ok = True
    ref_out, ref_rec = os.path.join(workdir, "check.264"), os.path.join(workdir, "check.yuv")
    check = ours_command(build, src, w, h, FRAMES, 28, True, workdir, ref_out, ref_rec, extra)
    pictures = int(re.search(r"pictures (\d+)", subprocess.run(check, check=True, capture_output=True,
                                                               text=True).stdout).group(1))
    if pin:
        ok &= check_pins(size, src, ref_out, ref_rec)

    ours_out, peer_out = os.path.join(workdir, "timed-ours.264"), os.path.join(workdir, "timed-x264.264")
    ours = ours_command(build, src, w, h, FRAMES, 28, True, workdir, ours_out, "-", extra)
    peer = x264_command(src, w, h, 28, True, peer_out, subme)
    ours_1 = ours_command(build, src, w, h, 1, 28, True, workdir, os.path.join(workdir, "one-ours.264"), "-",
                          extra)
    peer_1 = x264_command(src, w, h, 28, True, os.path.join(workdir, "one-x264.264"), subme, frames=1)
    print(f"{label}: ours settings file {ours[1]}:")
    print("    " + "\n    ".join(line for line in open(ours[1]).read().splitlines() if line.strip()))
    paired_runs.show(f"{label}: ours", ours)
    paired_runs.show(f"{label}: x264", peer)
    print(f"{label}: in timed runs ours writes no reconstruction file (none in its settings) and x264 none; "
          "both write only their stream")
    a, b = paired_runs.paired(ours, peer, runs)
    s_ours, s_peer = paired_runs.startup(ours_1, 3), paired_runs.startup(peer_1, 3)

    if digest(ours_out) != digest(ref_out):
        print(f"{label}: THE TIMED STREAM DIFFERS from the checked run's")
        ok = False
    ours_psnr = paired_runs.mean_psnr(src, ref_rec, w, h, workdir)
    peer_psnr = x264_psnr(src, peer_out, os.path.join(workdir, "timed-x264.yuv"), w, h, workdir)
    x_frames = os.path.getsize(os.path.join(workdir, "timed-x264.yuv")) // (w * h * 3 // 2)
    print(f"{label}: outputs: ours {pictures} pictures, {slice_bytes(ours_out)} slice bytes, luma PSNR "
          f"{ours_psnr:.3f} dB; x264 {x_frames} pictures, {slice_bytes(peer_out)} slice bytes, luma PSNR "
          f"{peer_psnr:.3f} dB")
    paired_runs.report(f"{label} encode", FRAMES, a, b, s_ours, s_peer, unit="frames",
                       startup_run="coding the first frame alone")
    return ok


def rd_curves(build, src, w, h, size, workdir):
    for cabac in (False, True):
        a, t = [], []
        for qp in QPS:
            rb, rp, _ = ours_point(build, src, w, h, qp, cabac, workdir)
            xb, xp = x264_point(src, w, h, qp, cabac, workdir)
            t.append((rb, rp))
            a.append((xb, xp))
            print(f"  {size} {'CABAC' if cabac else 'CAVLC'} QP {qp}: ours {rb} bytes {rp:.2f} dB,"
                  f" x264 {xb} bytes {xp:.2f} dB")
        print(f"{size.upper()} {'CABAC' if cabac else 'CAVLC'}: BD-rate of ours against x264 {bd_rate(a, t):+.1f} %,"
              f" PSNR at equal rate {bd_psnr(a, t):+.2f} dB", flush=True)


def rd_decision_curves(build, src, w, h, size, workdir):
    rd = ["RDOptimization=1"]
    for cabac in (False, True):
        plain, with_rd, x = [], [], []
        for qp in QPS:
            pb, pp, _ = ours_point(build, src, w, h, qp, cabac, workdir)
            rb, rp, _ = ours_point(build, src, w, h, qp, cabac, workdir, rd)
            xb, xp = x264_point(src, w, h, qp, cabac, workdir, 7)
            plain.append((pb, pp))
            with_rd.append((rb, rp))
            x.append((xb, xp))
            print(f"  {size} {'CABAC' if cabac else 'CAVLC'} QP {qp}: RD 0 {pb} bytes {pp:.2f} dB,"
                  f" RD 1 {rb} bytes {rp:.2f} dB, x264 --subme 7 {xb} bytes {xp:.2f} dB")
        name = f"{size.upper()} {'CABAC' if cabac else 'CAVLC'}"
        print(f"{name}: RDOptimization 1 against 0: BD-rate {bd_rate(plain, with_rd):+.1f} %,"
              f" PSNR at equal rate {bd_psnr(plain, with_rd):+.2f} dB")
        print(f"{name}: RDOptimization 1 against x264 --subme 7: BD-rate {bd_rate(x, with_rd):+.1f} %,"
              f" PSNR at equal rate {bd_psnr(x, with_rd):+.2f} dB", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--sizes", default="qcif,cif")
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--speed", action="store_true")
    ap.add_argument("--rd", action="store_true")
    args = ap.parse_args()
    photos = os.path.join(args.build, "photos")
    paired_runs.begin("H.264 encoding: ours (bench_h264enc_run) against x264, whole processes")
    ok = True
    with tempfile.TemporaryDirectory() as workdir:
        for size in args.sizes.split(","):
            w, h = SIZES[size]
            src = os.path.join(workdir, f"{size}.yuv")
            make_pan(photos, src, w, h)
            print(f"{size.upper()}: input {src}, {w}x{h}, {FRAMES} frames, sha256 {digest(src)}")
            if args.rd:
                ok &= speed(args.build, size, src, w, h, args.runs, workdir, ["RDOptimization=1"], 7, False)
                rd_decision_curves(args.build, src, w, h, size, workdir)
                continue
            ok &= speed(args.build, size, src, w, h, args.runs, workdir)
            if not args.speed:
                rd_curves(args.build, src, w, h, size, workdir)
    paired_runs.end()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
