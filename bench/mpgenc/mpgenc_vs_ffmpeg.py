#!/usr/bin/env python3
"""Encoding speed of the MPEG-1/2 engine against ffmpeg's encoders, one thread each, on the same input.

Input: pans over a mosaic of the sample photographs (bench/pan_source.py), as raw 4:2:0 files:
  SD   720x576, 150 frames, MPEG-2 at 5 Mbit/s (the dialog's 5 Mbit/s choice);
  CIF  352x288, 300 frames, MPEG-1 at 1.15 Mbit/s (the dialog's default).
Ours is bench_mpgenc_run with the dialog's defaults (N = 12, M = 3, largest motion 15 per picture
distance, progressive source, frame pictures). The peer is ffmpeg's mpeg2video or mpeg1video encoder
matched to it: GOPs of 12 with 2 B pictures in a fixed pattern (-g 12 -bf 2 -b_strategy 0, no
scene-cut I pictures), one thread (-threads 1), and its defaults otherwise: no trellis quantisation,
no rate-distortion macroblock decision, its own motion search. Both read the raw file and write an
elementary stream.

The two rate controls do not land on the same rate for the same target: on these pans ffmpeg at its
defaults writes about a fifth fewer bits than its -b:v asks for, and no more when -b:v is raised. So
the comparison is made at equal achieved rate, ffmpeg at its defaults: ffmpeg codes at the dialog's
rate, and our rate is then set (untimed runs) until our stream has ffmpeg's stream's size within
RATE_TOLERANCE. Both achieved rates (stream bits per frame at 25 frames a second) and both mean luma
PSNRs (each stream decoded by ffmpeg, against the pan) are printed, and ours at the dialog's rate too.

Each side is timed as a whole process in CPU seconds, in pairs whose order alternates (bench/
paired_runs.py); the commands are printed as they are timed. Start-up is included in the first figure;
the second takes each side's start-up (coding one frame) off.

Before timing, our stream is checked against the checksum the encoder gave before it was made faster
(PINS; the pan's bytes depend only on ffmpeg's scaler and noise, so a changed pan is reported as such),
and the timed runs' streams must be the bytes whose rate and PSNR are printed.

Usage: bench/mpgenc/mpgenc_vs_ffmpeg.py [BUILD_DIR] [--runs N] [--only SD|CIF]
"""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import paired_runs  # noqa: E402
import pan_source  # noqa: E402

CASES = {
    "SD": dict(size=(720, 576), frames=150, mpeg1=0, rate=5000000, codec="mpeg2video", ext="m2v"),
    "CIF": dict(size=(352, 288), frames=300, mpeg1=1, rate=1150000, codec="mpeg1video", ext="m1v"),
}
# sha256 of the pan (first 16 hex digits) -> checksum of our stream (FNV-1a, as bench_mpgenc_run prints).
PINS = {
    "SD": ("332314d321f67d3d", "5d7620773c3228eb"),
    "CIF": ("5adbd10e9ccd869f", "6fe0eb795e52a5b1"),
}


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()[:16]


RATE_TOLERANCE = 0.01


def file_rate(path, frames):
    """Achieved rate in bit/s at 25 frames a second."""
    return os.path.getsize(path) * 8 * 25 / frames


def decoded_psnr(stream, yuv, w, h, workdir):
    dec = os.path.join(workdir, "enc-check.yuv")
    paired_runs.ffmpeg_decode(stream, dec)
    try:
        return paired_runs.mean_psnr(yuv, dec, w, h, workdir)
    finally:
        os.remove(dec)


