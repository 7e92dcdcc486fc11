// Bit allocation over the subbands. Every band has an operating-point curve (rate it adds to the whole
// image, distortion of the band); the allocation moves, one band at a time, the band whose next step
// buys the largest distortion decrease per bit. Steps may jump over points above the curve's lower
// convex hull, so only efficient quantisers are ever chosen.
#include "modules/sbc/subb.h"

#include "image/numeric.h"
#include "modules/sbc/sbc_quant.h"
#include "platform/errors.h"
#include "platform/messages.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

bool FloatLuma(const Subb *sb)
{
    return sb->seqType == IMG_SEQ_MONO && sb->rep == IMG_REP_FLOAT;
}

// The steepest segment from point a to any later point of the curve: slope 0 when none decreases.
void NextStep(const PerfQuant *c, int a, float *slope, int *next)
{
    *slope = 0;
    *next = a;
    for (int j = a + 1; j < c->n; ++j) {
        const float s = -(c->distortion[j] - c->distortion[a]) / (c->rate[j] - c->rate[a]);
        if (s > 0 && s > *slope) {
            *slope = s;
            *next = j;
        }
    }
}

// What a band loses while it has no quantiser. It then decodes as 0, or as its carried mean, whatever
// its method: a DPCM band predicts every sample from decoded zeros and sends nothing, so it loses its
// energy about 0 (its spread about the carried mean), not merely its prediction error.
struct BandWithoutQuantiser
{
    bool carry = false; // the band may carry its mean
    float sent = 0;     // the mean as carried
    float asZero = 0;   // mean square of the band
    float atMean = 0;   // variance about its mean: the carried mean's rounding is left out, as the
                        // quantised points leave it, or a constant band would buy levels to mend it
};

// Mean and variance of band i; false when the band is no window of float luminance samples.
bool BandStats(const Subb *sb, int i, float *mean, float *vari)
{
    if (!FloatLuma(sb) || !sb->plane[0] || !SubbBandInside(sb, i))
        return false;
    const SubbComponent &comp = sb->comp[0];
    const int rows = comp.bandRows[i], cols = comp.bandCols[i];
    if (rows < 1 || cols < 1)
        return false;
    SbcMean(mean, sb->plane[0], sb->rep, rows, cols, comp.first[i], sb->cols);
    SbcVari(vari, sb->plane[0], sb->rep, *mean, rows, cols, comp.first[i], sb->cols);
    return true;
}

// Whether a band of this mean and variance carries its mean (see SbcBandMean), and as what value.
bool CarriesMean(float mean, float vari, float *sent)
{
    const double steps =
        std::clamp(std::nearbyint(static_cast<double>(mean) / SBC_BAND_MEAN_STEP), -32768.0, 32767.0);
    if (steps == 0 || !(static_cast<double>(mean) * mean > vari))
        return false;
    *sent = static_cast<float>(steps * SBC_BAND_MEAN_STEP);
    return true;
}

BandWithoutQuantiser LossWithoutQuantiser(const Subb *sb, int i)
{
    BandWithoutQuantiser b;
    float mean, vari;
    if (!BandStats(sb, i, &mean, &vari))
        return b;
    b.carry = CarriesMean(mean, vari, &b.sent);
    b.asZero = static_cast<float>(vari + static_cast<double>(mean) * mean);
    if (b.carry)
        b.atMean = vari;
    return b;
}

// A curve no step lowers: a band with no variance and no mean to carry, whose float residue of a
// mean no bits can remove; its loss is no sign of a target set too high.
bool Flat(const PerfQuant *c)
{
    for (int j = 1; j < c->n; ++j)
        if (c->distortion[j] != c->distortion[0])
            return false;
    return true;
}

struct CurveSet
{
    std::vector<PerfQuant *> curves;
    explicit CurveSet(int n) : curves(n, nullptr) {}
    ~CurveSet()
    {
        for (PerfQuant *c : curves)
            FreePerfQuant(c);
    }
};

} // namespace

bool SbcBandMean(const Subb *sb, int i, float *sent, float *bandMean)
{
    *sent = 0;
    if (bandMean)
        *bandMean = 0;
    float mean, vari;
    if (!BandStats(sb, i, &mean, &vari) || !CarriesMean(mean, vari, sent))
        return false;
    if (bandMean)
        *bandMean = mean;
    return true;
}

