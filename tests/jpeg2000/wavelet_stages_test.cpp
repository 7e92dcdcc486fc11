// The line-based stages against the plain transform: a tile-component held whole, every column and
// every row run through the one-dimensional lifting and convolution, level by level. Band rows of
// the analysis and samples of the synthesis must be equal bit for bit, over kernels (built-in,
// three-step, one-tap and four-tap steps), origins, sizes down to one row, SSO-DWT frames down to
// one-sample segments, SSO extension, point-symmetric extension and decomposition structures, on
// random and extreme samples. Then the row flow of single stages: when rows leave, and the edge
// cases of the vertical stages.
#include "jpeg2000/support/band_row_store.h"

#include "jpeg2000/local_services.h"
#include "jpeg2000/wavelet_stages.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <type_traits>

namespace wavelet_stages_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {

// ---- The plain transform: a plane per tile-component, one-dimensional passes over it. ----

template <typename T> struct View
{
    // Base of the plane; rows of the view lie stride elements apart, so a quadrant keeps its
    // parent's stride and stays a window into the same storage.
    T *data = nullptr;
    size_t stride = 0;
    // Where the view sits in tile-component coordinates; its first row and column set which
    // samples count as low or high in each one-dimensional split.
    region_rect r;
    T *Row(int y) const { return data + size_t(y) * stride; }
    // Addresses one quadrant of a plane already split in place: low rows are packed above high
    // rows and low columns left of high columns, and v or h equal to 1 picks the high half of that
    // axis.
    View Quad(int v, int h) const
    {
        // The number of samples whose coordinate has parity 0, which is where the high half begins
        // after packing; a region of 3 rows from first row 1 has rows 2 only of that parity, so
        // high rows start at offset 1.
        const int low_rows = parity_count(r.first_row, r.rows, 0);
        const int low_cols = parity_count(r.first_col, r.cols, 0);
        return {Row(v ? low_rows : 0) + (h ? low_cols : 0), stride, child_region(r, v, h)};
    }
};

// The settings one one-dimensional pass needs in one direction, at one level.
struct Dir
{
    const wavelet_kernel *kernel;
    // conv picks filtering by convolution over lifting; scale_always and pse are handed on to the
    // float passes, and the integer passes take neither.
    bool conv, scale_always, pse;
    // Size and anchor come from the current stage_frames, so they follow each split made on the
    // way down the tree.
    lifting_frames frames;
};

// Runs one analysis pass with the routine the stages use: the float path chooses between
// convolution and lifting, while the integer path always lifts, with frames and no scale flag.
template <typename T> void Split(const Dir &d, const T *in, int n, int first, T *low, T *high)
{
    if constexpr (std::is_same_v<T, float>) {
        if (d.conv)
            conv_analysis(*d.kernel, in, n, first, low, high, d.pse);
        else
            lift_analysis(*d.kernel, in, n, first, low, high, d.scale_always, d.frames);
    } else {
        lift_analysis(*d.kernel, in, n, first, low, high, d.frames);
    }
}

// Inverse of Split with the same choices; the band pointers and first coordinate have to match the
// Split that made the bands.
template <typename T> void Merge(const Dir &d, const T *low, const T *high, int n, int first, T *out)
{
    if constexpr (std::is_same_v<T, float>) {
        if (d.conv)
            conv_synthesis(*d.kernel, low, high, n, first, out, d.pse);
        else
            lift_synthesis(*d.kernel, low, high, n, first, out, d.scale_always, d.frames);
    } else {
        lift_synthesis(*d.kernel, low, high, n, first, out, d.frames);
    }
}

// Builds the settings of one direction of a level from the setup and the frames reached so far;
// level indexes s.level, whose entry 0 holds no kernel.
Dir DirOf(const component_transform_setup &s, int level, bool vertical, const stage_frames &f)
{
    const level_transform &lt = s.level[size_t(level)];
    Dir d;
    d.kernel = vertical ? lt.vertical : lt.horizontal;
    // Convolution is used only on the irreversible path; a reversible setup lifts even a kernel
    // loaded as convolution.
    d.conv = !s.reversible && d.kernel->type == kKernelConvolution;
    // Scales are applied to every horizontal pass, while the vertical passes hand the choice to
    // the lifting routine.
    d.scale_always = !vertical;
    d.pse = s.point_symmetric;
    d.frames.frames = vertical ? lt.vert_sso : lt.hor_sso;
    d.frames.size = vertical ? f.height : f.width;
    d.frames.anchor = vertical ? f.anchor_row : f.anchor_col;
    d.frames.sso_extension = s.sso_extension;
    return d;
}

// The reference transform: splits the view of one node in place and calls leaf with level, band
// and view for each band, calling leaf at level 0 for the final low-low band; with synthesis set
// the leaves fill the quadrants first and the splits are undone afterwards. band numbers children
// as 4*band+k with k = 2v+h.
template <typename T>
void PlainNode(const component_transform_setup &s, int level, int d, int band, const View<T> &p,
               const stage_frames &f, bool synthesis,
               const std::function<void(int, int, const View<T> &)> &leaf)
{
    // Nothing is split below level 1; what reaches here is the lowest low-low band, reported as
    // band 0 of level 0.
    if (level == 0) {
        leaf(0, band, p);
        return;
    }
    // A negative d marks a node that starts a level; its depth of high-band splits is read from
    // that level's hp_descent.
    if (d < 0) {
        d = s.level[size_t(level)].hp_descent;
        // A descent of 0 makes the level split nothing: the same view goes on to the level below.
        if (d == 0) {
            PlainNode(s, level - 1, -1, band, p, f, synthesis, leaf);
            return;
        }
    }
    // Both directions are built from the frames before this node's split, and the same two Dir
    // values serve analysis and synthesis.
    const Dir vd = DirOf(s, level, true, f), hd = DirOf(s, level, false, f);
    const region_rect &r = p.r;
    const int low_rows = parity_count(r.first_row, r.rows, 0),
              low_cols = parity_count(r.first_col, r.cols, 0);
    std::vector<T> col(size_t(r.rows) + 1), lo(size_t(r.rows) + 1), hi(size_t(r.rows) + 1);
    std::vector<T> a(size_t(r.cols) + 1), c(size_t(r.cols) + 1);
    // Analysis runs every column vertically, then every row horizontally, writing lows before
    // highs so that Quad can find the four bands.
    if (!synthesis) {
        for (int x = 0; x < r.cols; ++x) {
            for (int y = 0; y < r.rows; ++y)
                col[size_t(y)] = p.Row(y)[x];
            // Splitting a copied column keeps the original intact while both halves are made; the
            // results are written back packed, lows on top.
            Split(vd, col.data(), r.rows, r.first_row, lo.data(), hi.data());
            for (int y = 0; y < r.rows; ++y)
                p.Row(y)[x] = y < low_rows ? lo[size_t(y)] : hi[size_t(y - low_rows)];
        }
        for (int y = 0; y < r.rows; ++y) {
            Split(hd, p.Row(y), r.cols, r.first_col, a.data(), c.data());
            // The horizontal results go back over the same row: low_cols lows first, then the
            // remaining r.cols - low_cols highs.
            std::copy(a.begin(), a.begin() + low_cols, p.Row(y));
            std::copy(c.begin(), c.begin() + (r.cols - low_cols), p.Row(y) + low_cols);
        }
    }
    // Visits the quadrants in order low-low, low-high, high-low, high-high, which fixes the order
    // of leaf calls and so of the rows a synthesis consumes.
    for (int k = 0; k < 4; ++k) {
        // v is the vertical half and h the horizontal one; child 0 arises only for the low-low
        // quadrant of band 0.
        const int child = 4 * band + k, v = k >> 1, h = k & 1;
        // The frames follow the quadrant's rows and columns, so the child splits see the frame
        // geometry of their own band.
        const stage_frames cf = f.split_rows(v).split_cols(h);
        // The low-low band of the top node moves to the next level down; every other child is a
        // leaf of this level when d is below 2, and otherwise is split again at this level with
        // one less step of descent.
        if (child == 0)
            PlainNode(s, level - 1, -1, 0, p.Quad(v, h), cf, synthesis, leaf);
        else if (d < 2)
            leaf(level, child, p.Quad(v, h));
        else
            PlainNode(s, level, d - 1, child, p.Quad(v, h), cf, synthesis, leaf);
    }
    // Synthesis undoes the analysis in reverse order: rows are merged horizontally first, then
    // columns vertically, once the children have filled every quadrant.
    if (synthesis) {
        for (int y = 0; y < r.rows; ++y) {
            Merge(hd, p.Row(y), p.Row(y) + low_cols, r.cols, r.first_col, a.data());
            std::copy(a.begin(), a.begin() + r.cols, p.Row(y));
        }
        for (int x = 0; x < r.cols; ++x) {
            for (int y = 0; y < r.rows; ++y)
                (y < low_rows ? lo[size_t(y)] : hi[size_t(y - low_rows)]) = p.Row(y)[x];
            // Unpacks each column into low and high parts before merging, since Merge takes the
            // two halves from separate arrays.
            Merge(vd, lo.data(), hi.data(), r.rows, r.first_row, col.data());
            for (int y = 0; y < r.rows; ++y)
                p.Row(y)[x] = col[size_t(y)];
        }
    }
}

// ---- The stages' side: leaves that record or serve band rows of either type. ----

using Rows = std::map<std::pair<int, int>, std::vector<std::vector<uint32_t>>>; // bits of the samples

// Copies the raw bytes of a row into 32-bit words, so rows of int32_t or float compare bit for
// bit, telling -0 from 0 and matching NaN payloads; T has to be 4 bytes wide.
template <typename T> std::vector<uint32_t> Bits(const T *row, int n)
{
    std::vector<uint32_t> b(static_cast<size_t>(n));
    // An empty row copies nothing, which keeps memcpy away from the data pointer of an empty
    // vector.
    if (n > 0)
        std::memcpy(b.data(), row, sizeof(T) * size_t(n));
    return b;
}

// A band-level stage that stands in for the coder: pushed rows are recorded under (level, band),
// and pulled rows are served in order from that same map.
class Leaf : public transform_stage
{
public:
    Leaf(int level, int band, Rows *rows, bool float_path)
        : transform_stage(kBand, float_path, 0, level, band), m_rows(rows)
    {}
    void push_int_line(const int32_t *row, int n) override
    {
        // On the float path an integer row is turned into floats first, so a float band always
        // records float bits, whichever call delivered it.
        if (float_flag) {
            std::vector<float> f(row, row + n);
            push_float_line(f.data(), n);
            return;
        }
        (*m_rows)[{level, band}].push_back(Bits(row, n));
    }
    void push_float_line(const float *row, int n) override
    {
        (*m_rows)[{level, band}].push_back(Bits(row, n));
    }
    void pull_int_line(int32_t *row, int n) override { Serve(row, n); }
    void pull_float_line(float *row, int n) override { Serve(row, n); }

private:
    // Hands out the recorded rows in order, one more for each pull; a pull past the end, or with a
    // width other than the recorded row's, fails the test.
    template <typename T> void Serve(T *row, int n)
    {
        auto &q = (*m_rows)[{level, band}];
        const size_t at = m_served++;
        ASSERT_LT(at, q.size()) << "band row pulled that does not exist";
        ASSERT_EQ(int(q[at].size()), n);
        if (n > 0)
            std::memcpy(row, q[at].data(), sizeof(T) * size_t(n));
    }
    Rows *m_rows;
    size_t m_served = 0;
};

// Writes kernel files into a scratch directory, then loads the built-in kernels and the numbered
// ones, with that directory passed as the place to look.
struct KernelSet
{
    zntest::ScratchDir dir;
    std::map<std::string, wavelet_kernel> k;
    KernelSet()
    {
        namespace fs = std::filesystem;
        // Float and integer lifting kernels are written to separate subfolders, and each load is
        // given the kernel type along with the id.
        fs::create_directories(dir.Path() + "float_lifting");
        fs::create_directories(dir.Path() + "int_lifting");
        std::ofstream(dir.Path() + "float_lifting/kernel-007") << "2 2 2\n-0.5 -0.5\n0.25 0.25\n0.3 0.1\n";
        std::ofstream(dir.Path() + "float_lifting/kernel-008") << "1 1\n-1\n0.5\n";
        std::ofstream(dir.Path() + "float_lifting/kernel-009")
            << "4 4\n0.0625 -0.5625 -0.5625 0.0625\n-0.03125 0.28125 0.28125 -0.03125\n";
        std::ofstream(dir.Path() + "int_lifting/kernel-010") << "4 4\n1 -9 -9 1 4\n-1 9 9 -1 5\n";
        // The same id can appear under several names with different types, such as W5X3 as integer
        // lifting, float lifting and convolution.
        Load("5x3 int", "W5X3", kKernelIntLifting);
        Load("10 int", "10", kKernelIntLifting);
        Load("9x7", "W9X7", kKernelFloatLifting);
        Load("5x3", "W5X3", kKernelFloatLifting);
        Load("7", "7", kKernelFloatLifting);
        Load("8", "8", kKernelFloatLifting);
        Load("9", "9", kKernelFloatLifting);
        Load("9x7 conv", "W9X7", kKernelConvolution);
        Load("5x3 conv", "W5X3", kKernelConvolution);
        Load("8 conv", "8", kKernelConvolution);
    }
    // Loads one kernel of the given type and stores it by name; the map keeps a copy, so the
    // loaded kernel outlives this call.
    void Load(const char *name, const char *id, int type)
    {
        wavelet_kernel w;
        w.type = type;
        load_kernel(id, dir.Path().c_str(), w);
        k[name] = w;
    }
};

// Builds the kernel set once, on first use, and shares it among all tests; its scratch directory
// lasts as long as the static.
KernelSet &Kernels()
{
    static KernelSet set;
    return set;
}

struct Geometry
{
    int levels;
    std::vector<int> descent; // per level 1..levels; empty: 1
    bool frames;              // SSO-DWT frames at every level
    // frame is the SSO-DWT frame height and width; 1 << 28 stands for frames larger than any
    // region used here.
    int frame, anchor_row, anchor_col;
    bool sso_extension, pse;
};

// Turns a kernel and a geometry into a setup with that same kernel in both directions at every
// level.
component_transform_setup SetupOf(const wavelet_kernel &k, const Geometry &g)
{
    component_transform_setup s;
    s.levels = g.levels;
    // Only an integer lifting kernel makes the setup reversible, and so selects the int32_t
    // comparison.
    s.reversible = k.type == kKernelIntLifting;
    // Entry 0 stays empty: levels are numbered 1 to levels, and both DirOf and PlainNode index by
    // level number.
    s.level.resize(size_t(g.levels) + 1);
    for (int l = 1; l <= g.levels; ++l)
        s.level[size_t(l)] = {&k, &k, g.descent.empty() ? 1 : g.descent[size_t(l - 1)], g.frames, g.frames};
    s.frame_height = s.frame_width = g.frame;
    s.anchor_row = g.anchor_row;
    s.anchor_col = g.anchor_col;
    s.sso_extension = g.sso_extension;
    s.point_symmetric = g.pse;
    return s;
}

template <typename T> T Sample(std::mt19937 &rng, bool extreme)
{
    // Ordinary integer samples lie in [-256, 255] and extreme ones in [-2^29, 2^29 - 1]; float
    // samples are tenths within [-256, 256], or multiples of 1024 up to 1,024,000,000 in
    // magnitude.
    if constexpr (std::is_same_v<T, int32_t>)
        return extreme ? int32_t(rng() % (1u << 30)) - (1 << 29) : int32_t(rng() % 512) - 256;
    else
        return extreme ? float(int32_t(rng() % 2000001) - 1000000) * 1024.0f
                       : float(int32_t(rng() % 5121) - 2560) / 10.0f;
}

// Runs one case both ways; returns false when the stages refuse it (the plain transform is then not
// asked). Every band row and every synthesised sample must match bit for bit.
template <typename T>
bool Compare(const component_transform_setup &s, const region_rect &r, std::mt19937 &rng, bool extreme,
             const std::string &label)
{
    std::vector<T> plane(size_t(r.rows) * size_t(r.cols));
    for (T &v : plane)
        v = Sample<T>(rng, extreme);
    // The float path follows the sample type; Leaf uses it to choose the form it records.
    const bool float_path = std::is_same_v<T, float>;
    Rows got;
    try {
        // The stages build their tree with one Leaf per band, all writing to got; a refusal thrown
        // while building, pushing or terminating ends the case as refused.
        auto root = build_transform_tree(s, 0, r, false, [&](int level, int band) {
            return std::make_unique<Leaf>(level, band, &got, float_path);
        });
        // Rows go in top to bottom; terminate then flushes the rows the filters still hold back
        // near the end.
        for (int y = 0; y < r.rows; ++y) {
            if constexpr (float_path)
                root->push_float_line(plane.data() + size_t(y) * size_t(r.cols), r.cols);
            else
                root->push_int_line(plane.data() + size_t(y) * size_t(r.cols), r.cols);
        }
        root->terminate();
    } catch (const zn::RunAborted &) {
        return false;
    }
    // The plain transform starts from the frames of the whole region, the ones the stages were
    // given through the setup.
    const stage_frames top{s.frame_height, s.frame_width, s.anchor_row, s.anchor_col};
    Rows want;
    std::vector<T> work = plane;
    // Analyses a copy in place, so plane stays the input; each leaf adds its quadrant's rows, top
    // to bottom, to want.
    PlainNode<T>(s, s.levels, -1, 0, View<T>{work.data(), size_t(r.cols), r}, top, false,
                 [&](int level, int band, const View<T> &q) {
                     for (int y = 0; y < q.r.rows; ++y)
                         want[{level, band}].push_back(Bits(q.Row(y), q.r.cols));
                 });
    // Equal map sizes mean both sides produced the same set of (level, band) keys.
    EXPECT_EQ(got.size(), want.size()) << label;
    for (auto &[key, rows] : want)
        EXPECT_TRUE(got[key] == rows) << label << ": band " << key.second << " of level " << key.first;

    // Synthesis of random band rows (not an analysis' output: the stages must agree on anything).
    Rows bands;
    // Fresh band rows take the shapes of the reference bands, so the stages and the plain
    // synthesis consume exactly the rows they would have produced.
    for (auto &[key, rows] : want)
        for (auto &row : rows) {
            std::vector<T> fresh(row.size());
            for (T &v : fresh)
                v = Sample<T>(rng, extreme);
            bands[key].push_back(Bits(fresh.data(), int(fresh.size())));
        }
    std::vector<T> rebuilt(plane.size()), expected(plane.size());
    // This tree is built without a try: any refusal would already have ended the case during
    // analysis.
    auto root = build_transform_tree(s, 0, r, true, [&](int level, int band) {
        return std::make_unique<Leaf>(level, band, &bands, float_path);
    });
    for (int y = 0; y < r.rows; ++y) {
        if constexpr (float_path)
            root->pull_float_line(rebuilt.data() + size_t(y) * size_t(r.cols), r.cols);
        else
            root->pull_int_line(rebuilt.data() + size_t(y) * size_t(r.cols), r.cols);
    }
    root->terminate();
    // The plain synthesis keeps its own count of rows used per band, apart from the Leaf counters,
    // so both read the same rows in the same order.
    std::map<std::pair<int, int>, size_t> served;
    PlainNode<T>(s, s.levels, -1, 0, View<T>{expected.data(), size_t(r.cols), r}, top, true,
                 [&](int level, int band, const View<T> &q) {
                     for (int y = 0; y < q.r.rows; ++y) {
                         const auto &row = bands[{level, band}][served[{level, band}]++];
                         if (q.r.cols > 0)
                             std::memcpy(q.Row(y), row.data(), sizeof(T) * size_t(q.r.cols));
                     }
                 });
    // The whole rebuilt plane is compared bit for bit, so rounding in any order other than the
    // plain one would show up.
    EXPECT_EQ(Bits(rebuilt.data(), int(rebuilt.size())), Bits(expected.data(), int(expected.size())))
        << label;
    return true;
}

} // namespace

