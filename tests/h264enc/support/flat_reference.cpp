// A P macroblock over one flat reference frame, for the worked cost examples of the motion search and
// the mode decision.
#include "h264enc/support/flat_reference.h"

#include "h264enc/frame_store.h"
#include "h264enc/mode_decision.h"
#include "h264enc/motion_search.h"
#include "h264enc/quarter_plane.h"
#include "h264enc/slice_coder.h"

#include <algorithm>

namespace enctest {

using namespace h264enc;

// Call only once the run's geometry, picture type, quantiser and macroblock position are set. The
// steps go in this order: references, motion buffers, the search module, sample planes, then the
// fast search reset, with begin_macroblock after every plane holds its flat values.
void PrepareFlatReferenceMacroblock(EncoderRun &run, int frames)
{
    init_frame_buffers(run.refs, run.input, run.img);
    // Each reference f is added with f for both arguments, and set_mref_arrays runs once, after
    // all of them are stored.
    for (int f = 0; f < frames; ++f)
        add_short_term_frame(run.refs, f, f);
    set_mref_arrays(run.refs);
    run.img.refs_in_use = frames;
    MacroblockMotion &mo = run.motion;
    // The buffer sizes follow mo.refs. With max_ref 1 it is 3, which gives 24 entries in each
    // vector buffer and 8 * 4 * 4 = 128 partition costs, all zeroed.
    mo.refs = run.img.max_ref + 2;
    mo.search_mv.assign(static_cast<size_t>(mo.refs) * 8, BlockVectors{});
    mo.predicted_mv.assign(static_cast<size_t>(mo.refs) * 8, BlockVectors{});
    mo.partition_costs.assign(static_cast<size_t>(8 * (mo.refs + 1) * 4), 0);
    run.moving_map.assign(run.img.maps.ref_map.size(), 1);
    run.interp_work.allocate(32 + 8, 2 * 32 + 16, "test");
    Init_Motion_Search_Module(run);
    Array2D<uint8_t> luma;
    luma.allocate(32, 32, "test");
    // The 32 x 32 luma plane and the source's luma both get 100, so the source and every reference
    // agree at any vector.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            luma[y][x] = run.org->y[y][x] = 100;
    // Every reference gets the same quarter-sample plane interpolated from the flat luma, a flat
    // Refbuf11 and chroma of 128 matching the source, so no reference is cheaper by its samples.
    for (int f = 0; f < frames; ++f) {
        RefFrame &ref = *run.refs.frm.picbuf_short[static_cast<size_t>(f)];
        interpolate_quarter_plane(luma, run.interp_work, ref.mref);
        std::fill(ref.Refbuf11.begin(), ref.Refbuf11.end(), 100);
        for (int uv = 0; uv < 2; ++uv)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ref.mcef[uv][y][x] = run.org->uv[uv][y][x] = 128;
    }
    reset_fast_integer_search(run);
    begin_macroblock(run);
}

} // namespace enctest
