// reverse_info: the canvas and tiles from SIZ, then per scope and component the guard bits,
// reversibility, frames, levels, decomposition structure, kernels (codes and user kernels) and the
// band exponents and mantissas, explicit or derived from the low-low band's.
#include "jpeg2000/reverse_info.h"

#include "jpeg2000/command_line.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/stream_in.h"

#include <cmath>

namespace zn::j2k {

namespace {

// Pairs of option and description for get_usage; the null entry marks the end of the table.
const char *const kReverseUsage[] = {
    "-Fconv (default=use lifting implementation)",
    "Implement non-reversible kernels by convolution with their synthesis filters instead of lifting.",
    nullptr,
};

// Stops decoding with an error and never returns, so read_user_kernel does not test afterwards. It
// is reached when the supports run out before a step with bit 7, when a kernel passes
// kMaxLiftingSteps steps, or when the taps run out.
[[noreturn]] void BadKernelData(int component)
{
    local_error("The user-defined kernels signalled for image component %d are incomplete or malformed!",
                component);
}

// The canvas and tiles of the SIZ marker. The fields are unsigned 32-bit numbers in the stream; this
// decoder places samples with signed 32-bit coordinates, so each field is checked as the stream holds
// it before it becomes a coordinate, and a fault is told by the field's name and value.
canvas_tiling CanvasFromSiz(stream_in &in)
{
    // Reads each field from the main header (tile -1, index 0). The cast to uint32_t makes every
    // comparison below unsigned, so a field above 2^31 - 1 counts as large and not as negative.
    auto field = [&](const char *d) { return uint32_t(in.get_marker_val(-1, d, 0, 0)); };
    const uint32_t xsiz = field(elt::XSiz), ysiz = field(elt::YSiz);
    const uint32_t xosiz = field(elt::XOSiz), yosiz = field(elt::YOSiz);
    const uint32_t xtsiz = field(elt::XTSiz), ytsiz = field(elt::YTSiz);
    const uint32_t xtosiz = field(elt::XTOSiz), ytosiz = field(elt::YTOSiz);
    // Each rule is checked across (X), then down (Y), before the next rule.
    struct Axis
    {
        char letter; // of the field names: Xsiz, XOsiz, XTsiz, XTOsiz
        const char *extent, *units, *tile_line;
        uint32_t size, offset, tile, tile_offset;
    };
    // X comes before Y in the table, so each loop reports a fault across the image before the same
    // fault down it.
    const Axis axes[2] = {{'X', "width", "columns", "column", xsiz, xosiz, xtsiz, xtosiz},
                          {'Y', "height", "rows", "row", ysiz, yosiz, ytsiz, ytosiz}};
    // An offset equal to the grid size leaves an empty image. For example, XOsiz 1000 with Xsiz
    // 1000 gives a width of 0.
    for (const Axis &a : axes)
        if (a.offset >= a.size)
            local_error("SIZ marker: the image offset %cOsiz %u is not below the grid %s %csiz %u, so the "
                        "image has no %s!",
                        a.letter, a.offset, a.extent, a.letter, a.size, a.units);
    // The offsets are already below the sizes, so after this check both also fit a signed 32-bit
    // coordinate.
    for (const Axis &a : axes)
        if (a.size > INT32_MAX)
            local_error(
                "SIZ marker: the grid %s %csiz is %u; this decoder takes grids of up to 2147483647 %s!",
                a.extent, a.letter, a.size, a.units);
    // A zero tile size would divide by zero in the tile counts below.
    for (const Axis &a : axes)
        if (a.tile < 1 || a.tile > INT32_MAX)
            local_error("SIZ marker: the tile %s %cTsiz is %u; it must be 1 to 2147483647!", a.extent,
                        a.letter, a.tile);
    // The tiling offset must not pass the image offset. Together with the next rule, this keeps
    // the first tile starting at or before the image and reaching into it.
    for (const Axis &a : axes)
        if (a.tile_offset > a.offset)
            local_error("SIZ marker: the tiling offset %cTOsiz %u lies beyond the image offset %cOsiz %u; it "
                        "must not exceed it!",
                        a.letter, a.tile_offset, a.letter, a.offset);
    // Every sum and count below stays under 2^32: the offsets lie below the grid sizes, and these and
    // the tile sizes below 2^31.
    for (const Axis &a : axes)
        if (a.tile_offset + a.tile <= a.offset)
            local_error("SIZ marker: the first tile %s ends at %cTOsiz + %cTsiz = %u, at or before the image "
                        "offset %cOsiz %u, so it holds no image!",
                        a.tile_line, a.letter, a.letter, a.tile_offset + a.tile, a.letter, a.offset);
    // Tile-parts number their tile with 16 bits.
    const uint32_t rows = (ysiz - ytosiz + ytsiz - 1) / ytsiz;
    // The tile count on each axis is rounded up from the tiling offset to the grid edge. For
    // example, Xsiz 1000, XTOsiz 0 and XTsiz 256 give (1000 + 255) / 256 = 4 columns, starting at
    // 0, 256, 512 and 768.
    const uint32_t columns = (xsiz - xtosiz + xtsiz - 1) / xtsiz;
    // The product is formed in 64 bits. For example, 300 rows by 300 columns gives 90000 tiles,
    // which is above the 65535 a 16-bit tile index can number.
    if (uint64_t(rows) * columns > 65535)
        local_error("SIZ marker: tiles of YTsiz %u by XTsiz %u cut the image into %u x %u tiles; a "
                    "code-stream holds at most 65535!",
                    ytsiz, xtsiz, rows, columns);
    // Every field now fits int because of the checks above. The width and height are measured from
    // the image offset: Xsiz 1000 with XOsiz 100 gives a width of 900.
    canvas_tiling c;
    c.left = int(xosiz);
    c.top = int(yosiz);
    c.width = int(xsiz - xosiz);
    c.height = int(ysiz - yosiz);
    c.tile_width = int(xtsiz);
    c.tile_height = int(ytsiz);
    c.ref_col = int(xtosiz);
    c.ref_row = int(ytosiz);
    return c;
}

// A component's entry in SIZ: the precision value is Ssiz + 1 (bit 7 the sign of Ssiz).
void CheckSizComponent(int c, int32_t precision_value, int32_t hor_factor, int32_t vert_factor)
{
    // Sub-sampling factors must lie in 1..255; anything else is reported as the unsigned value the
    // stream holds.
    if (hor_factor < 1 || hor_factor > 255)
        local_error("SIZ marker: component %d has horizontal sub-sampling XRsiz %u; it must be 1 to 255!", c,
                    uint32_t(hor_factor));
    if (vert_factor < 1 || vert_factor > 255)
        local_error("SIZ marker: component %d has vertical sub-sampling YRsiz %u; it must be 1 to 255!", c,
                    uint32_t(vert_factor));
    // The low seven bits give the precision and bit 7 gives the sign, so 0x88 passes as 8 bits,
    // signed.
    const int precision = precision_value & 0x7F;
    if (precision >= 1 && precision <= 32)
        return;
    // A value of 1 to 256 is reported as Ssiz + 1. For example, a precision value of 40 is
    // reported as Ssiz 39 and a precision of 40 bits.
    if (precision_value >= 1 && precision_value <= 256) {
        const int ssiz = precision_value - 1;
        local_error(
            "SIZ marker: component %d has Ssiz %d, a precision of %d bits; this decoder takes 1 to 32 "
            "bits!",
            c, ssiz, (ssiz & 0x7F) + 1);
    }
    // Any other value, such as 0, a negative number or one above 256, is reported as it stands,
    // read as unsigned.
    local_error("SIZ marker: component %d has the precision value %u; this decoder takes 1 to 32 bits!", c,
                uint32_t(precision_value));
}

} // namespace

std::unique_ptr<reverse_info> create_reverse_info()
{
    return std::make_unique<reverse_info>();
}

usage_table reverse_info::get_usage()
{
    return kReverseUsage;
}

// The SIZ-derived tiling is built before any component is read. The main-header scope is then
// read, and tile 0's own markers are read last.
void reverse_info::initialize(int num_components, stream_in *in, command_line *args)
{
    m_in = in;
    m_synthesis_taps = true;
    // find gives -1 when -Fconv is absent and the number of its parameters when it is present.
    // Only the bare option (0 parameters) selects convolution.
    int n = args ? args->find("-Fconv", -1) : -1;
    if (n > 0)
        local_error("The `-Fconv' argument takes no parameters!");
    m_convolution = n == 0;
    if (num_components < 1 || num_components > 16384)
        local_error("A code-stream of %d image components cannot be decoded!", num_components);
    m_num_components = num_components;

    BuildTiles(CanvasFromSiz(*in));

    // The SIZ values are stored first and then checked by CheckSizComponent, which stops with an
    // error before any of them is used.
    component_array global(static_cast<size_t>(num_components));
    for (int i = 0; i < num_components; ++i) {
        component_info &ci = global[size_t(i)];
        ci.index = i;
        int p = in->get_marker_val(-1, elt::Precision, 0, i);
        ci.precision = p & 0x7F;
        ci.is_signed = (p >> 7) & 1;
        ci.hor_factor = in->get_marker_val(-1, elt::HorizontalSubsampling, 0, i);
        ci.vert_factor = in->get_marker_val(-1, elt::VerticalSubsampling, 0, i);
        CheckSizComponent(i, p, ci.hor_factor, ci.vert_factor);
    }
    // m_arrays[0] always holds the main-header values. Each tile with its own markers later
    // appends a copy of it, filled with that tile's values.
    m_arrays.clear();
    m_arrays.push_back(global);
    ReadScope(-1, m_arrays[0]);
    m_current_tile = 0;
    ReadTileIfNew(0);
}

// A tile is marked as read before its markers are checked, so a tile without markers is not
// examined again. Out-of-range indices are ignored.
void reverse_info::ReadTileIfNew(int tile)
{
    if (tile < 0 || tile >= num_tiles() || m_tiles[size_t(tile)].read)
        return;
    m_tiles[size_t(tile)].read = true;
    if (!m_in->tile_has_markers(tile))
        return;
    // The copy of the main-header array is filled in full before it is appended. The reference
    // ReadScope takes to m_arrays[0] is therefore not disturbed when push_back grows the vector.
    component_array own = m_arrays[0];
    ReadScope(tile, own);
    m_arrays.push_back(std::move(own));
    m_tiles[size_t(tile)].array = int(m_arrays.size()) - 1;
}

// The base class moves to the next tile. A nonzero result means a tile is now current, and its
// markers are read on first use.
int reverse_info::next_tile(int reset)
{
    int r = coding_info::next_tile(reset);
    if (r != 0)
        ReadTileIfNew(m_current_tile);
    return r;
}

// Each component keeps only its SIZ values from the main-header array. All its coding values are
// reset and then read again for the given scope.
void reverse_info::ReadScope(int tile, component_array &array)
{
    const component_array &global = m_arrays[0];
    for (int c = 0; c < m_num_components; ++c) {
        component_info fresh;
        fresh.index = c;
        fresh.hor_factor = global[size_t(c)].hor_factor;
        fresh.vert_factor = global[size_t(c)].vert_factor;
        fresh.precision = global[size_t(c)].precision;
        fresh.is_signed = global[size_t(c)].is_signed;
        array[size_t(c)] = fresh;
        read_component_elements(tile, array[size_t(c)]);
    }
}

void reverse_info::read_component_elements(int tile, component_info &ci)
{
    int c = ci.index;
    auto count = [&](const char *d) { return m_in->marker_elt_count(tile, d, c); };
    auto value = [&](const char *d, int i) { return m_in->get_marker_val(tile, d, c, i); };
    ci.guard_bits = value(elt::GuardBits, 0);
    if (ci.guard_bits < 0 || ci.guard_bits > 7)
        local_error("Image component %d is signalled with %d guard bits; 0 to 7 are possible!", c,
                    ci.guard_bits);
    ci.reversible = value(elt::Reversible, 0) != 0 ? 1 : 0;
    // Irreversible samples keep the bits left over after guard bits and precision as fractions.
    // For example, 8 bits with 2 guard bits gives 32 - 2 - 8 = 22 fraction bits; reversible
    // samples get none.
    ci.frac_bits = ci.reversible ? 0 : 32 - ci.guard_bits - ci.precision;
    // Frames in each direction: present only when their cell size is signalled.
    auto frames = [&](const char *cell, const char *anchor, const char *sso, int *on, int *log2, int *size,
                      int *anchor_out, int *sso_out) {
        // Without a cell size, frames are turned off and the frame size becomes 2^28. The upper
        // limit of 28 in the check keeps 1 << log2 within int.
        if (count(cell) > 0) {
            *on = 1;
            *log2 = value(cell, 0);
            *anchor_out = value(anchor, 0);
            *sso_out = value(sso, 0);
            if (*log2 < 0 || *log2 > 28 || *anchor_out < 0 || *anchor_out > 1 || *sso_out < 0 ||
                *sso_out > 32)
                local_error(
                    "Image component %d is signalled with impossible SSO-DWT frames (2^%d samples, anchor "
                    "%d, %d levels)!",
                    c, *log2, *anchor_out, *sso_out);
        } else {
            *on = 0;
            *log2 = 28;
        }
        *size = 1 << *log2;
    };
    frames(elt::Xcl, elt::Xap, elt::HorizontalSsoLevels, &ci.hor_frames, &ci.log2_frame_width,
           &ci.frame_width, &ci.anchor_col, &ci.hor_sso_levels);
    frames(elt::Ycl, elt::Yap, elt::VerticalSsoLevels, &ci.vert_frames, &ci.log2_frame_height,
           &ci.frame_height, &ci.anchor_row, &ci.vert_sso_levels);
    ci.levels = value(elt::Levels, 0);
    if (ci.levels < 0 || ci.levels > kMaxInfoLevels)
        local_error(
            "Image component %d is signalled with %d decomposition levels; at most %d can be decoded!", c,
            ci.levels, kMaxInfoLevels);
    // With no structure values, the first entry becomes 1. With values, each must be 1 to 3, and
    // at most kMaxDescentValues are taken.
    std::fill(std::begin(ci.hp_descent), std::end(ci.hp_descent), 0);
    int n = count(elt::DecompositionStructure);
    if (n > kMaxDescentValues)
        local_error("No support for specific decomposition structure sequences with specifications for more "
                    "than  16 different resolution levels!");
    if (n == 0)
        ci.hp_descent[0] = 1;
    for (int i = 0; i < n; ++i) {
        ci.hp_descent[i] = value(elt::DecompositionStructure, i);
        // A level without splits would leave the decoder's band geometry out of step with the transform.
        if (ci.hp_descent[i] < 1 || ci.hp_descent[i] > 3)
            local_error(
                "Image component %d is signalled with the decomposition structure value %d; only 1 to 3 "
                "can be decoded!",
                c, ci.hp_descent[i]);
    }
    // The level records are built first because kernel and quantization reading index ci.level and
    // each level's bands.
    build_level_records(ci, KernelTypeFor(ci));
    read_kernel_codes(tile, ci);
    read_quant_elements(tile, ci);
    // The bits of the overlap value go top, bottom, left, right from bit 0. For example, 5 turns
    // on the top and the left.
    ci.overlap_t = ci.overlap_b = ci.overlap_l = ci.overlap_r = 0;
    if (count(elt::Overlap) > 0) {
        int v = value(elt::Overlap, 0);
        ci.overlap_t = v & 1;
        ci.overlap_b = (v >> 1) & 1;
        ci.overlap_l = (v >> 2) & 1;
        ci.overlap_r = (v >> 3) & 1;
    }
}

// The user kernels of a component follow one another in its supports element (one byte per step:
// taps, shift, and bit 7 on the kernel's last step) and its taps element (every step's taps).
void reverse_info::read_user_kernel(int tile, int c, user_kernel_cursor &at, wavelet_kernel &k)
{
    // The step bytes of one kernel are collected until bit 7 is seen. The cursor is shared between
    // calls, so each call takes the next kernel in the element. For example, 0x9A gives 2 taps, a
    // shift of 3, and marks the last step.
    user_kernel_spec lifting;
    for (bool last = false; !last;) {
        if (at.next_support >= at.supports || lifting.num_steps >= kMaxLiftingSteps)
            BadKernelData(c);
        int v = m_in->get_marker_val(tile, elt::KernelSupports, c, at.next_support++);
        lifting.tap_count[lifting.num_steps] = v & 7;
        lifting.shift[lifting.num_steps] = (v >> 3) & 15;
        last = (v & 0x80) != 0;
        ++lifting.num_steps;
    }
    for (int s = 0; s < lifting.num_steps; ++s)
        for (int i = 0; i < lifting.tap_count[s]; ++i) {
            if (at.next_tap >= at.taps)
                BadKernelData(c);
            // Taps are read as 16-bit two's complement, so 0xFFFE becomes -2.
            int v = m_in->get_marker_val(tile, elt::KernelTaps, c, at.next_tap++) & 0xFFFF;
            lifting.taps[s][i] = v >= 0x8000 ? v - 0x10000 : v;
        }
    build_decoder_kernel(nullptr, &lifting, k);
}

// Kernel codes are applied from the highest level down to level 1. Bits 0-2 choose the horizontal
// kernel and bits 3-5 the vertical one. With no codes, the defaults are 0x0A (W5X3 horizontally
// and the same vertically) and 0x0B (W9X7 and the same).
void reverse_info::read_kernel_codes(int tile, component_info &ci)
{
    int c = ci.index;
    int num_codes = m_in->marker_elt_count(tile, elt::KernelOptions, c);
    user_kernel_cursor users;
    users.supports = m_in->marker_elt_count(tile, elt::KernelSupports, c);
    users.taps = m_in->marker_elt_count(tile, elt::KernelTaps, c);
    int next_code = 0;
    auto make = [&](int code, wavelet_kernel &k) {
        if (code == 2)
            build_decoder_kernel("W5X3", nullptr, k);
        else if (code == 3)
            build_decoder_kernel("W9X7", nullptr, k);
        else
            read_user_kernel(tile, c, users, k);
    };
    int code = 0;
    for (int level = ci.levels; level >= 1; --level) {
        level_info &li = ci.level[size_t(level)];
        const level_info *above = level < ci.levels ? &ci.level[size_t(level + 1)] : nullptr;
        if (!above) {
            code = num_codes == 0 ? (ci.reversible ? 0x0A : 0x0B)
                                  : m_in->get_marker_val(tile, elt::KernelOptions, c, next_code++);
        } else if (code & 0x40) {
            if (next_code >= num_codes)
                local_error("The kernel codes of image component %d stop before its lowest resolution level!",
                            c);
            code = m_in->get_marker_val(tile, elt::KernelOptions, c, next_code++);
        } else {
            code = 0;
        }
        int h = code & 7, v = (code >> 3) & 7;
        // The top level has no level above to copy from, so only a vertical value of 1 (copy the
        // horizontal kernel) may refer to another kernel.
        if (!above && (h == 0 || v == 0))
            local_error(
                "Invalid kernel code found in MARKER_CO_KERNEL element.  Cannot use the \"repeat last "
                "kernel in same direction\" flag in the first kernel code for a component!");
        if (!above && h == 1)
            local_error(
                "Invalid kernel code found in MARKER_CO_KERNEL element.  Cannot use the \"repeat last "
                "kernel in opposite direction\" flag for the horizontal direction in the first kernel "
                "code for a component!");
        // Values 2 and 3 build the named kernels, and 4 reads the next user kernel.
        if (h > 4 || v > 4)
            local_error("Invalid kernel code 0x%02X found in the kernel codes of image component %d!", code,
                        c);
        // The type set by build_level_records is saved here and put back after the copies, which
        // would otherwise overwrite it.
        int type = li.hor.type;
        if (h == 0)
            li.hor = above->hor;
        else if (h == 1)
            li.hor = above->vert;
        else
            make(h, li.hor);
        if (v == 0)
            li.vert = above->vert;
        else if (v == 1)
            li.vert = li.hor;
        else
            make(v, li.vert);
        li.hor.type = li.vert.type = type;
    }
}

// A single step value for an irreversible component means implicit quantization. Only the low-low
// band is read, and the other bands derive their values from it.
void reverse_info::read_quant_elements(int tile, component_info &ci)
{
    int c = ci.index;
    const char *element = ci.reversible ? elt::ReversibleRanges : elt::StepParams;
    int available = m_in->marker_elt_count(tile, element, c);
    bool implicit = !ci.reversible && available == 1;
    ci.implicit = implicit ? 1 : 0;
    // Values of the other kind instead: the transformation field and the quantization style disagree.
    if (available == 0 &&
        m_in->marker_elt_count(tile, ci.reversible ? elt::StepParams : elt::ReversibleRanges, c) > 0) {
        if (ci.reversible)
            local_error(
                "Image component %d uses the reversible transform (COD or COC transformation %u), but "
                "its QCD or QCC marker gives quantization steps, not the range exponents of style 0!",
                c, uint32_t(m_in->get_marker_val(tile, elt::Reversible, c, 0)));
        local_error(
            "Image component %d uses the irreversible transform (COD or COC transformation 0), but its "
            "QCD or QCC marker gives range exponents (style 0), not quantization steps!",
            c);
    }
    // j counts the values used so far, across all levels in order from level 0 upward.
    int j = 0, e_ll = 0, m_ll = 0;
    for (int level = 0; level <= ci.levels; ++level) {
        level_info &li = ci.level[size_t(level)];
        for (int b = li.first_band; b <= li.last_band; ++b) {
            band_info &band = li.bands[size_t(b)];
            if (implicit && level > 0) {
                // The exponent falls by one per level from the low-low band's, plus the level's
                // hp_descent. For example, e_ll 10 at level 2 with hp_descent 1 gives 9, and the
                // mantissa is copied unchanged.
                band.e = li.hp_descent + e_ll - level;
                band.m = m_ll;
            } else {
                if (j >= available)
                    local_error(
                        "The code-stream carries %d quantization values for image component %d, which "
                        "has more bands!",
                        available, c);
                int v = m_in->get_marker_val(tile, element, c, j++);
                // An irreversible value keeps its exponent in bits 11-15 and its mantissa in bits
                // 0-10. For example, 0x4800 gives exponent 9 and mantissa 0.
                band.e = ci.reversible ? v : (v >> 11) & 0x1F;
                band.m = ci.reversible ? 0 : v & 0x7FF;
                if (ci.reversible && (v < 0 || v > 31))
                    local_error("Image component %d is signalled with the range exponent %d!", c, v);
                if (level == 0) {
                    e_ll = band.e;
                    m_ll = band.m;
                }
            }
            // K is the number of fraction bits for the band, such as 32 - 10 - 2 = 20 for exponent
            // 10 and 2 guard bits. Values beyond ±31 cannot be used as a shift of a 32-bit word.
            int K = 32 - band.e - ci.guard_bits;
            if (K > 31 || K < -31)
                local_error(
                    "Band %d of resolution level %d of image component %d has the exponent %d, which with "
                    "%d guard bits leaves no room in a 32-bit sample!",
                    b, level, c, band.e, ci.guard_bits);
        }
    }
}

// Each output is written only when its pointer is not null. For example, exponent 10, 2 guard bits
// and mantissa 1024 give t = -20, a step of 1.5 × 2^20, a negative exponent of 20 and 20 fraction
// bits.
void reverse_info::get_band_quant_info(int component, int level, int band, float *step, int *neg_exponent,
                                       int *frac_bits) const
{
    const band_info &b = band_record(component, level, band);
    const component_info &ci = tile_component(component);
    int t = b.e + ci.guard_bits - 32;
    if (step)
        *step = ci.reversible ? 1.0f : float((1.0 + b.m / 2048.0) * std::ldexp(1.0, -t));
    if (neg_exponent)
        *neg_exponent = ci.reversible ? 0 : -t;
    if (frac_bits)
        *frac_bits = 32 - b.e - ci.guard_bits;
}

// Drops every array and tile record, so initialize must run again before any query.
void reverse_info::terminate()
{
    m_arrays.clear();
    m_tiles.clear();
    m_in = nullptr;
}

} // namespace zn::j2k
