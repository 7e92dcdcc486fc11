// Test-side helpers that code one block with the encoder's driver and decode it with the decoder's,
// as one contribution cut at any length.
#pragma once

#include "jpeg2000/block_decode_driver.h"
#include "jpeg2000/block_encode_driver.h"
#include "jpeg2000/coding_tables.h"

#include <memory>
#include <vector>

namespace j2ktest {

struct EncodedBlock
{
    std::vector<uint8_t> bytes; // the whole code, stream order
    std::vector<zn::j2k::pass_record> passes;
    std::vector<double> distortion; // cumulative reduction after each pass, as the rate control takes it
    int N = 0, Z = 0;
    int K = 0;
    int height = 0, width = 0;
};

struct BlockSetup
{
    int K = 4;
    int orientation = 0;
    bool reversible = false;
    zn::j2k::coder_modes modes;
    int nominal_height = 64, nominal_width = 64;
};

// The band a test block is coded in, with room for the passes a region boost adds.
inline zn::j2k::band_code_state BandFor(const BlockSetup &s, int boost = 0)
{
    using namespace zn::j2k;
    band_code_state band;
    band.orientation = s.orientation;
    band.K = s.K;
    band.reversible = s.reversible;
    band.pass_capacity = pass_capacity_for(s.K, boost);
    install_encoder_passes(band.passes);
    return band;
}

inline EncodedBlock EncodeBlock(const std::vector<int32_t> &samples, int height, int width,
                                const BlockSetup &s, int32_t *histogram = nullptr,
                                const zn::j2k::block_roi *roi = nullptr)
{
    using namespace zn::j2k;
    build_coding_tables();
    codeword_heap heap;
    block_coder_work work(s.nominal_height, s.nominal_width, s.modes);
    band_code_state band = BandFor(s, roi ? roi->shift : 0);
    std::vector<pass_record> records(size_t(std::max(band.pass_capacity, 1)));
    block_code code;
    block_scratch scratch{records.data(), {}};
    code.scratch = &scratch;
    encode_code_block(work, band, code, samples.data(), width, height, width, roi, heap, histogram);
    EncodedBlock e;
    e.distortion.assign(work.distortion, work.distortion + code.passes);
    e.N = code.passes;
    e.Z = code.zero_planes;
    e.K = s.K;
    e.height = height;
    e.width = width;
    e.passes.assign(records.begin(), records.begin() + code.passes);
    int length = code.passes > 0 ? records[size_t(code.passes - 1)].length : 0;
    for (int i = 0; i < length; ++i)
        e.bytes.push_back(
            *block_code_bytes(scratch.chain.start_block, scratch.chain.start_word, i, nullptr, nullptr));
    return e;
}

// Decodes the first `passes` passes from the first `bytes` bytes of the code, as one contribution.
inline std::vector<int32_t> DecodeBlock(const EncodedBlock &e, int passes, int bytes, const BlockSetup &s,
                                        bool plain, int confidence_bits = 0, bool *ok = nullptr,
                                        const zn::j2k::block_roi_mask *roi = nullptr)
{
    using namespace zn::j2k;
    build_coding_tables();
    mq_build_decoder_tables();
    codeword_heap heap;
    received_code code;
    block_decoder_work work(s.nominal_height, s.nominal_width, s.modes, plain, confidence_bits);
    decoder_pass_function fns[3];
    install_decoder_passes(fns, plain);
    // Runs start at the first coded pass, after the missing planes' 3 * Z passes. They end where the
    // decoder's rule ends a segment (the encoder also ends its last pass, which the decoder's rule
    // does not), at the encoder's length for that pass, and the last run at `bytes`.
    const int first = 3 * e.Z;
    dec_block b;
    b.capacity = int16_t(e.N);
    b.zero_planes = int8_t(e.Z);
    b.included = b.to_decode = int16_t(passes);
    int32_t at = 0;
    for (int k = first; k < passes;) {
        int last = k;
        while (last < passes - 1 && !pass_ends_segment(last, e.Z, s.modes))
            ++last;
        const bool ends = pass_ends_segment(last, e.Z, s.modes);
        const int32_t end = ends ? std::min(e.passes[size_t(last)].length, bytes) : bytes;
        *b.add_runs(1) =
            dec_pass_run{0, uint8_t(last - k + 1),
                         uint8_t((k == first ? kRunStartsContribution : 0) | (ends ? kRunEndsSegment : 0)),
                         std::max(end - at, 0)};
        at = std::max(at, end);
        k = last + 1;
    }
    append_code_bytes(code, b, e.bytes.data(), bytes);
    std::vector<int32_t> out(size_t(e.height) * size_t(e.width), -7);
    if (ok) {
        compute_segment_ends(work, b);
        code_byte_block *chain = gather_code_chain(heap, code, b);
        *ok = decode_block_passes(work, fns, s.orientation, b, e.height, e.width, chain, e.K);
        return_code_chain(heap, chain);
        return out;
    }
    decode_code_block(work, fns, s.orientation, e.K, b, e.height, e.width, roi, out.data(), e.width, heap,
                      code);
    return out;
}

} // namespace j2ktest
