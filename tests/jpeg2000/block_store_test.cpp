// A coded block's own store: its pass records packed narrow (4 bytes) while every length fits 16 bits
// and every slope 15, wide otherwise, behind a kept-pass mask when only the writer reads them. Every
// record must read back as it went in, at the ends of both ranges, and through the cuts pruning
// and the scan buffer make. The slabs that hold the stores must keep every live byte through a
// compaction and give back what the cuts freed.
#include "jpeg2000/block_encode_driver.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace block_store_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {
struct StoreCase
{
    const char *name;
    std::vector<pass_record> records; // every pass from 0; the first `first` carry nothing
    int first;
    bool wide;
};

std::vector<StoreCase> Cases()
{
    // 88 passes after two empty planes, a cut or a segment end at every third: a sparse store whose
    // mask runs into its second word.
    StoreCase sparse{"every third pass kept", {}, 6, false};
    sparse.records.assign(6, pass_record{0, -1, 0});
    for (int n = 0; n < 88; ++n)
        sparse.records.push_back(pass_record{40 * (n + 1),
                                             n % 3 == 1   ? 32000 - 300 * n
                                             : n % 6 == 0 ? -1
                                                          : 0,
                                             uint32_t(n % 3 == 2 && n % 2 == 0)});
    return {
        sparse,
        {"narrow range ends",
         {{0, -1, 0},
          {0, -1, 0},
          {0, -1, 0},
          {1, 0, 0},
          {2, 1, 1},
          {300, -1, 0},
          {301, 32255, 1},
          {65534, 0, 0},
          {65535, 1, 1},
          {65535, 32255, 0},
          {65535, 32766, 1}},
         3,
         false},
        {"length 65536", {{10, 5, 0}, {65535, 7, 1}, {65536, 3, 1}, {65536, 0, 0}}, 0, true},
        {"slope past fifteen bits", {{10, 5, 0}, {20, 32767, 0}, {30, 1, 1}}, 0, true},
        {"long block", {{70000, 2000, 0}, {1 << 29, 32255, 1}, {(1 << 30) - 1, -1, 1}}, 0, true},
        {"one pass", {{65535, 32255, 1}}, 0, false},
    };
}

void ExpectSame(const pass_record &want, const pass_record &got, const std::string &what)
{
    EXPECT_EQ(got.length, want.length) << what;
    EXPECT_EQ(got.slope, want.slope) << what;
    EXPECT_EQ(got.terminated, want.terminated) << what;
}

// The in-order reader agrees with pass(n) from every starting pass on.
void ExpectReaderAgrees(const block_code &code, const std::string &what)
{
    for (int from = 0; from <= code.passes; ++from) {
        pass_reader reader(code, from);
        for (; reader.index() < code.passes; reader.next()) {
            const pass_fields f = reader.get();
            ExpectSame(code.pass(reader.index()), pass_record{f.length, f.slope, uint32_t(f.terminated)},
                       what + " reader from " + std::to_string(from) + " at " +
                           std::to_string(reader.index()));
        }
    }
}

// A block whose scratch records are `c.records`, settled into its own store. It holds no code; with
// `chain` given, the store keeps that as where the heap holds the code, as under the scan buffer.
void Settle(codeword_heap &heap, block_code &code, const StoreCase &c, bool writer_only,
            const code_chain *chain = nullptr)
{
    std::vector<pass_record> records = c.records;
    block_scratch scratch{records.data(), chain ? *chain : code_chain{}};
    code.scratch = &scratch;
    code.passes = uint8_t(records.size());
    code.zero_planes = int8_t(c.first / 3);
    settle_block_code(heap, code, records.data(), c.first, chain == nullptr, writer_only);
}
} // namespace

TEST(J2kBlockStore, RecordsComeBackNarrowOrWideAtTheRangeEnds)
{
    codeword_heap heap;
    code_byte_block *held = heap.get_block();
    const code_chain chain{held, 123, 5};
    for (const StoreCase &c : Cases())
        for (const code_chain *kept : {static_cast<const code_chain *>(nullptr), &chain}) {
            block_code code;
            Settle(heap, code, c, false, kept);
            ASSERT_TRUE(code.owns_records) << c.name;
            EXPECT_EQ(bool(code.wide), c.wide) << c.name;
            EXPECT_EQ(code.record_bytes(),
                      (kept ? block_code::kChainBytes : 2) + // else the count of code bytes, here none
                          int(c.records.size() - size_t(c.first)) *
                              (c.wide ? block_code::kWideBytes : block_code::kNarrowBytes))
                << c.name;
            const code_chain got = code.chain();
            EXPECT_EQ(got.start_block, kept ? held : nullptr) << c.name;
            EXPECT_EQ(got.held_words, kept ? 123 : 0) << c.name;
            EXPECT_EQ(got.start_word, kept ? 5 : 0) << c.name;
            for (int n = 0; n < code.passes; ++n) {
                const pass_record want = n < c.first ? pass_record{0, -1, 0} : c.records[size_t(n)];
                ExpectSame(want, code.pass(n), std::string(c.name) + " pass " + std::to_string(n));
            }
            ExpectReaderAgrees(code, c.name);
            // The scan buffer drops a pass's cut in place; its neighbours stay as they were.
            const int last = code.passes - 1;
            code.set_slope(last, -1);
            pass_record want = c.records[size_t(last)];
            want.slope = -1;
            ExpectSame(want, code.pass(last), std::string(c.name) + " slope dropped");
            if (last > c.first)
                ExpectSame(c.records[size_t(last - 1)], code.pass(last - 1),
                           std::string(c.name) + " neighbour");
        }
}

