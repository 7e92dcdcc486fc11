// Writing decoded pictures as a planar 4:2:0 raw sequence and its ".hdr" header. The header is the
// reader's own format: four comment lines, then rows, cols, progressive 1, chroma format 2 and the
// frame count. A write failure (a full disk) is reported once, and the files keep what they held.
#include "image/yuv_writer.h"

#include "platform/format.h"
#include "platform/messages.h"

#include <cerrno>

CYuvFileWriter::CYuvFileWriter(const std::string &path) : m_path(path)
{
    m_out.Begin(path, "~yuv"); // a failure leaves the writer closed, its reason in OpenError()
}

CYuvFileWriter::~CYuvFileWriter()
{
    // A failed frame was reported when it failed (and dropped the temporary); with no frame on disk
    // there is nothing to replace the old sequence with.
    if (!m_out.File() || m_nFrames == 0)
        return;
    // Shown once every file has settled: no temporary outlives a program ended while the box waits.
    std::string box;
    const std::string hdrPath = HeaderPathFor(m_path);
    zn::FileReplacement hdr;
    if (hdrPath == m_path) {
        // An output named "*.hdr" would be overwritten by its own header: the frames are kept.
        box = zn::Format("(CYuvFileWriter) The header would overwrite the YUV file %s.\r\nHeader not "
                         "written.",
                         m_path.c_str());
        if (!m_out.Commit())
            box = "(CYuvFileWriter) Writing the YUV file failed.\r\n" + m_out.NotSavedText();
    } else if (!WriteHeader(hdrPath, &hdr)) {
        // Both files are whole on the disk before either takes its name. The small header is made
        // first: a sequence written in place may move its staged frames off a full disk while it takes
        // its room, but once that room is taken the frames stay where they are until the end.
        const off_t framesRoom = m_out.RoomBesideTheOld();
        m_out.Abandon(); // a new sequence beside the old header would be read wrongly
        box = zn::Format("(CYuvFileWriter) Cannot write header file %s\r\n", hdrPath.c_str()) +
              HeaderNotSavedText(hdr, framesRoom);
    } else if (!m_out.Finish()) {
        // What the header took is told with what the frames took; a header that could not be taken
        // back is named with what it holds.
        hdr.Abandon();
        m_out.AddRoomKept(hdr);
        box = "(CYuvFileWriter) Writing the YUV file failed.\r\n" + m_out.NotSavedTextWith(hdr);
    } else if (!hdr.Commit()) {
        // The header goes first, so that a header that cannot take its place leaves the old pair.
        m_out.Abandon();
        box = zn::Format("(CYuvFileWriter) Cannot write header file %s\r\n", hdrPath.c_str()) +
              HeaderNotSavedText(hdr);
    } else if (!m_out.Commit()) {
        // The header has taken its place: the pair no longer agrees, and the box says so.
        box = "(CYuvFileWriter) Writing the YUV file failed.\r\n" + m_out.NotSavedText() + "\r\n" + hdrPath +
              " was saved: it describes the new frames.";
    }
    if (!box.empty())
        zn::ShowMessage(box);
}

// The pair refused over its header: told for the sequence, for the header's reason, with the room
// either file left taken and the temporaries either left. A file of the two that no longer holds what
// it held is named with what it holds.
std::string CYuvFileWriter::HeaderNotSavedText(const zn::FileReplacement &hdr, off_t framesRoom) const
{
    if (m_out.Changed())
        return hdr.NotSavedTextWith(m_out);
    // The header's whole outcome gives the reason (another save writing it, a refused clone, ...); what
    // the disk holds of the sequence is the sequence's own.
    const zn::replace::Outcome &header = hdr.Outcome();
    zn::replace::Outcome out = header;
    out.left = zn::FileLeft::AsItWas;
    out.replaced = out.gone = out.removed = out.changed = false; // the header's, not the sequence's
    out.movedTo.clear();
    out.more = 0;
    out.unsynced.clear();
    out.roomKept = m_out.RoomKept();
    out.strays = m_out.Strays();
    out.timeChanged = m_out.Outcome().timeChanged;
    // A header that failed while written over in place, whose time could not be set back, or whose name
    // another file took meanwhile, is named with what it holds: the sequence was never touched.
    if (hdr.Changed() || header.timeChanged || header.replaced || header.gone || header.changed)
        return hdr.NotSavedText() + "\r\n" + zn::KeepsWhatItHeldText(m_path, out);
    // The header's need is not the pair's: the frames need their own room beside it.
    if (out.needed > 0)
        out.needed += framesRoom;
    out.roomKept += header.roomKept;
    out.strays.insert(out.strays.begin(), header.strays.begin(), header.strays.end());
    return zn::NotSavedText(m_path, out);
}

