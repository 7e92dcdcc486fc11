// Tier 2: tag trees, the stuffing bit buffer, packet heads and bodies written by the encoder and
// read back by the decoder, trials that leave no trace, cut heads and bodies, and layer dropping.
#include "jpeg2000/support/tier2_fixture.h"

#include "jpeg2000/local_services.h"
#include "jpeg2000/packet_decoder.h"
#include "jpeg2000/packet_encoder.h"

#include "platform/errors.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace tier2_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::DecoderPrecinct;
using j2ktest::EncoderPrecinct;
using j2ktest::FakeBlock;
using j2ktest::MemorySource;

namespace {
std::vector<uint8_t> Head(packet_bits &bits)
{
    return std::vector<uint8_t>(bits.data(), bits.data() + bits.size());
}

// A block of Z empty planes and one coded pass of `bytes` bytes at slope 100.
FakeBlock OnePassBlock(int zero_planes, int bytes, int slope = 100)
{
    FakeBlock f;
    f.zero_planes = zero_planes;
    for (int n = 0; n < 3 * zero_planes; ++n)
        f.passes.push_back({0, -1, 0});
    f.passes.push_back({bytes, int16_t(slope), 1});
    for (int i = 0; i < bytes; ++i)
        f.bytes.push_back(uint8_t(0x10 + i));
    return f;
}

// The two packets of a rows x cols precinct of one-pass blocks (Z = 1) of first_bytes, first_bytes
// + 1, ... bytes: layer 0 includes none of them, layer 1 all.
struct TwoPackets
{
    std::vector<uint8_t> bytes;
    int first = 0, second = 0, second_head = 0;
};
TwoPackets NothingThenEverything(int rows, int cols, int first_bytes)
{
    EncoderPrecinct e;
    std::vector<FakeBlock> blocks;
    for (int i = 0; i < rows * cols; ++i)
        blocks.push_back(OnePassBlock(1, first_bytes + i, 1000));
    e.AddBand(rows, cols, blocks);
    j2ktest::CapturedStream out;
    packet_bits bits;
    TwoPackets p;
    p.first = code_packet(e.precinct, 2000, *out.out, false, 0, bits);
    p.second = code_packet(e.precinct, 500, *out.out, false, 1, bits);
    p.second_head = bits.size();
    p.bytes = out.Bytes();
    return p;
}
} // namespace

TEST(J2kTier2, PublishedHeadExamples)
{
    // A block not yet included: the packet bit, then 0 from the inclusion tree.
    {
        EncoderPrecinct e;
        e.AddBand(1, 1, {OnePassBlock(2, 5, 100)});
        j2ktest::CapturedStream s;
        packet_bits bits;
        EXPECT_EQ(code_packet(e.precinct, 200, *s.out, true, 0, bits), 1);
        EXPECT_EQ(Head(bits), (std::vector<uint8_t>{0x80}));
    }
    // Entering at layer 0 with Z = 2, one pass of 5 bytes: 1, 1, 001, 0, 0, 101.
    {
        EncoderPrecinct e;
        e.AddBand(1, 1, {OnePassBlock(2, 5, 100)});
        j2ktest::CapturedStream s;
        packet_bits bits;
        EXPECT_EQ(code_packet(e.precinct, 100, *s.out, false, 0, bits), 2 + 5);
        EXPECT_EQ(Head(bits), (std::vector<uint8_t>{0xC9, 0x40}));
        auto bytes = s.Bytes();
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0xC9, 0x40, 0x10, 0x11, 0x12, 0x13, 0x14}));

        // Read back: 3 x 2 missing-plane passes and the coded one. Runs start at the coded pass,
        // which carries the contribution.
        DecoderPrecinct d;
        d.AddBand(1, 1, 7);
        MemorySource src(bytes);
        read_packet(d.precinct, coder_modes{}, 0, src, d.code);
        const dec_block &b = d.bands[0]->blocks[0];
        EXPECT_EQ(b.zero_planes, 2);
        EXPECT_EQ(b.included, 7);
        EXPECT_EQ(b.to_decode, 7);
        EXPECT_EQ(b.run_count, 1);
        EXPECT_EQ(b.contribution(6), 5);
        EXPECT_EQ(b.total_bytes, 5);
        EXPECT_FALSE(d.precinct.no_more_data);
        EXPECT_EQ(src.position(), bytes.size());
    }
}

