// CYuvFileWriter: the video decoders' output as a raw planar 4:2:0 sequence. Frames are appended as
// they are decoded, to a temporary beside the file; when the writer is destroyed the sequence and its
// ".hdr" header take their names together, so a run stopped half-way still leaves a header that counts
// the frames on disk, and a write that fails leaves the old sequence and header as they were (in place
// too: the frames are written over the old ones only once both files are whole).
#pragma once

#include "platform/file_replace.h"

#include <cstdint>
#include <cstdio>
#include <string>

class CYuvFileWriter
{
public:
    explicit CYuvFileWriter(const std::string &path);
    // Closes the file and writes its header beside it.
    virtual ~CYuvFileWriter();
    CYuvFileWriter(const CYuvFileWriter &) = delete;
    CYuvFileWriter &operator=(const CYuvFileWriter &) = delete;

    bool IsOpen() const { return m_out.File() != nullptr; }
    // Why the file could not be made (an errno), when it is not open.
    int OpenError() const { return m_out.Error(); }
    // The NotSavedText lines of that failure, for the decoder's box: the errno alone cannot tell a file
    // another save is writing, say, from one that changed meanwhile.
    std::string OpenNotSavedText() const { return m_out.NotSavedText(); }
    // Appends one frame: Y nrow x ncol, then U and V (nrow / 2) x (ncol / 2), rows unpadded. Returns
    // the frame count, or 1 after a message when the size differs from the first frame's.
    int SaveYUVFrame(int nrow, int ncol, uint8_t *planes[3]);

    // Header path: the output path cut before the last dot of its file name, plus ".hdr".
    static std::string HeaderPathFor(const std::string &outputPath);

    // Set by the H.264 decoder after construction; names that module in the header.
    uint8_t m_bH264 = 0;

private:
    bool WriteHeader(const std::string &hdrPath, zn::FileReplacement *hdr) const;
    // framesRoom: what the frames need beside their old contents, read before they were abandoned.
    std::string HeaderNotSavedText(const zn::FileReplacement &hdr, off_t framesRoom = 0) const;

    int m_ncol = 0;
    int m_nrow = 0;
    int m_nFrames = 0;
    std::string m_path;
    // The sequence's temporary. A failed frame abandons it, so the failure is reported once and later
    // frames are dropped without another message.
    zn::FileReplacement m_out;
};
