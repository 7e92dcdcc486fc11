#!/usr/bin/env python3
"""Decoding speed of the H.264 engine against ffmpeg, on streams of the same pictures at the same rate.

Our decoder reads only the draft syntax our encoder writes, and ffmpeg does not read that syntax, so
the two cannot decode one file: ours decodes our encoder's stream, and ffmpeg decodes x264's stream of
the same pictures at the same rate. The pictures: a 300-frame CIF pan over the photograph mosaic
(bench/pan_source.py). Our stream: bench_h264enc_run at the dialog's defaults (I and P at QP 28, B at
30, IBPBP, one reference), once in CAVLC and once in CABAC; it codes 299 pictures of the 300 (the last
has no later anchor for its B picture), and x264 is given the same 299. x264's stream: the tools of
the encoder comparison (x264_command() of bench/h264enc/h264enc_vs_x264.py) in two passes at the
bit rate of our stream, so that both decoders meet about as many bits; the slice bytes of both are
printed with their difference.

Checks before timing: our decoder's pictures must equal our encoder's reconstruction and keep the
pinned checksum (PINNED), and their PSNR against the pan is printed beside that of ffmpeg's pictures of
x264's stream.

Timing: each side as a whole process in CPU seconds, ours `bench_h264dec --once STREAM` (the stream read
into memory and decoded once, views off, nothing written) and `ffmpeg -threads 1 -i STREAM -f null -`,
in pairs whose order alternates (bench/paired_runs.py), both commands printed as timed. Each stream is
repeated COPIES times (every copy starts with its parameter sets and an IDR picture), the same on
both sides, so that ffmpeg's start-up does not outweigh the decoding. The first figure includes
start-up; the second takes each side's start-up off, measured as a run on the stream's first picture.

Usage: bench/h264dec/h264dec_vs_ffmpeg.py [BUILD_DIR] [--runs N]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "h264enc"))
import paired_runs  # noqa: E402
from h264enc_vs_x264 import ours_command, slice_bytes, x264_command  # noqa: E402
from pan_source import make_pan  # noqa: E402

W, H, FRAMES, QP = 352, 288, 300, 28
COPIES = 10
RATE_TOLERANCE = 0.03
# Checksum (bench_h264dec --hash) of our decoding of our encoder's streams of this pan: both entropy
# coders code the same decisions, so both streams decode to the same 299 pictures.
PINNED = {False: "805229f146b76b18", True: "805229f146b76b18"}


def bench_bin(build):
    return os.path.join(build, "bench", "h264dec", "bench_h264dec")


def nal_units(data):
    """(start of the start code, start of the payload) of every NAL unit."""
    return [(m.start(), m.end()) for m in re.finditer(b"\x00\x00\x01", data)]


def first_picture(stream, out):
    """The stream up to the end of its first slice (one slice a picture): parameter sets and the IDR."""
    data = open(stream, "rb").read()
    units = nal_units(data)
    for k, (_, payload) in enumerate(units):
        if 1 <= (data[payload] & 31) <= 5:
            end = units[k + 1][0] if k + 1 < len(units) else len(data)
            with open(out, "wb") as f:
                f.write(data[:end])
            return out
    raise RuntimeError(f"{stream}: no slice")


def repeat(stream, out, copies):
    with open(out, "wb") as f:
        f.write(open(stream, "rb").read() * copies)
    return out


def encode_ours(build, src, cabac, workdir):
    out, rec = os.path.join(workdir, f"ours{int(cabac)}.264"), os.path.join(workdir, f"ours{int(cabac)}-rec.yuv")
    cmd = ours_command(build, src, W, H, FRAMES, QP, cabac, workdir, out, rec)
    res = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return out, rec, int(re.search(r"pictures (\d+)", res).group(1))


def encode_x264(src, pictures, target_bytes, cabac, workdir):
    """x264 in two passes on the first `pictures` frames, its --bitrate (whole kbit/s at its 30 frames
    a second) set to meet target_bytes of slices, and corrected once if it misses."""
    cut = os.path.join(workdir, "cut.yuv")
    with open(src, "rb") as f, open(cut, "wb") as g:
        g.write(f.read(pictures * W * H * 3 // 2))
    out = os.path.join(workdir, f"x264-{int(cabac)}.264")
    stats = os.path.join(workdir, "x264.stats")
    base = x264_command(cut, W, H, QP, cabac, out)
    k = base.index("--qp")
    kbit = target_bytes * 8 * 30 / pictures / 1000
    for _ in range(3):
        for p in (1, 2):
            cmd = base[:k] + ["--bitrate", str(max(1, round(kbit))), "--pass", str(p), "--stats", stats] + base[k + 2:]
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        got = slice_bytes(out)
        if abs(got / target_bytes - 1) <= RATE_TOLERANCE / 2:
            break
        kbit *= target_bytes / got
    print("  x264 second pass (not timed): " + paired_runs.command_line(cmd))
    return out, cut


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=11)
    args = ap.parse_args()
    build = args.build
    photos = os.path.join(build, "photos")
    missing = [t for t in ("ffmpeg", "x264", "convert") if shutil.which(t) is None]
    missing += [p for p in (os.path.join(photos, "astronaut.png"), bench_bin(build)) if not os.path.exists(p)]
    if missing:
        sys.exit("missing " + ", ".join(missing))
    paired_runs.begin("H.264 decoding: ours (bench_h264dec) on our encoder's stream against ffmpeg on x264's "
                      "stream of the same pictures at the same rate, whole processes")
    ok = True
    with tempfile.TemporaryDirectory() as workdir:
        src = make_pan(photos, os.path.join(workdir, "pan.yuv"), W, H, FRAMES, workdir)
        for cabac in (False, True):
            name = f"CIF IBPBP {'CABAC' if cabac else 'CAVLC'}"
            ours_stream, rec, pictures = encode_ours(build, src, cabac, workdir)
            ours_bytes = slice_bytes(ours_stream)
            x_stream, cut = encode_x264(src, pictures, ours_bytes, cabac, workdir)
            x_bytes = slice_bytes(x_stream)
            print(f"{name}: ours {pictures} pictures, {ours_bytes} slice bytes ({os.path.getsize(ours_stream)} in "
                  f"the file); x264 {x_bytes} slice bytes ({os.path.getsize(x_stream)} in the file), "
                  f"{x_bytes / ours_bytes - 1:+.2%}")
            if abs(x_bytes / ours_bytes - 1) > RATE_TOLERANCE:
                print(f"{name}: RATES NOT MATCHED within {RATE_TOLERANCE:.0%}")
                ok = False

            # Our decoder's pictures: equal to the reconstruction, pinned, and their PSNR.
            ours_yuv = os.path.join(workdir, "dec-ours.yuv")
            subprocess.run([bench_bin(build), "--once", "--yuv", ours_yuv, ours_stream], check=True,
                           stdout=subprocess.DEVNULL)
            same_as_rec = open(ours_yuv, "rb").read() == open(rec, "rb").read()
            res = subprocess.run([bench_bin(build), "--hash", ours_stream], check=True, capture_output=True,
                                 text=True).stdout
            digest = re.search(r"hash ([0-9a-f]+)", res).group(1)
            x_yuv = os.path.join(workdir, "dec-x264.yuv")
            paired_runs.ffmpeg_decode(x_stream, x_yuv)
            ours_psnr = paired_runs.mean_psnr(cut, ours_yuv, W, H, workdir)
            x_psnr = paired_runs.mean_psnr(cut, x_yuv, W, H, workdir)
            print(f"{name}: our decoder's pictures {'equal' if same_as_rec else 'DIFFER FROM'} our encoder's "
                  f"reconstruction; checksum {digest} {'as pinned' if digest == PINNED[cabac] else 'NOT ' + PINNED[cabac]}")
            print(f"{name}: luma PSNR against the pan: ours {ours_psnr:.3f} dB, ffmpeg's decoding of x264's "
                  f"{x_psnr:.3f} dB")
            ok &= same_as_rec and digest == PINNED[cabac]

            ours_rep = repeat(ours_stream, os.path.join(workdir, "ours-rep.264"), COPIES)
            x_rep = repeat(x_stream, os.path.join(workdir, "x264-rep.264"), COPIES)
            res = subprocess.run([bench_bin(build), "--once", ours_rep], check=True, capture_output=True,
                                 text=True).stdout
            decoded = int(re.search(r"frames (\d+)", res).group(1))
            if decoded != pictures * COPIES:
                print(f"{name}: ours decoded {decoded} pictures of the repeated stream, not {pictures * COPIES}")
                ok = False

            def peer(path):
                return ["ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", path, "-f", "null", "-"]

            ours_cmd = [bench_bin(build), "--once", ours_rep]
            paired_runs.show(f"{name}: ours", ours_cmd)
            paired_runs.show(f"{name}: ffmpeg", peer(x_rep))
            a, b = paired_runs.paired(ours_cmd, peer(x_rep), args.runs)
            s_ours = paired_runs.startup([bench_bin(build), "--once",
                                          first_picture(ours_stream, os.path.join(workdir, "ours-1.264"))], 3)
            s_peer = paired_runs.startup(peer(first_picture(x_stream, os.path.join(workdir, "x264-1.264"))), 3)
            paired_runs.report(f"{name} decode x{COPIES}", pictures * COPIES, a, b, s_ours, s_peer,
                               startup_run="decoding the first picture alone")
    paired_runs.end()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
