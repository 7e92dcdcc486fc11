// A test-side writer of MPEG-2 streams with the scalable extensions, since no encoder at hand writes
// them: each macroblock's modes are given as the bits a scalable layer codes, so a test states exactly
// which code the decoder must read by which table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zntest {

// One coded macroblock (address increment 1).
struct CodedMacroblock
{
    // macroblock_type, spatial_temporal_weight_code, quantiser_scale_code, motion vectors and
    // coded_block_pattern as coded, digits '0' and '1' (spaces ignored).
    std::string modes;
    int intraLevel = -1; // >= 0: intra, its six blocks flat at this level (DC only)
    int codedBlocks = 0; // not intra: the first blocks the pattern codes, each with one coefficient
    int level = 0;       // that coefficient: run 0, this level (positive)
};

struct CodedPicture
{
    int type = 1;                             // 1 I, 2 P, 3 B
    int weightTable = -1;                     // >= 0: a picture spatial scalable extension, this index
    std::vector<CodedMacroblock> macroblocks; // raster order; one slice per macroblock row
    bool framePredFrameDct = true;            // false: the modes carry motion and DCT types
};

// A progressive 4:2:0 stream of width x height (multiples of 16) of frame pictures: default
// matrices, f_codes 1, quantiser_scale_code 8 at each slice.
// scalableMode >= 0 adds a sequence scalable extension with that scalable_mode field (1 spatial,
// 2 SNR). endCode false leaves out the sequence end code, so that streams can be joined.
std::vector<uint8_t> ScalableStream(int width, int height, int scalableMode,
                                    const std::vector<CodedPicture> &pictures, bool endCode = true);

} // namespace zntest
