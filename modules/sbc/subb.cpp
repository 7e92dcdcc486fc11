// The subband decomposition record: planes plus, per component, the band list and split history.
#include "modules/sbc/subb.h"

#include "platform/large_memory.h"
#include "platform/messages.h"

#include <cstdlib>

// The band list is filled before any argument check, so every record, even one whose planes are
// refused or fail, has one band per component covering its size; a 0-by-0 record gets no planes at
// all.
void AllocSubb(Subb **out, int rows, int cols, int rep, int seqType)
{
    Subb *sb = new Subb;
    *out = sb;
    sb->rows = rows;
    sb->cols = cols;
    sb->rep = rep;
    sb->seqType = seqType;
    const int ncomp = seqType == IMG_SEQ_MONO ? 1 : 3;
    sb->comp.resize(ncomp);
    for (int k = 0; k < ncomp; ++k) {
        SubbComponent &c = sb->comp[k];
        c.count = 1;
        c.bandRows[0] = rows;
        // YUV chroma components are half as wide: for 512 columns, components 1 and 2 get bands of
        // 256.
        c.bandCols[0] = (seqType == IMG_SEQ_YUV && k > 0) ? cols / 2 : cols;
        c.first[0] = 0;
    }
    if (rows <= 0 || cols <= 0)
        return;
    if (rep != IMG_REP_BYTE && rep != IMG_REP_INT && rep != IMG_REP_FLOAT) {
        zn::ShowMessage("AllocSubb, Invalid representation type");
        return;
    }
    if (seqType < IMG_SEQ_MONO || seqType > IMG_SEQ_RGB) {
        zn::ShowMessage("AllocSubb, Invalid sequence type");
        return;
    }
    const size_t n = static_cast<size_t>(rows) * cols;
    // Bytes per sample: 1 for byte samples, 4 for int and float.
    const size_t es = rep == IMG_REP_BYTE ? 1 : 4;
    sb->plane[0] = zn::TryAllocateLargeBlock(n * es, true);
    if (seqType != IMG_SEQ_MONO) {
        // Each YUV chroma plane holds half the luminance samples (512 by 512 gives 131072 each);
        // RGB planes are full size.
        const size_t nc = seqType == IMG_SEQ_YUV ? n / 2 : n;
        sb->plane[1] = zn::TryAllocateLargeBlock(nc * es, true);
        sb->plane[2] = zn::TryAllocateLargeBlock(nc * es, true);
    }
    const int nplanes = seqType == IMG_SEQ_MONO ? 1 : 3;
    // A failed allocation leaves that plane null and only shows the message; the record is still
    // returned through *out.
    for (int k = 0; k < nplanes; ++k)
        if (!sb->plane[k])
            zn::ShowMessage("AllocSubb-Sorry not enough memory");
}

void FreeSubb(Subb *sb)
{
    if (!sb)
        return;
    if (sb->seqType == IMG_SEQ_MONO) {
        zn::FreeLargeBlock(sb->plane[0]);
    } else if (sb->seqType == IMG_SEQ_YUV || sb->seqType == IMG_SEQ_RGB) {
        for (void *p : sb->plane)
            zn::FreeLargeBlock(p);
    } else {
        zn::ShowMessage("FreeSubb-Invalid subband type");
    }
    delete sb;
}

Subb *SubbTakingPlane(Img *src)
{
    Subb *sb;
    // Allocated empty so that no plane is made, only to be replaced by src's.
    AllocSubb(&sb, 0, 0, IMG_REP_FLOAT, IMG_SEQ_MONO);
    sb->rows = src->rows;
    sb->cols = src->cols;
    sb->plane[0] = src->plane[0];
    src->plane[0] = nullptr;
    SubbComponent &c = sb->comp[0];
    // AllocSubb sized the band to 0 by 0; it must cover the adopted plane.
    c.bandRows[0] = sb->rows;
    c.bandCols[0] = sb->cols;
    return sb;
}

Img *ImgTakingPlane(Subb *sb)
{
    Img *img;
    // Same pattern as SubbTakingPlane: an empty image that then takes the record's plane.
    AllocImg(&img, 0, 0, IMG_REP_FLOAT, IMG_SEQ_MONO);
    img->rows = sb->rows;
    img->cols = sb->cols;
    img->plane[0] = sb->plane[0];
    sb->plane[0] = nullptr;
    return img;
}