void SbcGetCodMethPar(float *vari, float *coef, const Subb *sb, const int *methods, int model)
{
    if (!FloatLuma(sb))
        zn::ShowMessage("SbcGetCodMethPar: Only float-Y subbands supported. Check code");
    const SubbComponent &comp = sb->comp[0];
    for (int i = 0; i < 4 * comp.count; ++i)
        coef[i] = 0;
    float **cc = matrix(-2, 2, -2, 2);
    for (int i = 0; i < comp.count; ++i) {
        vari[i] = 0;
        if (!SubbBandInside(sb, i) || !sb->plane[0])
            continue;
        const int rows = comp.bandRows[i], cols = comp.bandCols[i];
        const long first = comp.first[i];
        switch (methods[i]) {
        case SBC_PCM: {
            float mean;
            SbcMean(&mean, sb->plane[0], sb->rep, rows, cols, first, sb->cols);
            SbcVari(&vari[i], sb->plane[0], sb->rep, mean, rows, cols, first, sb->cols);
            break;
        }
        case SBC_DPCM:
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    cc[dy][dx] = 0;
            SbcCorr2d(cc, 5, sb->plane[0], sb->rep, rows, cols, first, sb->cols);
            YuleWalker2d(&vari[i], &coef[4 * i], cc, 5, model);
            break;
        default:
            zn::ShowMessage("SbcGetCodMethPar: Unknown coding method for one of the subbands. Check code");
        }
    }
    FreeMatrix(cc, -2, 2, -2, 2);
}

void SbcGetPerfPar(PerfQuant **curves, const Subb *sb, const float *vari, int codeType,
                   const std::string &dir, const std::string &stem, const std::vector<std::string> &pdfNames)
{
    if (!FloatLuma(sb))
        zn::ShowMessage("SbcGetPerfPar: Only float-Y subbands supported. Check code");
    const SubbComponent &comp = sb->comp[0];
    const double pixels = static_cast<double>(sb->rows) * sb->cols;
    std::unique_ptr<PerfQuant, void (*)(PerfQuant *)> table(nullptr, FreePerfQuant);
    for (int i = 0; i < comp.count; ++i)
        curves[i] = nullptr;
    for (int i = 0; i < comp.count; ++i) {
        if (!(i > 0 && pdfNames[i] == pdfNames[i - 1]) || !table) {
            PerfQuant *t = nullptr;
            table.reset();
            ReadPerfQuant(&t, dir, stem, pdfNames[i], codeType);
            table.reset(t);
        }
        if (!table) {
            for (int k = 0; k < i; ++k) {
                FreePerfQuant(curves[k]);
                curves[k] = nullptr;
            }
            throw zn::RunAborted(zn::Format("SbcGetPerfPar: No performance table for the quantizers \"%s\"",
                                            pdfNames[i].c_str()));
        }
        // A band whose mean outweighs its spread gets one more point: point 0 decodes it as 0 and loses
        // the mean as well, point 1 carries the mean alone, and every later point carries it too. The
        // allocation buys the mean's bits when they remove error faster than any other step.
        const BandWithoutQuantiser none = LossWithoutQuantiser(sb, i);
        const int carry = none.carry ? 1 : 0;
        PerfQuant *c;
        AllocPerfQuant(&c, table->n + 1 + carry);
        curves[i] = c;
        c->type = table->type;
        c->n = table->n + 1 + carry;
        for (int j = 0; j <= carry; ++j) {
            c->levels[j] = 0;
            c->rate[j] = 0;
            c->distortion[j] = 1.0f;
        }
        for (int j = 0; j < table->n; ++j) {
            c->levels[j + 1 + carry] = table->levels[j];
            c->rate[j + 1 + carry] = table->rate[j];
            c->distortion[j + 1 + carry] = table->distortion[j];
        }
        const double fraction =
            pixels > 0 ? comp.bandRows[i] * static_cast<double>(comp.bandCols[i]) / pixels : 0;
        for (int j = 0; j < c->n; ++j) {
            c->rate[j] = static_cast<float>(c->rate[j] * fraction);
            c->distortion[j] *= vari[i];
        }
        // The quantisers' points scale with the variance the method leaves (a DPCM band's prediction
        // error); the points without one are what the decoder gives.
        c->distortion[0] = none.asZero;
        if (carry) {
            c->distortion[1] = none.atMean;
            for (int j = 1; j < c->n; ++j)
                c->rate[j] += static_cast<float>(pixels > 0 ? SBC_BAND_MEAN_BITS / pixels : 0);
        }
        // Sized to no variance, every level of a quantiser is 0: it decodes the band as none does.
        if (!(vari[i] > 0))
            for (int j = 1 + carry; j < c->n; ++j)
                c->distortion[j] = c->distortion[carry];
    }
}