TEST(J2kStages, LineBasedStagesEqualThePlainTransform)
{
    zn::MessageRecorder rec; // refusals show their message
    J2kRun run;
    std::mt19937 rng(2024);
    // Each entry lists levels, descent, frames, frame, anchor_row, anchor_col, sso_extension and
    // pse; descent {1, 0, 1} gives a level with no split, and {3, 1} splits the high bands twice
    // at level 1.
    const std::vector<Geometry> geometries = {
        {0, {}, false, 1 << 28, 0, 0, false, false},
        {1, {}, false, 1 << 28, 0, 0, false, false},
        {3, {}, false, 1 << 28, 0, 0, false, false},
        {5, {}, false, 1 << 28, 0, 0, false, false},
        {2, {2, 1}, false, 1 << 28, 0, 0, false, false},
        {2, {3, 1}, false, 1 << 28, 0, 0, false, false},
        {3, {1, 0, 1}, false, 1 << 28, 0, 0, false, false},
        {3, {}, true, 16, 0, 0, false, false},
        {3, {}, true, 8, 1, 3, false, false},
        {4, {}, true, 8, 3, 2, false, false},
        {3, {}, true, 4, 1, 1, false, false}, // one-row frames at the lowest level
        {2, {}, false, 1 << 28, 0, 0, true, false},
        {3, {}, true, 8, 2, 5, true, false},
        {3, {}, false, 1 << 28, 0, 0, false, true},
    };
    // Each region is rows, cols, first_row, first_col, covering single rows and columns, odd
    // starts and sizes that are not powers of two.
    const std::vector<region_rect> regions = {
        {1, 1, 0, 0},   {1, 9, 3, 0},   {9, 1, 0, 5},   {2, 3, 1, 1},  {5, 4, 2, 3},    {8, 8, 0, 0},
        {17, 13, 1, 2}, {33, 20, 0, 7}, {40, 31, 3, 0}, {64, 9, 6, 6}, {45, 37, 11, 4},
    };
    int compared = 0, refused = 0;
    for (const auto &[name, kernel] : Kernels().k)
        for (const Geometry &g : geometries)
            for (const region_rect &r : regions)
                for (bool extreme : {false, true}) {
                    const component_transform_setup s = SetupOf(kernel, g);
                    const std::string label =
                        name + " levels " + std::to_string(g.levels) + " frames " +
                        std::to_string(g.frames ? g.frame : 0) + " sso " + std::to_string(g.sso_extension) +
                        " pse " + std::to_string(g.pse) + " region " + std::to_string(r.rows) + "x" +
                        std::to_string(r.cols) + " @" + std::to_string(r.first_row) + "," +
                        std::to_string(r.first_col) + (extreme ? " extreme" : "");
                    // 10 kernels, 14 geometries, 11 regions and 2 sample kinds make 3080 cases;
                    // the ones counted as refused are those the stages reject.
                    const bool ok = s.reversible ? Compare<int32_t>(s, r, rng, extreme, label)
                                                 : Compare<float>(s, r, rng, extreme, label);
                    (ok ? compared : refused) += 1;
                    // Stops at the first failing case, so a single fault does not flood the output
                    // with thousands of failures.
                    if (HasFailure())
                        return;
                }
    // Convolution refuses frames and SSO extension, one-tap kernels refuse odd starts and frames,
    // point-symmetric extension refuses odd starts and very small tiles; 2314 cases run.
    EXPECT_GE(compared, 2314);
    RecordProperty("compared", compared);
}