TEST(J2kTier2, StuffedBitAfterFFAndTrailingZeroByte)
{
    packet_bits bits;
    bits.put_bits(0xFF, 8);
    bits.put_bits(0x7F, 7); // the byte after 0xFF takes seven bits
    bits.put_bits(0x1, 1);
    bits.flush();
    EXPECT_EQ(Head(bits), (std::vector<uint8_t>{0xFF, 0x7F, 0x80}));
    bits.reset();
    bits.put_bits(0xFF, 8);
    EXPECT_EQ(bits.flush(), 2);
    EXPECT_EQ(Head(bits), (std::vector<uint8_t>{0xFF, 0x00}));

    // The reader drops the stuffed bit and takes the 0x00 after a final 0xFF at once.
    MemorySource src({0xFF, 0x00, 0xAB});
    packet_bit_reader reader(src);
    EXPECT_EQ(reader.get_bits(8), 0xFF);
    EXPECT_EQ(reader.bytes(), 2);
    EXPECT_EQ(src.position(), 2u);
}

TEST(J2kTier2, TagTreesCarryMinimaAcrossLevels)
{
    // Shapes with their node counts: 3 x 5 has levels 3x5, 2x3, 1x2, 1x1; 9 x 6 has 9x6, 5x3, 3x2,
    // 2x1, 1x1. Single rows and columns halve one way only.
    const struct
    {
        int rows, columns;
        size_t nodes;
    } shapes[] = {{3, 5, 24}, {1, 1, 1}, {1, 7, 14}, {7, 1, 14}, {9, 6, 78}, {16, 16, 341}};
    std::mt19937 rng(4);
    for (const auto &shape : shapes) {
        const int leaves = shape.rows * shape.columns;
        const std::string where = std::to_string(shape.rows) + "x" + std::to_string(shape.columns);
        tag_tree t = tag_tree_create(shape.rows, shape.columns);
        ASSERT_EQ(t.nodes().size(), shape.nodes) << where;
        for (int trial = 0; trial < 50; ++trial) {
            tag_tree_reset(t);
            std::vector<int32_t> values(static_cast<size_t>(leaves));
            for (int i = 0; i < leaves; ++i) {
                values[size_t(i)] = int32_t(rng() % 6);
                tag_tree_set(t, i, values[size_t(i)]);
            }
            // Every node, level after level, is the minimum of its 2 x 2 children below.
            std::vector<int32_t> level = values, expected = values;
            for (int r = shape.rows, c = shape.columns; r > 1 || c > 1;) {
                const int r2 = (r + 1) / 2, c2 = (c + 1) / 2;
                std::vector<int32_t> up(size_t(r2) * size_t(c2), kTagUnset);
                for (int y = 0; y < r; ++y)
                    for (int x = 0; x < c; ++x) {
                        int32_t &m = up[size_t(y / 2) * size_t(c2) + size_t(x / 2)];
                        m = std::min(m, level[size_t(y) * size_t(c) + size_t(x)]);
                    }
                expected.insert(expected.end(), up.begin(), up.end());
                level = up;
                r = r2;
                c = c2;
            }
            ASSERT_EQ(expected.size(), t.nodes().size()) << where;
            for (size_t k = 0; k < expected.size(); ++k)
                ASSERT_EQ(t.nodes()[k].value, expected[k]) << where << " node " << k;
            // Encode leaves against rising thresholds, then decode the bits in the same order.
            packet_bits bits;
            std::vector<std::pair<int, int>> order;
            for (int threshold = 1; threshold <= 7; ++threshold)
                for (int i = 0; i < leaves; ++i)
                    if (rng() % 2)
                        order.push_back({i, threshold});
            std::vector<bool> answers;
            for (auto [leaf, threshold] : order)
                answers.push_back(tag_tree_encode(t, leaf, threshold, bits));
            bits.flush();
            MemorySource src(Head(bits));
            packet_bit_reader reader(src);
            tag_tree d = tag_tree_create(shape.rows, shape.columns);
            for (size_t k = 0; k < order.size(); ++k) {
                auto [leaf, threshold] = order[k];
                ASSERT_EQ(tag_tree_decode(d, leaf, threshold, reader), answers[k])
                    << where << " trial " << trial << " step " << k;
                ASSERT_EQ(answers[k], values[size_t(leaf)] < threshold);
            }
        }
    }
}