int SbcBitAlloc(float *rate, float *distortion, int *alloc, int n, PerfQuant *const *curves, int targetKind,
                float target)
{
    float R = 0, D = 0;
    std::vector<float> slope(n);
    std::vector<int> next(n);
    for (int i = 0; i < n; ++i) {
        const PerfQuant *c = curves[i];
        if (alloc[i] > c->n - 1)
            alloc[i] = c->n - 1;
        if (alloc[i] < 0)
            alloc[i] = 0;
        R += c->rate[alloc[i]];
        D += c->distortion[alloc[i]];
        NextStep(c, alloc[i], &slope[i], &next[i]);
    }
    int steps = 0;
    for (;;) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (slope[i] > 0 && (best < 0 || slope[i] > slope[best]))
                best = i;
        if (best < 0) {
            // The running sum D keeps rounding residue of the steps: ask the bands themselves.
            bool exact = true;
            for (int i = 0; i < n; ++i)
                exact = exact && (!(curves[i]->distortion[alloc[i]] > 0) || Flat(curves[i]));
            if (!exact)
                zn::ShowMessage("SbcBitAlloc-Too high bitrate or too low distortion specified");
            *rate = R;
            *distortion = D;
            return steps;
        }
        const float prevR = R, prevD = D;
        const int prevIndex = alloc[best];
        const PerfQuant *c = curves[best];
        alloc[best] = next[best];
        R += c->rate[alloc[best]] - c->rate[prevIndex];
        D += c->distortion[alloc[best]] - c->distortion[prevIndex];
        NextStep(c, alloc[best], &slope[best], &next[best]);
        ++steps;
        const bool passed = targetKind == 1 ? R > target : D < target;
        if (!passed)
            continue;
        const bool keep = targetKind == 1 ? std::fabs(R - target) < std::fabs(target - prevR)
                                          : std::fabs(D - target) < std::fabs(target - prevD);
        if (!keep) {
            alloc[best] = prevIndex;
            R = prevR;
            D = prevD;
        }
        *rate = R;
        *distortion = D;
        return steps;
    }
}

void SbcSelQuant(float *rate, float *distortion, Quant **quants, float *vari, float *coef, const Subb *sb,
                 const int *methods, int model, int codeType, const std::string &dir, const std::string &stem,
                 const std::vector<std::string> &pdfNames, float target)
{
    const int n = sb->comp[0].count;
    CurveSet set(n);
    std::vector<int> alloc(n, 0);
    for (int i = 0; i < n; ++i)
        quants[i] = nullptr;
    SbcGetCodMethPar(vari, coef, sb, methods, model);
    SbcGetPerfPar(set.curves.data(), sb, vari, codeType, dir, stem, pdfNames);
    SbcBitAlloc(rate, distortion, alloc.data(), n, set.curves.data(), 1, target);
    for (int i = 0; i < n; ++i) {
        const int levels = set.curves[i]->levels[alloc[i]];
        Quant *q = nullptr;
        if (levels < 1) {
            ZeroQuant(&q);
        } else {
            ReadQuant(&q, dir, stem, pdfNames[i], levels);
            if (!q) {
                for (int k = 0; k < i; ++k) {
                    FreeQuant(quants[k]);
                    quants[k] = nullptr;
                }
                throw zn::RunAborted(zn::Format("SbcSelQuant: No %d-level quantizer \"%s\" for subband %d",
                                                levels, pdfNames[i].c_str(), i + 1));
            }
        }
        quants[i] = q;
        // The tables hold quantisers for unit variance.
        const float v = vari[i] > 0 ? vari[i] : 0.0f;
        const float sd = std::sqrt(v);
        q->distortion *= v;
        for (int k = 0; k < q->levels; ++k) {
            q->reconstruction[k] *= sd;
            q->thresholds[k] *= sd;
        }
        if (codeType == VLC_FLC) {
            MakeFlcVlc(q);
            q->rate = static_cast<float>(q->code->VlcCodeLen[0]);
        } else if (codeType == VLC_HUFFMAN) {
            q->code->type = VLC_TYPE_TABLE;
        } else {
            zn::ShowMessage("SbcSelQuant: Unknown vlc method. Check code");
        }
        float sent;
        if (SbcBandMean(sb, i, &sent) && alloc[i] >= 1) {
            q->offset = sent;
            const SubbComponent &comp = sb->comp[0];
            q->rate += static_cast<float>(SBC_BAND_MEAN_BITS) / (comp.bandRows[i] * comp.bandCols[i]);
        }
        // Without a quantiser the report expects what the allocation priced: the decoder's loss.
        if (levels < 1)
            q->distortion = set.curves[i]->distortion[alloc[i]];
    }
}