std::string CYuvFileWriter::HeaderPathFor(const std::string &outputPath)
{
    const size_t slash = outputPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = outputPath.rfind('.');
    const size_t cut = (dot == std::string::npos || dot < nameStart) ? outputPath.size() : dot;
    return outputPath.substr(0, cut) + ".hdr";
}

int CYuvFileWriter::SaveYUVFrame(int nrow, int ncol, uint8_t *planes[3])
{
    std::FILE *f = m_out.File();
    if (!f)
        return m_nFrames;
    if (nrow <= 0 || ncol <= 0 || !planes || !planes[0] || !planes[1] || !planes[2]) {
        zn::ShowMessage("(SaveYUVFrame) No picture to save (empty frame)\r\nFrame not saved");
        return 1;
    }
    if (m_nrow || m_ncol) {
        if (nrow != m_nrow) {
            zn::ShowMessage("(SaveYUVFrame) Frame dimensions (nrow) have been changed!\r\nFrame not saved");
            return 1;
        }
        if (ncol != m_ncol) {
            zn::ShowMessage("(SaveYUVFrame) Frame dimensions (ncol) have been changed!\r\nFrame not saved");
            return 1;
        }
    } else {
        m_nrow = nrow;
        m_ncol = ncol;
    }
    const size_t luma = static_cast<size_t>(nrow) * ncol;
    const size_t chroma = static_cast<size_t>(nrow / 2) * (ncol / 2);
    errno = 0;
    if (std::fwrite(planes[0], 1, luma, f) != luma || std::fwrite(planes[1], 1, chroma, f) != chroma ||
        std::fwrite(planes[2], 1, chroma, f) != chroma || std::fflush(f) != 0) {
        m_out.Fail(errno);
        m_out.Abandon(); // gone before the box is read
        zn::ShowMessage(
            zn::Format("(SaveYUVFrame) Cannot write frame %d.\r\nNo further frames are saved.\r\n",
                       m_nFrames + 1) +
            m_out.NotSavedText());
        return m_nFrames;
    }
    return ++m_nFrames;
}

// Writes the header to its temporary (hdr), left for the caller to rename; false when it cannot.
bool CYuvFileWriter::WriteHeader(const std::string &hdrPath, zn::FileReplacement *hdr) const
{
    if (!hdr->Begin(hdrPath, "~hdr"))
        return false;
    std::FILE *f = hdr->File();
    errno = 0;
    const bool ok =
        std::fprintf(f, "/* Header generated by Zantho %s Decoder Module\n", m_bH264 ? "H.264" : "Mpeg") >
            0 &&
        std::fprintf(f, "/* Planar 4:2:0: Y rows x cols, then U and V of (rows/2) x (cols/2)\n") > 0 &&
        std::fprintf(f, "/* Belongs to Raw YUV data file: %s\n/*\n", m_path.c_str()) > 0 &&
        std::fprintf(f, "%1d                       \n", m_nrow) > 0 &&
        std::fprintf(f, "%1d                       \n", m_ncol) > 0 && std::fprintf(f, "1\n2\n") > 0 &&
        std::fprintf(f, "%1d                       \n", m_nFrames) > 0;
    if (!ok)
        hdr->Fail(errno);
    return hdr->Finish();
}
