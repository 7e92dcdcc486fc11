// Damaged copies of a stream judged against the intact decode: a slice that loses its last bytes (the
// rest of the stream kept) and a stream cut at a byte. A run that says nothing must show exactly what
// the intact decode shows of the pictures it holds whole; a run that ends with a message may show only
// pictures of the intact decode, and exactly one message.
#pragma once

#include "h264/support/picture_model.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cutcheck {

// One unit of an Annex B stream: its start code (with a leading zero), its header byte, the byte after
// it (the next start code, or the end), its type and nal_ref_idc.
struct Unit
{
    size_t code = 0, header = 0, end = 0;
    int type = 0, ref_idc = 0;
};
std::vector<Unit> Units(const std::vector<uint8_t> &stream);

// One slice unit: where it lies, whether it is the last slice of its frame (of its field pair), whether
// its picture is a reference picture, and `data`, the first byte of its macroblock data, after the slice
// header.
struct SliceUnit
{
    size_t code = 0, header = 0, end = 0;
    bool ends_frame = false;
    bool reference = false;
    size_t data = 0;
};
// The slice units of an Annex B stream, their frames told apart by the decoder's slice-header reader.
std::vector<SliceUnit> SliceUnits(const std::vector<uint8_t> &stream);

// The stream with the last `bytes` bytes of slice unit `unit` dropped.
std::vector<uint8_t> SliceLessBytes(const std::vector<uint8_t> &stream, const SliceUnit &unit, size_t bytes);
// The stream without slice units `first` to `last`, their start codes included.
std::vector<uint8_t> SlicesDeleted(const std::vector<uint8_t> &stream, const SliceUnit &first,
                                   const SliceUnit &last);

struct Tally
{
    int runs = 0;
    int told = 0;           // the run ended with a message
    int silent_whole = 0;   // no message, and everything shown is as in the intact decode
    int silent_differ = 0;  // no message, and the pictures differ from the intact decode (the fault)
    int shown_damaged = 0;  // a message, but a picture shown differs from the intact decode
    int extra_messages = 0; // more than one message box
    int unwritten = 0;      // a message, but not every picture decoded whole was output
    int miscounted = 0;     // a message whose count of whole pictures is not the pictures output
    int misnamed = 0;       // a message that blames what the damage did not do (see the sweeps)
    std::map<std::string, int> messages; // what the runs said, digits as '#'
    std::vector<std::string> faults;     // the first few, for the log
    void Add(const Tally &t);
    std::string Line() const;
    // The messages, most frequent first, one a line.
    std::string Messages() const;
    int Faults() const
    {
        return silent_differ + shown_damaged + extra_messages + unwritten + miscounted + misnamed;
    }
};

// Judges a run of `damaged`: `whole_frames` frames of it are whole and a silent run must show exactly
// those; -1 when the damage leaves nothing to be silent about (a silent run is a fault unless it shows
// all the intact decode's pictures). A run that ends with a message must output, in display order,
// every picture it decoded, and a count of whole pictures in its message must be that number. Returns
// the run's message (empty for a silent run).
std::string Judge(const h264test::DecodeRunResult &intact, const std::vector<uint8_t> &damaged,
                  int whole_frames, const std::string &where, Tally &tally);

// A stream of the encoder: a textured pan of w x h and `frames` source frames, QP 24 (26 for B), with
// the dialog's defaults (no B pictures, no skip unless the lines say) and the settings lines given
// ("Key = value"); empty with a failure when it fails.
std::vector<uint8_t> EncoderStream(int w, int h, int frames, const std::vector<std::string> &settings);

// Every slice unit less its last 1 to 4 bytes.
Tally SweepSliceEnds(const std::vector<uint8_t> &stream);
// Every byte of the slice units' macroblock data in turn (their headers kept) changed by `mask` (0: one
// bit, the byte's position modulo 8 from the top), the unit also losing its last `drop` bytes: every
// unit, or those that end a frame when `last_of_frame`.
Tally SweepFlips(const std::vector<uint8_t> &stream, size_t drop, bool last_of_frame, uint8_t mask = 0xff);
// Cuts at byte positions from `first` on, every `step` bytes (1: every byte). A cut inside a slice or a
// parameter set must be told.
Tally SweepCuts(const std::vector<uint8_t> &stream, size_t first = 0, size_t step = 1);
// Every reference picture (frame or field pair) deleted, all its slice units: only the deletion of the
// last picture in decoding order leaves a stream that is whole (shorter); any other must be told.
Tally SweepDeletedReferences(const std::vector<uint8_t> &stream);
// Whether a message for lost bytes names something else: a missing field, or a value out of range that
// the zeros after the data made.
bool Misnamed(const std::string &message);

} // namespace cutcheck