TEST(J2kTier2, PassCountCodes)
{
    // The standard's codeword lengths for 1, 2, 3..5, 6..36, 37..164 passes.
    const int cases[][2] = {{1, 1}, {2, 2}, {3, 4}, {5, 4}, {6, 9}, {36, 9}, {37, 16}, {164, 16}};
    for (auto [m, length] : cases) {
        packet_bits bits;
        put_pass_count(bits, m);
        bits.put_bits(0, 16);
        bits.flush();
        int used = 0;
        MemorySource src(Head(bits));
        packet_bit_reader reader(src);
        // Count the code's bits by reading it back the decoder's way.
        int b = reader.get_bit();
        used = 1;
        if (b) {
            b = reader.get_bit();
            used = 2;
            if (b) {
                int v = reader.get_bits(2);
                used = 4;
                if (v == 3) {
                    v = reader.get_bits(5);
                    used = 9;
                    if (v == 31)
                        used = 16;
                }
            }
        }
        EXPECT_EQ(used, length) << m;
    }
}

TEST(J2kTier2, RandomPrecinctsRoundTripOverLayers)
{
    std::mt19937 rng(9);
    for (int trial = 0; trial < 60; ++trial) {
        const int capacity = 3 * (1 + int(rng() % 12)) - 2;
        const bool lazyish = trial % 3 == 0;
        EncoderPrecinct e;
        DecoderPrecinct d;
        std::vector<std::vector<FakeBlock>> fakes;
        const int nbands = 1 + int(rng() % 3);
        for (int band = 0; band < nbands; ++band) {
            int rows = 1 + int(rng() % 3), cols = 1 + int(rng() % 4);
            std::vector<FakeBlock> blocks;
            for (int i = 0; i < rows * cols; ++i)
                blocks.push_back(j2ktest::RandomFakeBlock(rng, capacity, lazyish));
            e.AddBand(rows, cols, blocks);
            d.AddBand(rows, cols, capacity);
            fakes.push_back(blocks);
        }
        // Decreasing thresholds, each layer tried twice at other thresholds before it is kept.
        j2ktest::CapturedStream sim, out;
        packet_bits bits;
        std::vector<int> thresholds;
        for (int t = 30000; t > 0; t -= 1 + int(rng() % 9000))
            thresholds.push_back(t);
        thresholds.push_back(1);
        std::vector<int> simulated;
        for (size_t l = 0; l < thresholds.size(); ++l) {
            if (l > 0) {
                save_tier2_state(e.precinct);
                for (int trial_threshold : {thresholds[l] / 2, 32767}) {
                    code_packet(e.precinct, trial_threshold, *sim.out, true, int(l), bits);
                    restore_tier2_state(e.precinct);
                }
            }
            simulated.push_back(code_packet(e.precinct, thresholds[l], *sim.out, true, int(l), bits));
        }
        for (size_t l = 0; l < thresholds.size(); ++l)
            ASSERT_EQ(code_packet(e.precinct, thresholds[l], *out.out, false, int(l), bits), simulated[l]);
        auto bytes = out.Bytes();
        size_t total = 0;
        for (int s : simulated)
            total += size_t(s);
        ASSERT_EQ(bytes.size(), total);

        MemorySource src(bytes);
        for (size_t l = 0; l < thresholds.size(); ++l)
            read_packet(d.precinct, coder_modes::from_flags(lazyish ? 4 : 0), int(l), src, d.code);
        ASSERT_EQ(src.position(), bytes.size());
        // Every block has exactly the passes the encoder included at the last threshold (1), and
        // exactly the code bytes they span.
        for (int band = 0; band < nbands; ++band)
            for (size_t i = 0; i < fakes[size_t(band)].size(); ++i) {
                const FakeBlock &f = fakes[size_t(band)][i];
                const enc_block &eb = e.bands[size_t(band)]->blocks[i];
                dec_block &db = d.bands[size_t(band)]->blocks[i];
                ASSERT_EQ(db.included, eb.included) << "trial " << trial;
                ASSERT_EQ(db.to_decode, eb.included);
                if (eb.included == 0)
                    continue;
                ASSERT_EQ(db.zero_planes, f.zero_planes);
                const int32_t length = f.passes[size_t(eb.included - 1)].length;
                ASSERT_EQ(db.total_bytes, length);
                std::vector<uint8_t> got(static_cast<size_t>(length));
                d.code.read(db.code, got.data(), length);
                ASSERT_EQ(got, std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + length));
                int32_t sum = 0;
                for (int n = db.missing_passes(); n < db.included; ++n)
                    sum += db.contribution(n);
                ASSERT_EQ(sum, length);
            }
    }
}