def main():
    args, workdir = paired_runs.arguments(CASES)
    runner = os.path.join(args.build, "bench", "mpgenc", "bench_mpgenc_run")
    paired_runs.begin("MPEG-1/2 encoding: ours (bench_mpgenc_run) against ffmpeg, whole processes")
    ok = True
    for name, c in CASES.items():
        if args.only and name != args.only:
            continue
        (w, h), frames = c["size"], c["frames"]
        yuv = os.path.join(workdir, f"enc-pan-{name}-{frames}.yuv")
        if not os.path.exists(yuv):
            pan_source.make_pan(os.path.join(args.build, "photos"), yuv + ".part", w, h, frames, workdir)
            os.rename(yuv + ".part", yuv)
        ours_out = os.path.join(workdir, f"ours-{name}.mpg")
        peer_out = os.path.join(workdir, f"ffmpeg-{name}.{c['ext']}")

        def ours(n, rate=c["rate"]):
            return [runner, yuv, str(w), str(h), str(n), ours_out, str(rate), str(c["mpeg1"])]

        def peer(n, rate, out=peer_out):
            return ["ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-f", "rawvideo", "-pix_fmt",
                    "yuv420p", "-s", f"{w}x{h}", "-r", "25", "-i", yuv, "-frames:v", str(n), "-threads", "1",
                    "-c:v", c["codec"], "-b:v", str(rate), "-g", "12", "-bf", "2", "-b_strategy", "0",
                    "-sc_threshold", "1000000000", "-f", "rawvideo", out]

        print(f"{name}: input {yuv}, {w}x{h}, {frames} frames")
        out = subprocess.run(ours(frames), check=True, capture_output=True, text=True).stdout.split()
        stream = out[out.index("hash") + 1]
        pan = file_digest(yuv)
        pinned_pan, pinned_stream = PINS[name]
        if pan != pinned_pan:
            print(f"{name}: the pan came out different ({pan}, pinned {pinned_pan or 'none'}): stream "
                  f"{stream} not checked")
        elif stream != pinned_stream:
            print(f"{name}: STREAM CHANGED: checksum {stream}, pinned {pinned_stream}")
            ok = False
        else:
            print(f"{name}: pan {pan}, stream {stream} as pinned")
        default_rate, default_psnr = file_rate(ours_out, frames), decoded_psnr(ours_out, yuv, w, h, workdir)

        # ffmpeg at the dialog's rate, then our rate set until we write as many bits as it does.
        subprocess.run(peer(frames, c["rate"]), check=True)
        peer_rate, peer_psnr = file_rate(peer_out, frames), decoded_psnr(peer_out, yuv, w, h, workdir)
        print(f"{name}: target {c['rate']} bit/s: ours achieves {default_rate:.0f} bit/s, {default_psnr:.3f} dB; "
              f"ffmpeg achieves {peer_rate:.0f} bit/s, {peer_psnr:.3f} dB")
        rate, got = c["rate"], default_rate
        for _ in range(8):
            if abs(got / peer_rate - 1) <= RATE_TOLERANCE:
                break
            rate = int(rate * peer_rate / got)
            subprocess.run(ours(frames, rate), check=True, stdout=subprocess.DEVNULL)
            got = file_rate(ours_out, frames)
        if abs(got / peer_rate - 1) > RATE_TOLERANCE:
            print(f"{name}: OUR RATE NOT MATCHED to ffmpeg's within {RATE_TOLERANCE:.0%}: {got:.0f} bit/s")
            ok = False
        ours_psnr = decoded_psnr(ours_out, yuv, w, h, workdir)
        ours_digest, peer_digest = file_digest(ours_out), file_digest(peer_out)
        print(f"{name}: at equal achieved rate: ours (rate {rate}) {got:.0f} bit/s, {ours_psnr:.3f} dB; ffmpeg "
              f"(-b:v {c['rate']}) {peer_rate:.0f} bit/s, {peer_psnr:.3f} dB; rate ours/ffmpeg "
              f"{got / peer_rate - 1:+.2%}, PSNR ours - ffmpeg {ours_psnr - peer_psnr:+.3f} dB")

        paired_runs.show(f"{name}: ours", ours(frames, rate))
        paired_runs.show(f"{name}: ffmpeg", peer(frames, c["rate"]))
        a, b = paired_runs.paired(ours(frames, rate), peer(frames, c["rate"]), args.runs)
        if file_digest(ours_out) != ours_digest or file_digest(peer_out) != peer_digest:
            print(f"{name}: A TIMED RUN WROTE OTHER BYTES than the checked one")
            ok = False
        ours_start = paired_runs.startup(ours(1, rate), 3)
        peer_start = paired_runs.startup(peer(1, c["rate"]), 3)
        paired_runs.report(f"{name} {c['codec']} encode", frames, a, b, ours_start, peer_start,
                           startup_run="coding one frame")
    paired_runs.end()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
