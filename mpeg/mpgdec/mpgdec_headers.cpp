// Headers: sequence, group of pictures and picture headers, and the MPEG-2 extensions that follow
// them. A header value stays in force until a later header of the same kind replaces it; MPEG-1
// streams carry no extensions, so the values MPEG-2 takes from them are fixed at initialisation.
#include "mpeg/mpgdec/mpeg_decoder.h"

#include "platform/log.h"
#include "platform/messages.h"

namespace zn {

// Entry i is the natural (row-major) position of the i-th coefficient in scan order: the third
// coefficient sent, i = 2, lands at position 8, which is row 1, column 0.
const uint8_t kMpegZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Interlaced pictures have more vertical detail: the alternate scan reaches down the columns sooner.
const uint8_t kMpegAlternateScan[64] = {0,  8,  16, 24, 1, 9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                        41, 33, 26, 18, 3, 11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                        51, 59, 20, 28, 5, 13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                        53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// Coarser steps for the higher frequencies, where the eye forgives more.
const uint8_t kMpegDefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                             19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                             22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                             26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Indexed by a 5-bit quantiser code. The steps grow by 1 up to 8, then by 2, 4 and 8, so the codes
// give finer control at small scales.
const uint8_t kMpegNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                         24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// A new layer already holds the matrices that a sequence header without loaded matrices would set,
// so blocks can be dequantised before any header changes them.
MpegLayer::MpegLayer()
{
    for (int i = 0; i < 64; ++i) {
        intra_quantizer_matrix[i] = chroma_intra_quantizer_matrix[i] = kMpegDefaultIntraMatrix[i];
        non_intra_quantizer_matrix[i] = chroma_non_intra_quantizer_matrix[i] = 16;
    }
}

// Scans from start code to start code. Sequence and GOP headers are read and the scan goes on, a
// picture header (with the extensions after it) ends the scan with 1, the end code 0x1B7 ends it
// with 0, and any other code is passed over. gop_seen stays set until the owner clears it.
int CMpegDecoder::gethdr()
{
    current_layer = &base_layer;
    for (;;) {
        mpgdec_next_start_code();
        uint32_t code = mpgdec_getbits32();
        switch (code) {
        case 0x00000100:
            ReadPictureHeader();
            return 1;
        case 0x000001B3:
            ReadSequenceHeader();
            break;
        case 0x000001B7:
            return 0;
        case 0x000001B8:
            ReadGopHeader();
            gop_seen = 1;
            break;
        default:
            break;
        }
    }
}

// The 64 eight-bit values arrive in zig-zag order and are stored at their natural positions; for
// example, the third value read goes to index 8.
void CMpegDecoder::ReadMatrix(int *matrix)
{
    for (int i = 0; i < 64; ++i)
        matrix[kMpegZigZag[i]] = static_cast<int>(mpgdec_getbits(8));
}

void CMpegDecoder::ReadSequenceHeader()
{
    MpegLayer &ld = *current_layer;
    horizontal_size = static_cast<int>(mpgdec_getbits(12));
    vertical_size = static_cast<int>(mpgdec_getbits(12));
    aspect_ratio_information = static_cast<int>(mpgdec_getbits(4));
    frame_rate_code = static_cast<int>(mpgdec_getbits(4));
    bit_rate_value = static_cast<int>(mpgdec_getbits(18));
    // An 18-bit value with every bit set marks a variable-rate stream.
    vbr = bit_rate_value == 0x3FFFF ? 1 : 0;
    mpgdec_flushbits(1);
    vbv_buffer_size = static_cast<int>(mpgdec_getbits(10));
    constrained_parameters_flag = static_cast<int>(mpgdec_getbit());
    if (mpgdec_getbit())
        ReadMatrix(ld.intra_quantizer_matrix);
    else
        for (int i = 0; i < 64; ++i)
            ld.intra_quantizer_matrix[i] = kMpegDefaultIntraMatrix[i];
    if (mpgdec_getbit())
        ReadMatrix(ld.non_intra_quantizer_matrix);
    else
        for (int i = 0; i < 64; ++i)
            ld.non_intra_quantizer_matrix[i] = 16;
    // The chroma matrices always restart as copies of the luma ones here, and only a later quant
    // matrix extension can make them differ.
    for (int i = 0; i < 64; ++i) {
        ld.chroma_intra_quantizer_matrix[i] = ld.intra_quantizer_matrix[i];
        ld.chroma_non_intra_quantizer_matrix[i] = ld.non_intra_quantizer_matrix[i];
    }
    ReadExtensionAndUserData();
}

void CMpegDecoder::ReadGopHeader()
{
    // Passes over the 27 bits of the GOP header without keeping them; only gop_seen records that
    // the header was there.
    mpgdec_flushbits(1 + 5 + 6 + 1 + 6 + 6 + 1 + 1);
    ReadExtensionAndUserData();
}

void CMpegDecoder::ReadPictureHeader()
{
    MpegLayer &ld = *current_layer;
    // Cleared for each picture, so that only a spatial scalable extension following this header
    // sets it again.
    ld.pict_scal = 0;
    temporal_reference = static_cast<int>(mpgdec_getbits(10));
    picture_coding_type = static_cast<int>(mpgdec_getbits(3));
    mpgdec_flushbits(16); // vbv_delay
    // The 3-bit code is stored minus 1: code 3 gives an r_size of 2. For MPEG-1 the code sets both
    // components of f_code. In an MPEG-2 stream the picture coding extension that follows supplies
    // f_code instead.
    if (picture_coding_type == 2 || picture_coding_type == 3) {
        full_pel_forward_vector = static_cast<int>(mpgdec_getbit());
        int code = static_cast<int>(mpgdec_getbits(3));
        forward_r_size = code - 1;
        if (!ld.mpeg2)
            f_code[0][0] = f_code[0][1] = code - 1;
    }
    if (picture_coding_type == 3) {
        full_pel_backward_vector = static_cast<int>(mpgdec_getbit());
        int code = static_cast<int>(mpgdec_getbits(3));
        backward_r_size = code - 1;
        if (!ld.mpeg2)
            f_code[1][0] = f_code[1][1] = code - 1;
    }
    // Each 1 bit introduces one byte of extra information. The guard stops the loop after about a
    // million bytes, so a long run of set bits cannot hold the reader here.
    int guard = 0;
    while (mpgdec_getbit() && ++guard < 1 << 20)
        mpgdec_flushbits(8);
    ReadExtensionAndUserData();
}

// After each header, this routine reads every extension (0x1B5) and steps over user data starting
// codes (0x1B2). It stops at the first other start code and only shows that code, leaving it for
// gethdr. An extension's 4-bit id chooses its reader. Any bits a reader leaves, and the whole
// payload of an unknown id, are passed over by the next start-code search.
void CMpegDecoder::ReadExtensionAndUserData()
{
    for (;;) {
        mpgdec_next_start_code();
        uint32_t code = mpgdec_showbits(32);
        if (code == 0x000001B5) {
            mpgdec_flushbits(32);
            int id = static_cast<int>(mpgdec_getbits(4));
            switch (id) {
            case 1:
                ReadSequenceExtension();
                break;
            case 2:
                ReadSequenceDisplayExtension();
                break;
            case 3:
                ReadQuantMatrixExtension();
                break;
            case 5:
                ReadSequenceScalableExtension();
                break;
            case 7:
                ReadPictureDisplayExtension();
                break;
            case 8:
                ReadPictureCodingExtension();
                break;
            case 9:
                ReadPictureSpatialScalableExtension();
                break;
            case 10:
                MessageOnce("MpegDecoder - Temporal scalability not supported\n");
                break;
            default:
                LogF(LogLevel::Error, "reserved extension start code ID %d\n", id);
                break;
            }
        } else if (code == 0x000001B2) {
            mpgdec_flushbits(32);
        } else {
            return;
        }
    }
}

void CMpegDecoder::ReadSequenceExtension()
{
    MpegLayer &ld = *current_layer;
    // Once set, this flag stays set for the layer, and from then on picture headers no longer
    // write f_code.
    ld.mpeg2 = 1;
    ld.scalable_mode = 0;
    mpgdec_flushbits(8); // profile_and_level_indication
    progressive_sequence = static_cast<int>(mpgdec_getbit());
    chroma_format = static_cast<int>(mpgdec_getbits(2));
    int hext = static_cast<int>(mpgdec_getbits(2));
    int vext = static_cast<int>(mpgdec_getbits(2));
    mpgdec_flushbits(12 + 1 + 8); // bit_rate_extension, marker, vbv_buffer_size_extension
    low_delay = static_cast<int>(mpgdec_getbit());
    mpgdec_flushbits(2 + 5); // frame_rate_extension_n, _d
    // The 2 extension bits become bits 12 and 13 of the size: with hext 1, a width of 720 becomes
    // 4816.
    horizontal_size = (horizontal_size & 0xFFF) | (hext << 12);
    vertical_size = (vertical_size & 0xFFF) | (vext << 12);
}

void CMpegDecoder::ReadSequenceDisplayExtension()
{
    mpgdec_flushbits(3);
    // When the colour description is present, primaries and transfer (8 bits each) are skipped and
    // only the matrix coefficients are kept; otherwise the earlier value (initially 5) stays.
    if (mpgdec_getbit()) {
        mpgdec_flushbits(16);
        matrix_coefficients = static_cast<int>(mpgdec_getbits(8));
    }
    // The display width, a marker bit and the display height are passed over.
    mpgdec_flushbits(14 + 1 + 14);
}

void CMpegDecoder::ReadQuantMatrixExtension()
{
    MpegLayer &ld = *current_layer;
    // Loading a luma matrix also copies it to chroma, and the chroma flags are read afterwards, so
    // a stream loading only luma matrices uses them for chroma too.
    if (mpgdec_getbit()) {
        ReadMatrix(ld.intra_quantizer_matrix);
        for (int i = 0; i < 64; ++i)
            ld.chroma_intra_quantizer_matrix[i] = ld.intra_quantizer_matrix[i];
    }
    if (mpgdec_getbit()) {
        ReadMatrix(ld.non_intra_quantizer_matrix);
        for (int i = 0; i < 64; ++i)
            ld.chroma_non_intra_quantizer_matrix[i] = ld.non_intra_quantizer_matrix[i];
    }
    if (mpgdec_getbit())
        ReadMatrix(ld.chroma_intra_quantizer_matrix);
    if (mpgdec_getbit())
        ReadMatrix(ld.chroma_non_intra_quantizer_matrix);
}

void CMpegDecoder::ReadSequenceScalableExtension()
{
    MpegLayer &ld = *current_layer;
    // The 2-bit mode is stored plus 1, so 0 can mean no scalability.
    ld.scalable_mode = static_cast<int>(mpgdec_getbits(2)) + 1;
    mpgdec_flushbits(4); // layer_id
    // Extra fields are read only for spatial scalability; any remaining fields of the other modes
    // are skipped by the next start-code search.
    if (ld.scalable_mode == 2) {
        lower_layer_prediction_horizontal_size = static_cast<int>(mpgdec_getbits(14));
        mpgdec_flushbits(1);
        lower_layer_prediction_vertical_size = static_cast<int>(mpgdec_getbits(14));
        horizontal_subsampling_factor_m = static_cast<int>(mpgdec_getbits(5));
        horizontal_subsampling_factor_n = static_cast<int>(mpgdec_getbits(5));
        vertical_subsampling_factor_m = static_cast<int>(mpgdec_getbits(5));
        vertical_subsampling_factor_n = static_cast<int>(mpgdec_getbits(5));
    } else if (ld.scalable_mode == 4) {
        MessageOnce("MpegDecoder - Temporal scalability not implemented\n");
    }
}

void CMpegDecoder::ReadPictureDisplayExtension()
{
    // Counts frame centre offsets of 34 bits each: one for a progressive sequence or a field
    // picture, three for a frame picture with repeat_first_field set, and two otherwise.
    // picture_structure and repeat_first_field are the values last read, which come from the
    // preceding picture coding extension.
    int n = 2;
    if (progressive_sequence || picture_structure != 3)
        n = 1;
    else if (repeat_first_field)
        n = 3;
    for (int i = 0; i < n; ++i)
        mpgdec_flushbits(16 + 1 + 16 + 1);
}

void CMpegDecoder::ReadPictureCodingExtension()
{
    MpegLayer &ld = *current_layer;
    // Each 4-bit code is stored minus 1, as in the picture header.
    f_code[0][0] = static_cast<int>(mpgdec_getbits(4)) - 1;
    f_code[0][1] = static_cast<int>(mpgdec_getbits(4)) - 1;
    f_code[1][0] = static_cast<int>(mpgdec_getbits(4)) - 1;
    f_code[1][1] = static_cast<int>(mpgdec_getbits(4)) - 1;
    intra_dc_precision = static_cast<int>(mpgdec_getbits(2));
    picture_structure = static_cast<int>(mpgdec_getbits(2));
    top_field_first = static_cast<int>(mpgdec_getbit());
    frame_pred_frame_dct = static_cast<int>(mpgdec_getbit());
    concealment_motion_vectors = static_cast<int>(mpgdec_getbit());
    ld.q_scale_type = static_cast<int>(mpgdec_getbit());
    intra_vlc_format = static_cast<int>(mpgdec_getbit());
    ld.alternate_scan = static_cast<int>(mpgdec_getbit());
    repeat_first_field = static_cast<int>(mpgdec_getbit());
    mpgdec_flushbits(1); // chroma_420_type
    progressive_frame = static_cast<int>(mpgdec_getbit());
    // When composite display information is flagged, its 20 bits are skipped.
    if (mpgdec_getbit())
        mpgdec_flushbits(1 + 3 + 1 + 7 + 8);
}

void CMpegDecoder::ReadPictureSpatialScalableExtension()
{
    MpegLayer &ld = *current_layer;
    ld.pict_scal = 1;
    // The offsets are 15-bit two's-complement values: the lower layer may start left of or above
    // this one.
    auto offset = [this] {
        int v = static_cast<int>(mpgdec_getbits(15));
        // A 15-bit value of 0x7FFF gives -1 and 0x4000 gives -16384, while 0x3FFF stays 16383.
        return v > 0x3FFF ? v - 0x8000 : v;
    };
    mpgdec_flushbits(10 + 1); // lower_layer_temporal_reference, marker
    lower_layer_horizontal_offset = offset();
    mpgdec_flushbits(1);
    lower_layer_vertical_offset = offset();
    // A value of 0 means the macroblocks carry no weight codes.
    stwc_table_index = static_cast<int>(mpgdec_getbits(2));
    mpgdec_flushbits(1 + 1); // lower_layer_progressive_frame, lower_layer_deinterlaced_field_select
}

} // namespace zn