// A layer that fills past its threshold (regions) takes the passes of the code just below it by rank
// (their slope fraction, then the block met first, then the earlier pass) down to its cut, and named
// blocks through a given pass. Whatever it names, a block's passes stay a run from its first: a
// tied pass ranked above the cut waits while an earlier pass of its block is below it. The decoder
// reads every packet back with the passes and bytes the writer counted.
TEST(J2kTier2, AdmissionsTakeTiedPassesByRankAndNamedBlocksAsRuns)
{
    // Block 0: slopes 900, 800, 800; block 1: 800, 800 (each pass its own segment, 1 byte a pass
    // more than the one before it).
    auto block = [](std::vector<int> slopes) {
        FakeBlock f;
        int32_t length = 0;
        for (size_t n = 0; n < slopes.size(); ++n) {
            length += 3 + int32_t(n);
            f.passes.push_back({length, int16_t(slopes[n]), 1});
        }
        for (int32_t i = 0; i < length; ++i)
            f.bytes.push_back(uint8_t(0x40 + i));
        return f;
    };
    const int capacity = 3;
    const struct
    {
        const char *name;
        std::vector<uint16_t> fractions;        // per block, `capacity` each
        int tied_block, tied_pass;              // the cut: this pass's rank; -1: no cut
        std::vector<std::pair<int, int>> named; // (block, passes)
        int taken[2];
    } cases[] = {
        {"no cut: the threshold alone", {0, 0, 0, 0, 0, 0}, -1, 0, {}, {1, 0}},
        {"equal fractions: the block met first", {0, 0, 0, 0, 0, 0}, 0, 2, {}, {3, 0}},
        {"the steeper fraction first", {0, 10, 10, 20, 20, 0}, 1, 1, {}, {1, 2}},
        {"a cut between the passes of one block", {0, 0, 0, 0, 0, 0}, 0, 1, {}, {2, 0}},
        {"a later pass ranked above an earlier one waits", {0, 5, 30, 0, 0, 0}, 0, 2, {}, {1, 0}},
        {"a named block through its second pass", {0, 0, 0, 0, 0, 0}, -1, 0, {{1, 2}}, {1, 2}},
        {"named and cut together", {0, 0, 0, 0, 0, 0}, 0, 1, {{1, 1}}, {2, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EncoderPrecinct e;
        e.AddBand(1, 2, {block({900, 800, 800}), block({800, 800})});
        enc_band &band = *e.bands[0];
        band.code.pass_capacity = capacity;
        band.slope_fractions = c.fractions;
        layer_admission admission;
        if (c.tied_block >= 0)
            admission.tied = tied_pass_rank(e.precinct, e.precinct.bands[0], 0, c.tied_block, c.tied_pass);
        for (auto [b, passes] : c.named)
            admission.set_extended(b, passes);
        EXPECT_EQ(admission.extended_passes(7), 0);

        j2ktest::CapturedStream sim, out;
        packet_bits bits;
        const int simulated = code_packet(e.precinct, 801, *sim.out, true, 0, bits, &admission);
        EXPECT_EQ(band.blocks[0].included, c.taken[0]);
        EXPECT_EQ(band.blocks[1].included, c.taken[1]);
        ASSERT_EQ(code_packet(e.precinct, 801, *out.out, false, 0, bits, &admission), simulated);
        const auto bytes = out.Bytes();
        ASSERT_EQ(int(bytes.size()), simulated);

        DecoderPrecinct d;
        d.AddBand(1, 2, capacity);
        MemorySource src(bytes);
        read_packet(d.precinct, coder_modes::from_flags(4), 0, src, d.code); // every pass terminated
        EXPECT_EQ(src.position(), bytes.size());
        for (int b = 0; b < 2; ++b) {
            EXPECT_EQ(d.bands[0]->blocks[size_t(b)].included, c.taken[b]) << "block " << b;
            const int32_t length =
                c.taken[b] > 0 ? band.blocks[size_t(b)].code.pass(c.taken[b] - 1).length : 0;
            EXPECT_EQ(d.bands[0]->blocks[size_t(b)].total_bytes, length) << "block " << b;
        }
    }
}

TEST(J2kTier2, PacketWithFirstBitZeroReadsNothingElse)
{
    DecoderPrecinct d;
    d.AddBand(2, 2, 10);
    MemorySource src({0x00, 0xFF, 0xFF});
    read_packet(d.precinct, coder_modes{}, 0, src, d.code);
    EXPECT_EQ(src.position(), 1u);
    EXPECT_FALSE(d.precinct.no_more_data);
    for (const dec_block &b : d.bands[0]->blocks)
        EXPECT_EQ(b.included, 0);
}

TEST(J2kTier2, CutHeadsAndBodiesKeepWhatArrivedCompletely)
{
    const TwoPackets two = NothingThenEverything(2, 2, 20);
    const auto &bytes = two.bytes;
    const int first = two.first, head = two.second_head;
    ASSERT_EQ(bytes.size(), size_t(first + two.second));

    // Cut inside the second packet's head: the precinct is marked, nothing is decodable.
    {
        DecoderPrecinct d;
        d.AddBand(2, 2, 4);
        MemorySource src(bytes, size_t(first + 1));
        read_packet(d.precinct, coder_modes{}, 0, src, d.code);
        read_packet(d.precinct, coder_modes{}, 1, src, d.code);
        EXPECT_TRUE(d.precinct.no_more_data);
        for (const dec_block &b : d.bands[0]->blocks)
            EXPECT_EQ(b.to_decode, 0);
    }
    // Cut in the middle of block 3's body: blocks 1 and 2 decode, 3 and 4 count their passes but
    // can never be decoded.
    {
        DecoderPrecinct d;
        d.AddBand(2, 2, 4);
        MemorySource src(bytes, size_t(first + head + 20 + 21 + 5));
        read_packet(d.precinct, coder_modes{}, 0, src, d.code);
        read_packet(d.precinct, coder_modes{}, 1, src, d.code);
        const auto &b = d.bands[0]->blocks;
        EXPECT_EQ(b[0].to_decode, 4);
        EXPECT_EQ(b[1].to_decode, 4);
        EXPECT_EQ(b[2].to_decode, 0);
        EXPECT_EQ(b[3].to_decode, 0);
        EXPECT_EQ(b[2].included, 4);
        EXPECT_EQ(b[3].included, 4);
        EXPECT_EQ(b[2].total_bytes, 5);
    }
}

TEST(J2kTier2, TreesComeWithTheFirstPacketAndGoAfterTheLast)
{
    const auto bytes = NothingThenEverything(2, 3, 10).bytes;

    // The decoder starts without trees, as a tile is built; the first packet makes them.
    DecoderPrecinct d;
    d.AddBand(2, 3, 4);
    dec_precinct_band &pb = d.precinct.bands[0];
    pb.inclusion = pb.zero_planes = tag_tree();
    MemorySource src(bytes);
    read_packet(d.precinct, coder_modes{}, 0, src, d.code);
    EXPECT_FALSE(pb.inclusion.empty());
    read_packet(d.precinct, coder_modes{}, 1, src, d.code);
    EXPECT_EQ(src.position(), bytes.size());
    for (int i = 0; i < 6; ++i) {
        const dec_block &b = d.bands[0]->blocks[size_t(i)];
        EXPECT_EQ(b.zero_planes, 1);
        EXPECT_EQ(b.to_decode, 4);
        EXPECT_EQ(b.total_bytes, 10 + i);
    }

    // Released after the last packet: a packet past it (a damaged sequence) places nothing, and a
    // head read against the missing trees fails instead of reading them.
    release_precinct_trees(d.precinct);
    EXPECT_TRUE(pb.inclusion.empty() && pb.zero_planes.empty());
    MemorySource again(bytes);
    read_packet(d.precinct, coder_modes{}, 1, again, d.code);
    EXPECT_TRUE(d.precinct.no_more_data);
    EXPECT_EQ(again.position(), 0u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.bands[0]->blocks[size_t(i)].total_bytes, 10 + i);
    MemorySource head(bytes);
    packet_bit_reader reader(head);
    EXPECT_FALSE(read_packet_head(d.precinct, coder_modes{}, 1, reader));
    EXPECT_FALSE(tag_tree_decode(pb.inclusion, 0, 1, reader)); // no leaves: nothing read
}

namespace {
// Marks the fake block's passes as the encoder terminates them in `modes` and gives it code bytes up
// to its last pass's length.
void TerminateAndFill(FakeBlock &f, const coder_modes &modes)
{
    const int capacity = static_cast<int>(f.passes.size());
    std::vector<pass_record> marks(size_t(capacity), pass_record{0, 0, 0});
    set_encoder_terminations(marks.data(), 3 * f.zero_planes, capacity, modes);
    for (int n = 0; n < capacity; ++n)
        f.passes[size_t(n)].terminated = marks[size_t(n)].terminated;
    for (int32_t i = 0; i < (capacity > 0 ? f.passes.back().length : 0); ++i)
        f.bytes.push_back(uint8_t(i));
}

// The packets of a precinct holding only `f`, one layer per slope threshold.
std::vector<uint8_t> LayeredPackets(const FakeBlock &f, const std::vector<int> &thresholds)
{
    EncoderPrecinct e;
    e.AddBand(1, 1, {f});
    j2ktest::CapturedStream out;
    packet_bits bits;
    for (size_t l = 0; l < thresholds.size(); ++l)
        code_packet(e.precinct, thresholds[l], *out.out, false, int(l), bits);
    return out.Bytes();
}
} // namespace

TEST(J2kTier2, OneSegmentPerLayerInLazyModeWithOnePassPerLayer)
{
    // Lazy terminations: with one new pass per layer each contribution is one segment whose length
    // is the contribution size.
    FakeBlock f;
    f.zero_planes = 0;
    int32_t length = 0;
    for (int n = 0; n < 16; ++n) {
        length += 3;
        f.passes.push_back({length, int16_t(20000 - 1000 * n), 0});
    }
    TerminateAndFill(f, coder_modes::from_flags(1));
    std::vector<int> thresholds;
    for (int l = 0; l < 16; ++l)
        thresholds.push_back(20000 - 1000 * l);
    auto bytes = LayeredPackets(f, thresholds);
    DecoderPrecinct d;
    d.AddBand(1, 1, 16);
    MemorySource src(bytes);
    for (int l = 0; l < 16; ++l) {
        read_packet(d.precinct, coder_modes::from_flags(1), l, src, d.code);
        const dec_block &b = d.bands[0]->blocks[0];
        ASSERT_EQ(b.included, l + 1);
        EXPECT_EQ(b.contribution(l), 3) << l;
    }
}

// A block read over several layers keeps one run per segment length its heads carried, and the
// segment ends found from the runs are the encoder's termination lengths, whatever the modes and
// however many empty planes come first. The runs survive the block being moved.
TEST(J2kTier2, SegmentEndsFromTheRunsAreTheEncodersTerminations)
{
    const int capacity = 30, layers = 5;
    for (int flags : {0, 1, 4, 1 | 4})
        for (int Z : {0, 1}) {
            const coder_modes m = coder_modes::from_flags(flags);
            FakeBlock f;
            f.zero_planes = Z;
            int32_t length = 0;
            for (int n = 0; n < capacity; ++n) {
                if (n >= 3 * Z)
                    length += 2 + n % 5;
                f.passes.push_back({n >= 3 * Z ? length : 0, int16_t(n >= 3 * Z ? 30000 - 1000 * n : -1), 0});
            }
            TerminateAndFill(f, m);
            std::vector<int> thresholds; // layer l ends with pass 6 l + 5
            for (int l = 0; l < layers; ++l)
                thresholds.push_back(30000 - 1000 * (6 * l + 5));
            auto bytes = LayeredPackets(f, thresholds);
            DecoderPrecinct d;
            d.AddBand(1, 1, capacity);
            MemorySource src(bytes);
            for (int l = 0; l < layers; ++l)
                read_packet(d.precinct, m, l, src, d.code);
            std::vector<dec_block> moved;
            moved.push_back(std::move(d.bands[0]->blocks[0]));
            moved.resize(3); // the vector grows: the block moves again
            const dec_block &b = moved[0];
            const std::string where = "flags " + std::to_string(flags) + " Z " + std::to_string(Z);
            ASSERT_EQ(b.included, capacity) << where;
            ASSERT_EQ(b.total_bytes, length) << where;
            int ends = 0;
            for (int n = 3 * Z; n < capacity - 1; ++n)
                ends += pass_ends_segment(n, Z, m) && n % 6 != 5 ? 1 : 0;
            EXPECT_EQ(b.run_count, layers + ends) << where; // one run per layer without terminations
            for (int l = 0; l < layers; ++l) {
                const int first = std::max(6 * l, 3 * Z);
                EXPECT_EQ(b.layer_of(6 * l + 5), l) << where;
                EXPECT_EQ(b.contribution(first), f.passes[size_t(6 * l + 5)].length -
                                                     (first > 3 * Z ? f.passes[size_t(first - 1)].length : 0))
                    << where << " layer " << l;
            }
            block_decoder_work work(64, 64, m, false, 0);
            compute_segment_ends(work, b);
            int32_t end = length; // a pass's segment ends with the next termination at or after it
            for (int n = capacity - 1; n >= 3 * Z; --n) {
                if (pass_ends_segment(n, Z, m))
                    end = f.passes[size_t(n)].length;
                EXPECT_EQ(work.terminated[n], pass_ends_segment(n, Z, m) ? 1 : 0) << where << " pass " << n;
                EXPECT_EQ(work.segment_end[n], end) << where << " pass " << n;
            }
        }
}

TEST(J2kTier2, DecoderTerminationsMatchTheEncoders)
{
    for (int flags : {0, 1, 2 | 4, 1 | 16, 4 | 16})
        for (int Z = 0; Z < 4; ++Z) {
            const int capacity = 40;
            coder_modes m = coder_modes::from_flags(flags);
            std::vector<pass_record> enc(capacity, pass_record{0, 0, 0});
            set_encoder_terminations(enc.data(), 3 * Z, capacity, m);
            std::vector<uint8_t> dec(capacity, 7);
            set_pass_terminations(dec.data(), Z, capacity, m.terminate_all, m.lazy ? 3 : 31);
            for (int n = 0; n < capacity - 1; ++n) // the encoder also ends its last pass
                EXPECT_EQ(dec[size_t(n)], enc[size_t(n)].terminated)
                    << "flags " << flags << " Z " << Z << " pass " << n;
        }
}

TEST(J2kTier2, OversizedSegmentEndsTheRun)
{
    zn::MessageRecorder recorder;
    J2kRun run;
    FakeBlock f = OnePassBlock(0, 70000);
    EncoderPrecinct e;
    e.AddBand(1, 1, {f});
    j2ktest::CapturedStream s;
    packet_bits bits;
    EXPECT_THROW(code_packet(e.precinct, 1, *s.out, true, 0, bits), zn::RunAborted);
    EXPECT_NE(j2ktest::JoinedText(recorder).find(j2ktest::Collapsed(
                  "Too many code bytes in a single bit-stream layer for one or more blocks!  Use "
                  "smaller code blocks or more layers (SNR progressive)!")),
              std::string::npos);
}

TEST(J2kTier2, BandThresholdFollowsTheWeight)
{
    const int T = 512 * 10 + 100;
    EXPECT_EQ(band_threshold(T, 0.0), 32767);
    EXPECT_EQ(band_threshold(T, 1.0), T);
    EXPECT_EQ(band_threshold(T, 2.0), 512 * 9 + 100);
    EXPECT_EQ(band_threshold(T, 4.0), 512 * 8 + 100);
    EXPECT_EQ(band_threshold(T, 0.5), 512 * 11 + 100);
    EXPECT_EQ(band_threshold(0, 2.0), 0);
    EXPECT_EQ(band_threshold(300, 1e6), 1);
    EXPECT_EQ(band_threshold(512 * 62, 1e-9), 32767);
}

TEST(J2kTier2, DroppingLayersGivesBackTheHighestLayersFirst)
{
    // One precinct, two blocks, three layers of 10 bytes each per block.
    FakeBlock f;
    f.passes = {{10, 3000, 0}, {20, 2000, 0}, {30, 1000, 1}};
    for (int i = 0; i < 30; ++i)
        f.bytes.push_back(uint8_t(i));
    EncoderPrecinct e;
    e.AddBand(1, 2, {f, f});
    j2ktest::CapturedStream out;
    packet_bits bits;
    std::vector<int32_t> lengths;
    for (int l = 0; l < 3; ++l)
        lengths.push_back(code_packet(e.precinct, 3000 - 1000 * l, *out.out, false, l, bits));
    auto bytes = out.Bytes();
    auto read_all = [&](DecoderPrecinct &d) {
        d.AddBand(1, 2, 3);
        MemorySource src(bytes);
        for (int l = 0; l < 3; ++l) {
            read_packet(d.precinct, coder_modes{}, l, src, d.code);
            d.precinct.layer_bytes.push_back(lengths[size_t(l)]);
            ++d.precinct.layers_read;
        }
    };
    // Over by 15: both blocks give back their top contribution (10 bytes each), the layer goes.
    {
        DecoderPrecinct d;
        read_all(d);
        dec_tile tile;
        tile.precincts.push_back(&d.precinct);
        int32_t used = int32_t(bytes.size());
        drop_layers(tile, used, used - 15, d.code);
        const auto &b = d.bands[0]->blocks;
        EXPECT_EQ(d.precinct.layers_read, 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(b[size_t(i)].to_decode, 2);
            EXPECT_EQ(b[size_t(i)].usable_bytes(), 20);
            EXPECT_EQ(b[size_t(i)].total_bytes, 20);
        }
        EXPECT_EQ(used, int32_t(bytes.size()) - lengths[2]);
    }
    // Over by 1: the last block's contribution is enough; the layer stays counted.
    {
        DecoderPrecinct d;
        read_all(d);
        dec_tile tile;
        tile.precincts.push_back(&d.precinct);
        int32_t used = int32_t(bytes.size());
        drop_layers(tile, used, used - 1, d.code);
        const auto &b = d.bands[0]->blocks;
        EXPECT_EQ(b[0].to_decode, 3);
        EXPECT_EQ(b[1].to_decode, 2);
        EXPECT_EQ(d.precinct.layers_read, 3);
        EXPECT_EQ(used, int32_t(bytes.size()) - 10);
    }
    // A single-layer stream says so and is cut all the same.
    zn::MessageRecorder recorder;
    dec_tile lone;
    DecoderPrecinct one;
    one.AddBand(1, 1, 3);
    one.precinct.layers_read = 1;
    lone.precincts.push_back(&one.precinct);
    int32_t bytes_used = 100;
    drop_layers(lone, bytes_used, 10, one.code);
    EXPECT_TRUE(
        recorder.Contains("Parsing stream: problem because it has only one layer (not SNR scalable)"));
}

} // namespace tier2_test