// The planned row lifting of the horizontal stages against lift_analysis and lift_synthesis, on
// random and extreme rows of every length and parity, with and without SSO extension.
TEST(J2kStages, PlannedRowLiftingEqualsThePlainLifting)
{
    zn::MessageRecorder rec;
    J2kRun run;
    std::mt19937 rng(77);
    int planned = 0;
    for (const auto &[name, k] : Kernels().k) {
        // Convolution kernels have no lifting steps to plan, so they are left out.
        if (k.type == kKernelConvolution)
            continue;
        for (int n = 1; n <= 37; ++n)
            for (int first = 0; first < 4; ++first)
                for (bool sso : {false, true})
                    for (bool extreme : {false, true}) {
                        lifting_frames f;
                        f.sso_extension = sso;
                        const std::string label = name + " n " + std::to_string(n) + " first " +
                                                  std::to_string(first) + (sso ? " sso" : "") +
                                                  (extreme ? " extreme" : "");
                        // The argument's type alone picks T; k is bound by name because a
                        // structured binding cannot be captured implicitly.
                        auto check = [&, &k = k](auto zero) {
                            using T = decltype(zero);
                            row_lifting<T> rows;
                            bool ok = false;
                            // The final true asks for scaling, matching the horizontal stages,
                            // which always apply scales.
                            try {
                                ok = rows.prepare(k, n, first, f, true);
                            } catch (const zn::RunAborted &) {
                                return; // even-length filters refuse an odd start, both ways
                            }
                            // A false from prepare means no plan was made for this case; it counts
                            // toward neither result.
                            if (!ok)
                                return;
                            ++planned;
                            std::vector<T> in(static_cast<size_t>(n)), lo(static_cast<size_t>(n)),
                                hi(static_cast<size_t>(n)), lo2(static_cast<size_t>(n)),
                                hi2(static_cast<size_t>(n)), out(static_cast<size_t>(n)),
                                out2(static_cast<size_t>(n));
                            for (T &v : in)
                                v = Sample<T>(rng, extreme);
                            // Both implementations run on the same input and must give the same
                            // bits in lo and hi.
                            rows.analyse(in.data(), lo.data(), hi.data());
                            if constexpr (std::is_same_v<T, float>)
                                lift_analysis(k, in.data(), n, first, lo2.data(), hi2.data(), true, f);
                            else
                                lift_analysis(k, in.data(), n, first, lo2.data(), hi2.data(), f);
                            EXPECT_EQ(Bits(lo.data(), n), Bits(lo2.data(), n)) << label;
                            EXPECT_EQ(Bits(hi.data(), n), Bits(hi2.data(), n)) << label;
                            // Synthesis gets fresh random bands rather than the analysis output,
                            // so agreement is required for any input.
                            for (T &v : lo)
                                v = Sample<T>(rng, extreme);
                            for (T &v : hi)
                                v = Sample<T>(rng, extreme);
                            rows.synthesise(lo.data(), hi.data(), out.data());
                            if constexpr (std::is_same_v<T, float>)
                                lift_synthesis(k, lo.data(), hi.data(), n, first, out2.data(), true, f);
                            else
                                lift_synthesis(k, lo.data(), hi.data(), n, first, out2.data(), f);
                            EXPECT_EQ(Bits(out.data(), n), Bits(out2.data(), n)) << label;
                        };
                        if (k.type == kKernelIntLifting)
                            check(int32_t(0));
                        else
                            check(0.0f);
                        if (HasFailure())
                            return;
                    }
    }
    EXPECT_GT(planned, 2000);
}

