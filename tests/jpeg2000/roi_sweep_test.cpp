// A seeded random sweep of region coding as the argument vector offers it: crops of the sample
// photographs and synthetic pictures, 0 to 5 levels, reversible and irreversible, guard bits and
// quantiser steps, one to three explicit rectangles and circles with boosts of their own or one
// max-shift boost, boosts from 1 to 40, budgets from a fifth of the region-free stream to one that
// holds every pass. Each run is either refused with a message that names what fits (and the named
// boost is then taken), or writes a stream within its budget that opj_decompress reads. At a budget
// that holds every pass the background (the samples outside every region) stays within 1 dB of the
// region-free picture (of 60 dB, from there up), and a reversible stream is exact where the region-
// free one is; opj_decompress reads the region-free streams and the reversible max-shift ones as our
// decoder does. ZN_J2K_ROI_SWEEP_RUNS sets the number of runs (default 30, a few seconds),
// ZN_J2K_ROI_SWEEP_SEED the seed; ZN_J2K_ROI_SWEEP_VERBOSE prints every run below the whole
// stream's size.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/roi_checks.h"
#include "jpeg2000/support/test_codec.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

namespace roi_sweep_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {

int EnvNumber(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

memory_image Picture(std::mt19937 &rng, const std::vector<memory_image> &photos)
{
    memory_image image;
    const int pick = int(rng() % (photos.size() + 1));
    int height = 16 + int(rng() % 145), width = 16 + int(rng() % 145);
    if (pick < int(photos.size()) && photos[size_t(pick)].components() == 1) {
        const memory_image &p = photos[size_t(pick)];
        height = std::min(height, p.heights[0]);
        width = std::min(width, p.widths[0]);
        const int top = int(rng() % unsigned(p.heights[0] - height + 1));
        const int left = int(rng() % unsigned(p.widths[0] - width + 1));
        return j2ktest::Crop(p, top, left, height, width);
    }
    // Waves, an edge and noise.
    image.add_component(height, width);
    const double fx = 0.02 + 0.3 * (rng() % 100) / 100.0, fy = 0.02 + 0.3 * (rng() % 100) / 100.0;
    const int noise = 1 + int(rng() % 40), edge = int(rng() % unsigned(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double v = 128 + 60 * std::sin(x * fx) * std::cos(y * fy) + (x > edge ? 40 : -40) +
                             int(rng() % unsigned(noise)) - noise / 2;
            image.planes[0][size_t(y) * size_t(width) + size_t(x)] = std::clamp(int(std::lround(v)), 0, 255);
        }
    return image;
}

struct Region
{
    int boost = 1;
    bool rectangle = true;
    int y = 0, x = 0, height = 0, width = 0; // sixteenths of the picture (circle: centre and radius)
};

// Whether sample (row, col) lies in the region, computed as the options define it.
bool Inside(const Region &g, int row, int col, int rows, int cols)
{
    auto part = [](int n, int sixteenths) { return int(std::trunc(n * (sixteenths / 16.0))); };
    if (g.rectangle)
        return row >= part(rows, g.y) && row < part(rows, g.y + g.height) && col >= part(cols, g.x) &&
               col < part(cols, g.x + g.width);
    const int cy = part(rows, g.y), cx = part(cols, g.x);
    const int64_t r = int64_t(std::trunc(g.height / 16.0 * std::max(rows, cols) + 0.5));
    const int64_t dy = row - cy, dx = col - cx;
    return dy * dy + dx * dx <= r * r;
}

std::string Sixteenths(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", n / 16.0);
    return text;
}

std::vector<std::string> RegionWords(const std::vector<Region> &regions, bool max_shift)
{
    std::vector<std::string> w = {"-Rrgn"};
    for (const Region &g : regions) {
        w.push_back(std::to_string(g.boost));
        if (g.rectangle)
            w.insert(w.end(),
                     {"R", Sixteenths(g.y), Sixteenths(g.x), Sixteenths(g.height), Sixteenths(g.width)});
        else
            w.insert(w.end(), {"C", Sixteenths(g.y), Sixteenths(g.x), Sixteenths(g.height)});
    }
    if (max_shift)
        w.push_back("-Rmax_shift");
    return w;
}

struct Outcome
{
    bool accepted = false;
    std::string shown;
    std::vector<uint8_t> bytes;
    memory_image decoded;
};

Outcome Encode(const memory_image &image, const j2ktest::CodecSettings &s,
               const std::vector<std::string> &words, int64_t budget, const zntest::ScratchDir &dir)
{
    Outcome o;
    zn::MessageRecorder rec;
    try {
        o.bytes = j2ktest::EncodeImage(image, s, words, budget, dir.File("sweep.j2k"));
        o.decoded = j2ktest::DecodeImage(dir.File("sweep.j2k"));
        o.accepted = true;
    } catch (const zn::RunAborted &) {
    }
    o.shown = j2ktest::ShownText(rec);
    return o;
}

using j2ktest::NumberAfter;
const char *const kLargest = j2ktest::kLargestBoost;
const char kAtLeast[] = "it is necessary to use a boost value of at least ";
const char kNoMaxShift[] = "No region boost fits the `-Rmax_shift' method";
const char kExplicitTake[] = "Explicit regions take boosts up to ";

} // namespace

TEST(J2kRoiSweep, RegionsAreCodedOrRefusedNamingWhatFits)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    const int runs = std::max(1, EnvNumber("ZN_J2K_ROI_SWEEP_RUNS", 30));
    const unsigned seed = unsigned(EnvNumber("ZN_J2K_ROI_SWEEP_SEED", 6503));
    std::vector<memory_image> photos;
    for (const char *name : {"camera", "coins", "moon", "astronaut"})
        if (!zntest::PhotoPath(name, "png").empty())
            photos.push_back(j2ktest::GreyPhoto(name));
    std::mt19937 rng(seed);
    zntest::ScratchDir dir;
    std::map<std::string, int> tally;
    double worst_full = 99, worst_gain = 99, best_loss = 0;
    for (int run = 0; run < runs; ++run) {
        const memory_image image = Picture(rng, photos);
        const int rows = image.heights[0], cols = image.widths[0];
        j2ktest::CodecSettings s;
        s.levels = int(rng() % 6);
        s.reversible = rng() % 3 == 0;
        if (rng() % 4 == 0)
            s.guard_bits = int(rng() % 8); // from 6 up max-shift has no boost left at some levels
        if (rng() % 4 == 0)
            s.base_step = std::ldexp(1.0, -int(rng() % 12));
        bool max_shift = rng() % 3 == 0;
        std::vector<Region> regions(1 + rng() % 3);
        // Mostly boosts that fit, some above the coder's limit, a few above the word's.
        auto boost = [&] {
            const unsigned kind = rng() % 20;
            return kind < 12 ? 1 + int(rng() % 16) : kind < 17 ? 17 + int(rng() % 15) : 32 + int(rng() % 9);
        };
        const int shared = 8 + boost() / 2;
        for (Region &g : regions) {
            g.boost = max_shift ? shared : boost();
            g.rectangle = rng() % 2 == 0;
            g.y = int(rng() % 13);
            g.x = int(rng() % 13);
            g.height = g.rectangle ? 1 + int(rng() % unsigned(16 - g.y)) : 1 + int(rng() % 6);
            g.width = 1 + int(rng() % unsigned(16 - g.x));
        }
        const bool full = rng() % 5 < 2;
        const double fraction = 0.2 + (rng() % 131) / 100.0;
        char label[260];
        std::snprintf(
            label, sizeof label,
            "run %d: %dx%d, %d levels, %s, guard bits %d, step %g, %s, %zu regions, boost %d, budget %s", run,
            rows, cols, s.levels, s.reversible ? "reversible" : "irreversible", s.guard_bits, s.base_step,
            max_shift ? "max-shift" : "explicit", regions.size(), regions[0].boost,
            full ? "every pass" : std::to_string(fraction).c_str());
        SCOPED_TRACE(label);

        const Outcome whole = Encode(image, s, {}, 0, dir);
        if (!whole.accepted) {
            ++tally["settings refused without a region"];
            continue;
        }
        const int64_t budget =
            full ? 0 : std::max<int64_t>(400, int64_t(fraction * double(whole.bytes.size())));
        const Outcome plain = full ? whole : Encode(image, s, {}, budget, dir);
        ASSERT_TRUE(plain.accepted) << plain.shown;
        memory_image theirs;
        std::string log;
        ASSERT_TRUE(j2ktest::OpjReads(plain.bytes, dir, theirs, log)) << "region-free stream\n" << log;
        EXPECT_LE(j2ktest::MaxDifference(theirs, plain.decoded), s.reversible ? 0 : 2)
            << "region-free stream";

        std::vector<std::string> words = RegionWords(regions, max_shift);
        // Refusals do not depend on the budget: the first coding holds every pass.
        Outcome roi = Encode(image, s, words, 0, dir);
        if (!roi.accepted) {
            // The boost the refusal names must be taken.
            const int largest = NumberAfter(roi.shown, kLargest);
            const int least = NumberAfter(roi.shown, kAtLeast);
            const int explicit_take = NumberAfter(roi.shown, kExplicitTake);
            std::vector<Region> retry = regions;
            bool retry_max_shift = max_shift;
            if (roi.shown.find(kNoMaxShift) != std::string::npos) {
                ++tally["refused: no max-shift boost fits"];
                ASSERT_GT(explicit_take, 0) << roi.shown;
                retry_max_shift = false;
                for (Region &g : retry)
                    g.boost = explicit_take;
            } else if (largest > 0) {
                ++tally[roi.shown.find("accepts region boosts up to 31") != std::string::npos
                            ? "refused: above 31, the largest that fits named"
                            : "refused: the largest that fits named"];
                for (Region &g : retry)
                    g.boost = std::min(g.boost, largest);
            } else if (least > 0) {
                ++tally["refused: the least max-shift boost named"];
                for (Region &g : retry)
                    g.boost = std::max(g.boost, least);
            } else {
                ADD_FAILURE() << "a refusal that names no boost: " << roi.shown;
                continue;
            }
            regions = retry;
            max_shift = retry_max_shift;
            words = RegionWords(regions, max_shift);
            roi = Encode(image, s, words, 0, dir);
            ASSERT_TRUE(roi.accepted) << "the named boost is refused too: " << roi.shown;
            ++tally["named boost taken"];
        }
        EXPECT_TRUE(roi.shown.empty()) << roi.shown;
        // A budget that holds the whole stream writes the whole stream.
        const size_t whole_size = roi.bytes.size();
        const bool every_pass = full || budget >= int64_t(whole_size);
        if (!full) {
            const Outcome cut = Encode(image, s, words, budget, dir);
            ASSERT_TRUE(cut.accepted) << cut.shown;
            EXPECT_LE(int64_t(cut.bytes.size()), budget);
            if (every_pass) {
                EXPECT_EQ(cut.bytes, roi.bytes) << "a budget that holds every pass";
            }
            roi = cut;
        }
        const bool read = j2ktest::OpjReads(roi.bytes, dir, theirs, log);
        EXPECT_TRUE(read) << log;
        ++tally[read ? "streams opj_decompress reads" : "streams opj_decompress refuses"];

        auto in_region = [&](int y, int x) {
            return std::any_of(regions.begin(), regions.end(),
                               [&](const Region &g) { return Inside(g, y, x, rows, cols); });
        };
        auto background = [&](int y, int x) { return !in_region(y, x); };
        // At a lower budget the region-free picture it is judged against has that budget too.
        const Outcome &reference = every_pass ? whole : plain;
        const double bg_plain = j2ktest::PsnrWhere(image, reference.decoded, background);
        const double bg_roi = j2ktest::PsnrWhere(image, roi.decoded, background);
        const double rg_plain = j2ktest::PsnrWhere(image, reference.decoded, in_region);
        const double rg_roi = j2ktest::PsnrWhere(image, roi.decoded, in_region);
        // Without guard bits the reversible path overflows, with a region or without.
        const bool exact = s.reversible && whole.decoded.planes == image.planes;
        if (exact && every_pass) {
            EXPECT_EQ(roi.decoded.planes, image.planes) << "a reversible stream holding every pass";
            if (max_shift && read) {
                EXPECT_EQ(theirs.planes, roi.decoded.planes)
                    << "opj_decompress on a reversible max-shift stream";
            }
            ++tally["reversible, every pass: exact"];
        } else if (every_pass) {
            // Near 60 dB and above a grey level's rounding here or there is all that differs.
            EXPECT_GE(bg_roi, std::min(bg_plain, 60.0) - 1.0) << "background at a budget holding every pass";
            if (bg_plain < 60)
                worst_full = std::min(worst_full, bg_roi - bg_plain);
            ++tally[s.reversible ? "reversible without guard bits, every pass: background within 1 dB"
                                 : "irreversible, every pass: background within 1 dB"];
        } else {
            ++tally["budgets below the whole stream"];
            if (rg_roi < rg_plain)
                ++tally["budgets below the whole stream: region below region-free"];
            worst_gain = std::min(worst_gain, rg_roi - rg_plain);
            best_loss = std::min(best_loss, bg_roi - bg_plain);
            if (std::getenv("ZN_J2K_ROI_SWEEP_VERBOSE")) {
                std::string all;
                for (const std::string &w : words)
                    all += " " + w;
                std::printf("  %s: region %+.2f dB, background %+.2f dB, %zu of %lld bytes (whole %zu);%s\n",
                            label, rg_roi - rg_plain, bg_roi - bg_plain, roi.bytes.size(), (long long)budget,
                            whole_size, all.c_str());
            }
        }
    }
    std::printf("  seed %u, %d runs\n", seed, runs);
    for (const auto &[what, count] : tally)
        std::printf("  %-52s %d\n", what.c_str(), count);
    std::printf("  every pass, not exact, below 60 dB: worst background change %+.2f dB\n", worst_full);
    std::printf("  budgets below the whole stream: least region change %+.2f dB, largest background change "
                "%+.2f dB\n",
                worst_gain, best_loss);
}

} // namespace roi_sweep_test
