// Creation of the decoder object: the slice record with its three data partitions, the picture
// state's starting values with its square table, and an empty picture-order ring.
#include "h264dec/decoder_state.h"

#include "h264dec/slice_header.h"
#include "platform/format.h"

#include <algorithm>
#include <new>

// Member initialisation runs in declaration order: input is built before dec_create_slice reads
// its FileFormat for an error text, and slice_record is declared before slice, so the reference
// binds to a record that already exists.
H264DecoderState::H264DecoderState() : slice_record(dec_create_slice(*this)), slice(*slice_record)
{
    img.current_slice = &slice;
    img.number = 0;
    img.type = kPictureI;
    img.ref_poc = img.ref_poc_prev = 0;
    // Read from input as it stands when the object is built.
    img.ref_buffer_cycle = input.ref_frames + 1;
    dec_init_square_table(img);
    dec_reset_poc_history(*this);
}

void SliceRelease::operator()(DecoderSlice *slice) const
{
    dec_release_slice(slice);
}

SlicePtr dec_create_slice(H264DecoderState &dec)
{
    SlicePtr slice;
    try {
        slice.reset(new DecoderSlice);
    } catch (const std::bad_alloc &) {
        h264_fatal_error(
            zn::Format("Memory allocation for Slice datastruct in NAL-mode %d failed", dec.input.FileFormat),
            100);
    }
    // The two CABAC context sets belong to the slice record and are reset in dec_release_slice
    // before the record is deleted.
    slice->motion_contexts.reset(dec_create_contexts_MotionInfo());
    slice->texture_contexts.reset(dec_create_contexts_TextureInfo());
    slice->max_part_nr = 3;
    // The three partitions start with zero-byte buffers.
    slice->partitions = AllocPartition(dec, slice->max_part_nr, 0);
    return slice;
}

void dec_release_slice(DecoderSlice *slice)
{
    // A null record is accepted, so the deleter can run on a pointer that was never filled.
    if (!slice)
        return;
    dec_release_partitions(slice->partitions, slice->max_part_nr);
    slice->motion_contexts.reset();
    slice->texture_contexts.reset();
    delete slice;
}

std::vector<DataPartition> AllocPartition(H264DecoderState &dec, int n, int bytes)
{
    // Sizes beyond what one decoder array may take are refused before they are tried, as for the
    // picture arrays.
    const char *const partitionFailed = "AllocPartition: Memory allocation for Data Partition failed";
    const char *const bufferFailed = "AllocPartition: Memory allocation for streamBuffer failed";
    // The product is taken in 64 bits so a large n cannot overflow int before the comparison; a
    // negative n is refused the same way.
    if (n < 0 ||
        static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(DataPartition)) > kMaxDecoderArrayBytes)
        h264_fatal_error(partitionFailed, 100);
    std::vector<DataPartition> parts;
    try {
        // resize can still throw within the limit, so that failure gets the same message.
        parts.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        h264_fatal_error(partitionFailed, 100);
    }
    for (DataPartition &dp : parts) {
        try {
            dp.bitstream = std::make_unique<Bitstream>();
        } catch (const std::bad_alloc &) {
            h264_fatal_error("AllocPartition: Memory allocation for Bitstream failed", 100);
        }
        // Every partition's bitstream counts into the run's one set of counters.
        dp.bitstream->counters = &dec.counters;
        if (bytes > kMaxDecoderArrayBytes)
            h264_fatal_error(bufferFailed, 100);
        try {
            dp.bitstream->AllocBuffer(bytes);
        } catch (const std::bad_alloc &) {
            h264_fatal_error(bufferFailed, 100);
        }
    }
    return parts;
}

void dec_release_partitions(std::vector<DataPartition> &partitions, int n)
{
    // Only as many entries as exist are released: n = 5 with 3 partitions releases 3, and n = -1
    // releases none.
    const size_t count = std::min(partitions.size(), static_cast<size_t>(std::max(n, 0)));
    for (size_t i = 0; i < count; ++i)
        partitions[i].bitstream.reset();
    // Swapping with an empty vector frees the storage itself, entries beyond n included, and
    // leaves the array empty.
    std::vector<DataPartition>().swap(partitions);
}

void dec_init_square_table(DecoderImage &img)
{
    // The table covers every difference of two byte samples; the largest entry, 255 * 255 = 65025,
    // fits in int.
    for (int i = 0; i < 256; ++i)
        img.quad[i] = i * i;
}

int h264dec_picture_index(const H264DecoderState &dec)
{
    // The count of pictures already decoded, so the picture in progress takes the next number.
    return dec.picture_counters.decoded;
}

std::string h264dec_picture_name(const H264DecoderState &dec)
{
    const DecoderImage &img = dec.img;
    const int n = h264dec_picture_index(dec);
    // With 4 pictures decoded, a bottom field is named "picture 4, bottom field"; any structure
    // other than frame or top field is named bottom.
    if (img.structure == kFrame)
        return zn::Format("picture %d", n);
    return zn::Format("picture %d, %s field", n, img.structure == kTopField ? "top" : "bottom");
}