TEST(J2kBlockStore, WriterOnlyStoreAndItsCutsReadLikeTheFullRecords)
{
    codeword_heap heap;
    for (const StoreCase &c : Cases())
        for (int passes = int(c.records.size()); passes >= c.first; --passes) {
            block_code code;
            Settle(heap, code, c, true);
            shrink_block_code(heap, code, passes, 0);
            const std::string what = std::string(c.name) + " cut to " + std::to_string(passes);
            ASSERT_EQ(code.passes, std::max(passes, c.first)) << what;
            // The mask costs less than what it leaves out.
            if (c.records.size() > 64) {
                EXPECT_TRUE(code.sparse) << what;
            }
            ExpectReaderAgrees(code, what);
            for (int n = c.first; n < code.passes; ++n) {
                const pass_record &r = c.records[size_t(n)];
                const pass_record got = code.pass(n);
                if (r.slope >= 1 || r.terminated) {
                    ExpectSame(r, got, what + " pass " + std::to_string(n));
                } else {
                    EXPECT_LE(got.slope, 0) << what;
                    EXPECT_EQ(got.terminated, 0u) << what;
                }
            }
        }
}

TEST(J2kBlockStore, CodeBytesMoveIntoTheStoreAndSurviveCutsAcrossTheCountWidths)
{
    // A block whose code (70000 bytes, past a 16-bit count) lies in a heap chain, cut by pruning
    // below and to the 16-bit limit and to nothing.
    for (int32_t cut : {69999, 65536, 65535, 1000, 0}) {
        codeword_heap heap;
        const int32_t total = 70000;
        code_byte_block *first = heap.get_block(), *b = first;
        for (int32_t k = 0; k < total; ++k) {
            if (k > 0 && k % 32 == 0) {
                b->next = heap.get_block();
                b = b->next;
            }
            reinterpret_cast<uint8_t *>(b->words)[k % 32] = uint8_t(k * 13 + (k >> 8));
        }
        std::vector<pass_record> records = {
            {100, 30000, 0}, {65535, 2000, 1}, {65536, 900, 0}, {total, 5, 1}};
        block_scratch scratch{records.data(), code_chain{first, total / 4, 0}};
        block_code code;
        code.scratch = &scratch;
        code.passes = uint8_t(records.size());
        settle_block_code(heap, code, records.data(), 0, true);
        ASSERT_EQ(code.own_bytes(), total);
        EXPECT_TRUE(code.wide);
        const int passes = cut >= 65536 ? 3 : cut > 100 ? 2 : cut > 0 ? 1 : 0;
        shrink_block_code(heap, code, passes, cut);
        ASSERT_EQ(code.own_bytes(), cut) << cut;
        EXPECT_EQ(code.passes, passes) << cut;
        for (int n = 0; n < passes; ++n)
            ExpectSame(records[size_t(n)], code.pass(n), "cut " + std::to_string(cut));
        int available = 0;
        const uint8_t *bytes = code.bytes_at(0, &available);
        ASSERT_EQ(available, cut);
        for (int32_t k = 0; k < cut; ++k)
            ASSERT_EQ(bytes[k], uint8_t(k * 13 + (k >> 8))) << "cut " << cut << " byte " << k;
    }
}

TEST(J2kBlockStore, CompactionKeepsEveryLiveByteAndGivesBackTheSlabsCutsEmptied)
{
    block_store_slabs slabs;
    EXPECT_EQ(slabs.place(block_store_slabs::kLargestStore + 1), nullptr);
    std::mt19937 rng(5);
    struct placed
    {
        uint8_t *at;
        size_t size;
        uint8_t seed;
    };
    std::vector<placed> stores;
    int64_t total = 0;
    // Sizes from one byte to the largest a slab takes, so that stores end flush against slab ends.
    for (int k = 0; total < int64_t(6 * block_store_slabs::kSlabBytes); ++k) {
        const size_t size = k % 7 == 0 ? block_store_slabs::kLargestStore : 1 + rng() % 3000;
        uint8_t *at = slabs.place(size);
        ASSERT_NE(at, nullptr);
        const uint8_t seed = uint8_t(rng());
        for (size_t i = 0; i < size; ++i)
            at[i] = uint8_t(seed + i * 7);
        stores.push_back({at, size, seed});
        total += int64_t(size);
    }
    const size_t held = slabs.slabs_held();
    EXPECT_EQ(slabs.live_bytes(), total);
    // Cuts as pruning makes them: most stores keep a prefix, some keep nothing.
    for (placed &p : stores) {
        const size_t keep = rng() % 4 == 0 ? 0 : p.size / (1 + rng() % 8);
        slabs.give_up(p.size - keep);
        total -= int64_t(p.size - keep);
        p.size = keep;
    }
    EXPECT_EQ(slabs.live_bytes(), total);
    slabs.begin_compaction();
    for (placed &p : stores)
        p.at = slabs.keep(p.at, p.size);
    slabs.finish_compaction();
    EXPECT_EQ(slabs.live_bytes(), total);
    EXPECT_EQ(slabs.dead_bytes(), 0);
    for (const placed &p : stores)
        for (size_t i = 0; i < p.size; ++i)
            ASSERT_EQ(p.at[i], uint8_t(p.seed + i * 7));
    // What is left fits the slabs it needs, with at most a store's worth lost at each slab's end.
    const size_t needed =
        size_t(total) / (block_store_slabs::kSlabBytes - block_store_slabs::kLargestStore) + 1;
    EXPECT_LE(slabs.slabs_held(), needed);
    EXPECT_LT(slabs.slabs_held(), held);
    // Placing goes on after the last kept store.
    uint8_t *next = slabs.place(100);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(slabs.live_bytes(), total + 100);
}

} // namespace block_store_test