// The row rounding of the decoder against round_sample, half away from zero and saturating.
TEST(J2kStages, RowRoundingEqualsTheSampleRounding)
{
    // Fixed cases cover exact halves, the float just below 2.5, the largest float below 2^31 and
    // values just past the int32 range, infinities and NaNs.
    std::vector<float> v = {
        0.0f,          -0.0f,          0.5f,    -0.5f,      1.5f,        -1.5f,         2.4999998f,
        -2.4999998f,   1e-30f,         -1e-30f, 8388607.5f, -8388607.5f, 2147483520.0f, -2147483648.0f,
        2147483648.0f, -2147483904.0f, 1e20f,   -1e20f,     INFINITY,    -INFINITY,     NAN,
        -NAN};
    std::mt19937 rng(5);
    for (int i = 0; i < 100000; ++i) {
        uint32_t bits = rng();
        float f = 0;
        std::memcpy(&f, &bits, 4);
        v.push_back(f);
        // Each round adds one float from random bits (any class, NaN included) and one multiple of
        // 1/8, which lands on exact halves often.
        v.push_back(float(int32_t(rng() % 2000001) - 1000000) / 8.0f);
    }
    std::vector<int32_t> fast(v.size());
    // The whole batch is rounded in one call, so any path that handles several values at a time is
    // exercised as well.
    round_samples(v.data(), fast.data(), int(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(fast[i], round_sample(v[i])) << v[i];
}

namespace {

// A vertical stage alone, with leaves that count and keep the rows it pushes.
struct VerticalAlone
{
    Rows rows;
    std::unique_ptr<transform_stage> stage;
    // Builds a single vertical stage at level 1 with two leaves: band 0 gets the low rows and band
    // 2, the high-low child in the 4*band+k numbering, gets the high rows.
    VerticalAlone(const wavelet_kernel &k, const region_rect &r, bool synthesis = false)
    {
        component_transform_setup s;
        s.levels = 1;
        s.reversible = k.type == kKernelIntLifting;
        // Entry 0 is left empty because levels count from 1; level 1 has the kernel both ways,
        // descent 1 and no frames.
        s.level = {level_transform{}, level_transform{&k, &k, 1, false, false}};
        // Convolution kernels get the convolution stage, the others the lifting stage, which is
        // told whether it runs on floats.
        stage = k.type == kKernelConvolution ? make_vertical_conv(0, 1, synthesis)
                                             : make_vertical_lifting(!s.reversible, 0, 1, synthesis);
        stage->low = std::make_unique<Leaf>(1, 0, &rows, !s.reversible);
        stage->high = std::make_unique<Leaf>(1, 2, &rows, !s.reversible);
        // The stage is initialized only after its leaves are attached; default stage_frames means
        // no framing.
        stage->initialize(s, r, stage_frames{});
    }
    // Counts the rows a band has received so far; 0 asks for the low band and anything else for
    // the high one.
    int Out(int v) { return int(rows[{1, v ? 2 : 0}].size()); }
};

} // namespace

// With the 9/7 kernel by convolution (supports 4 and 3) the first low row leaves with the fifth
// input row; the last rows of both bands leave with the last input row. Lifting makes its rows as
// soon as its steps can, so rows keep leaving as they come, a few rows behind.
TEST(J2kStages, RowsLeaveAsSoonAsTheirFiltersAreCovered)
{
    const wavelet_kernel &conv = Kernels().k["9x7 conv"];
    // Thirty rows from row 0 give 15 low rows and 15 high rows.
    VerticalAlone v(conv, region_rect{30, 6, 0, 0});
    const std::vector<float> row(6, 1.0f);
    int first_low = -1;
    for (int y = 0; y < 30; ++y) {
        v.stage->push_float_line(row.data(), 6);
        if (first_low < 0 && v.Out(0) > 0)
            first_low = y + 1;
        // Up to the second-to-last input row neither band is complete; only the final row lets the
        // last row of each band out.
        if (y < 29) {
            EXPECT_LT(v.Out(0), 15) << y;
            EXPECT_LT(v.Out(1), 15) << y;
        }
    }
    EXPECT_EQ(first_low, 5);
    EXPECT_EQ(v.Out(0), 15);
    EXPECT_EQ(v.Out(1), 15);

    // One float and one integer lifting kernel, each fed the same integer row 400 times.
    for (const char *name : {"9x7", "5x3 int"}) {
        const wavelet_kernel &k = Kernels().k[name];
        VerticalAlone l(k, region_rect{400, 4, 0, 0});
        const std::vector<int32_t> irow(4, 7);
        for (int y = 0; y < 400; ++y) {
            l.stage->push_int_line(irow.data(), 4);
            // After input row y, at most 8 rows may be held back in total: after row 100, at least
            // 93 have left.
            EXPECT_GE(l.Out(0) + l.Out(1), y + 1 - 8) << name << " row " << y;
        }
        EXPECT_EQ(l.Out(0) + l.Out(1), 400) << name;
    }
}

// A region of one row passes unchanged to the band of its parity, in all four vertical members.
TEST(J2kStages, OneRowPassesToTheBandOfItsParity)
{
    // Three kernels, even (4) and odd (7) first rows, analysis and synthesis together cover the
    // four vertical members.
    for (const char *name : {"9x7", "9x7 conv", "5x3 int"})
        for (int first : {4, 7})
            for (bool synthesis : {false, true}) {
                const wavelet_kernel &k = Kernels().k[name];
                VerticalAlone v(k, region_rect{1, 3, first, 0}, synthesis);
                // First row 4 is even, so the single row is a low row (band 0); first row 7 is
                // odd, so it is a high row (band 2).
                const int band = first & 1 ? 2 : 0;
                if (!synthesis) {
                    const std::vector<int32_t> row = {5, -6, 7};
                    v.stage->push_int_line(row.data(), 3);
                    ASSERT_EQ(v.Out(band ? 1 : 0), 1) << name;
                    EXPECT_EQ(v.Out(band ? 0 : 1), 0) << name;
                    if (k.type == kKernelIntLifting) {
                        EXPECT_EQ(v.rows[std::pair(1, band)][0], Bits(row.data(), 3)) << name;
                    } else {
                        const std::vector<float> f = {5, -6, 7};
                        EXPECT_EQ(v.rows[std::pair(1, band)][0], Bits(f.data(), 3)) << name;
                    }
                } else {
                    // Supplies the one band row before the pull; the float path rounds half away
                    // from zero, so 2.5 becomes 3 and -2.5 becomes -3, while the integer path
                    // returns its row as it is.
                    const std::vector<float> f = {2.5f, -2.5f, 9};
                    const std::vector<int32_t> i = {2, -3, 9};
                    v.rows[{1, band}].push_back(k.type == kKernelIntLifting ? Bits(i.data(), 3)
                                                                            : Bits(f.data(), 3));
                    std::vector<int32_t> out(3);
                    v.stage->pull_int_line(out.data(), 3);
                    const std::vector<int32_t> rounded = {3, -3, 9};
                    EXPECT_EQ(out, k.type == kKernelIntLifting ? i : rounded) << name;
                }
            }
}

// A scale of exactly 1 is not applied vertically; 1.00002 is (horizontally both always are).
TEST(J2kStages, VerticalScalesNearOneAreLeftOut)
{
    // With 1.00002 the expected values are 4 and 2 times that scale, rounded to float, which
    // differ from 4 and 2.
    for (float scale : {1.0f, 1.00002f}) {
        wavelet_kernel k = Kernels().k["5x3"];
        k.low_scale = scale;
        k.high_scale = scale;
        // Two rows in one column: one low row and one high row, each recorded as one float.
        VerticalAlone v(k, region_rect{2, 1, 0, 0});
        const float a = 3.0f, b = 5.0f;
        v.stage->push_float_line(&a, 1);
        v.stage->push_float_line(&b, 1);
        // Plain lifting of (3, 5): high = 5 - 3 = 2 (mirrored low), low = 3 + 0.25 * (2 + 2) = 4.
        float low = 0, high = 0;
        std::memcpy(&low, v.rows[{1, 0}].at(0).data(), 4);
        std::memcpy(&high, v.rows[{1, 2}].at(0).data(), 4);
        EXPECT_EQ(low, 4.0f * scale) << scale;
        EXPECT_EQ(high, 2.0f * scale) << scale;
    }
}

// A region starting on an odd row, with odd-length filters, makes high row 0 from rows mirrored
// about that first row: the row above it is taken to be the row below it, so with the 5/3 kernel
// high row 0 = x(3) - floor((x(4) + x(4)) / 2).
TEST(J2kStages, AnOddFirstRowIsMirroredAboutItself)
{
    const wavelet_kernel &k = Kernels().k["5x3 int"];
    VerticalAlone v(k, region_rect{4, 1, 3, 0});
    // Four rows from row 3: high row 0 is made from x(3) with x(4) taken on both sides, which
    // gives 10 - (20 + 20) / 2 = -10.
    const int32_t x[4] = {10, 20, 31, 44}; // rows 3 (high), 4 (low), 5 (high), 6 (low)
    for (int32_t s : x)
        v.stage->push_int_line(&s, 1);
    int32_t high0 = 0;
    std::memcpy(&high0, v.rows[{1, 2}].at(0).data(), 4);
    EXPECT_EQ(high0, 10 - (20 + 20) / 2);
}

} // namespace wavelet_stages_test
