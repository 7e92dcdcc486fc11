// The encoder dialog: its pages' messages and the limits one page sets for another, the Apply that
// writes the settings file and runs the encoder, and the result text and source frames the run's
// reports produce.
#include "h264enc/ui/h264enc_dlg.h"

#include "h264enc/ui/h264enc_pages.h"
#include "image/cdib.h"
#include "image/yuv_frame.h"
#include "modules/common/module_apply.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "platform/qt/gui_platform.h"
#include "shell/dib_doc.h"
#include "shell/doc_app.h"
#include "shell/doc_commands.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// Holds the runner that Apply uses. When it is empty, Apply calls h264enc::H264Encoder directly.
H264EncoderRun &RunHook()
{
    static H264EncoderRun run;
    return run;
}

// The copy of a sequence that is not plain 4:2:0, which the encoder reads instead.
const char *const kConvertedInputName = "H264EncoderInput.yuv";

} // namespace

// Installs a runner and returns the previous one, so the caller can put it back.
H264EncoderRun SetH264EncoderRun(H264EncoderRun run)
{
    return std::exchange(RunHook(), std::move(run));
}

CH264encDlg::CH264encDlg()
    : CModuleDialog(IDD, {.caption = QStringLiteral("H.264 Encoder: "),
                          .groupId = IDC_GROUP,
                          .groupText = QStringLiteral("Set H.264 Encoder Parameters"),
                          .tabId = IDC_TAB,
                          .applyId = IDC_APPLY,
                          .resultId = IDC_RESULTS})
{}

// The sequence reader goes with the dialog.
CH264encDlg::~CH264encDlg() = default;

void CH264encDlg::CreatePages()
{
    // Made in template order, shown in tab order. The SP frames page is never made: its values keep
    // their starting ones.
    m_pFilePage = new CH264encFileDlg(
        [this] {
            // The lambda is evaluated when the page asks, so it reflects the document at that
            // moment. It gives an empty title when there is no document or image.
            return m_pStartDibDoc && m_pStartDibDoc->m_pDib
                       ? QString::fromStdString(m_pStartDibDoc->m_pDib->m_title)
                       : QString();
        },
        TabCtrl());
    m_pSearchModesPage = new CH264encSearchModesDlg(TabCtrl());
    m_pSearchPage = new CH264encSearchDlg(TabCtrl());
    // The pages read these counts through lambdas at call time, so the changes made by the File
    // and InterFrame handlers reach them without copying.
    m_pBFramesPage = new CH264encBFramesDlg([this] { return m_nFrameSkipMirror; }, TabCtrl());
    m_pEntropyPage = new CH264encEntropyDlg(TabCtrl());
    m_pIntraPage = new CH264encIntraDlg([this] { return m_nPicturesToCode; }, TabCtrl());
    m_pIntraContPage = new CH264encIntraContDlg(TabCtrl());
    m_pInterPage = new CH264encInterDlg([this] { return m_values.sequence_frames; },
                                        [this] { return m_nMacroblocks; }, TabCtrl());
    // The order of the AddPage calls is the tab order.
    AddPage(m_pFilePage, QStringLiteral("File"));
    AddPage(m_pIntraPage, QStringLiteral("IntraFrame"));
    AddPage(m_pIntraContPage, QStringLiteral("IntraFrame cont"));
    AddPage(m_pInterPage, QStringLiteral("InterFrame"));
    AddPage(m_pSearchPage, QStringLiteral("Inter Search"));
    AddPage(m_pSearchModesPage, QStringLiteral("Inter Search Modes"));
    AddPage(m_pBFramesPage, QStringLiteral("B-Frames"));
    AddPage(m_pEntropyPage, QStringLiteral("Entropy Coding"));
}

bool CH264encDlg::OnInitDialog()
{
    // Each opening starts from default settings and no reader, so nothing carries over from an
    // earlier session.
    m_values = h264enc::SettingsDialogValues{};
    m_nBitStreamOrder = 1;
    m_nMacroblocks = 0;
    m_nFrameSkipMirror = 1;
    m_nPicturesToCode = 0;
    m_pYuvReader.reset();
    if (!CModuleDialog::OnInitDialog())
        return false;
    // Only the File page can be used until the output file is named.
    ApplyButton()->setEnabled(false);
    for (int tab = kIntraTab; tab <= kEntropyTab; ++tab)
        TabCtrl()->EnableTab(tab, false);
    // Eight tabs are wider than the column: a tab bar no wider than its control shows its scroll
    // arrows, so every tab stays reachable.
    TabCtrl()->TabBar()->resize(TabCtrl()->width() - 4, TabCtrl()->TabBar()->height());
    // Apply works only through this connection; the button stays disabled until a file is chosen.
    connect(ApplyButton(), &QPushButton::clicked, this, &CH264encDlg::OnH264encApply);
    return true;
}

void CH264encDlg::OnPageMessage(int message)
{
    // Messages that no page sends fall to the default and are ignored.
    switch (message) {
    case WM_H264ENC_FILE_CHOSEN:
        OnH264encFileChosen();
        break;
    case WM_H264ENC_SEARCH_MODES:
        OnH264encSearchModes();
        break;
    case WM_H264ENC_SEARCH_RANGE:
        OnH264encSearchRange();
        break;
    case WM_H264ENC_BFRAMES:
        OnH264encBFrames();
        break;
    case WM_H264ENC_SPFRAMES:
        OnH264encSPFrames();
        break;
    case WM_H264ENC_ENTROPY:
        OnH264encEntropy();
        break;
    case WM_H264ENC_INTRA:
        OnH264encIntra();
        break;
    case WM_H264ENC_INTRA_CONT:
        OnH264encIntraCont();
        break;
    case WM_H264ENC_INTER_FRAME:
        OnH264encInterFrame();
        break;
    default:
        break;
    }
}

void CH264encDlg::OnH264encSearchModes()
{
    h264enc::SettingsDialogValues &v = m_values;
    const CH264encSearchModesDlg *p = m_pSearchModesPage;
    v.InterSearch16x16 = p->m_b16x16;
    v.InterSearch16x8 = p->m_b16x8;
    v.InterSearch8x16 = p->m_b8x16;
    v.InterSearch8x8 = p->m_b8x8;
    v.InterSearch8x4 = p->m_b8x4;
    v.InterSearch4x8 = p->m_b4x8;
    v.InterSearch4x4 = p->m_b4x4;
}

void CH264encDlg::OnH264encSearchRange()
{
    m_values.SearchRange = m_pSearchPage->m_nSearchRange;
}

void CH264encDlg::OnH264encBFrames()
{
    m_values.DirectModeType = m_pBFramesPage->m_bDirectSpatial;
    m_values.QPBPicture = m_pBFramesPage->m_nQP;
    m_values.NumberBFrames = m_pBFramesPage->m_nBFrames;
}

void CH264encDlg::OnH264encSPFrames()
{
    // The SP-frames page is never made, so this message never comes.
    if (!m_pSPFramesPage)
        return;
    m_values.QPSPPicture = m_pSPFramesPage->m_nQPError;
    m_values.QPSP2Picture = m_pSPFramesPage->m_nQPBlock;
    m_values.SPPicturePeriodicity = m_pSPFramesPage->m_nPeriod;
}

void CH264encDlg::OnH264encEntropy()
{
    // An unticked box gives SymbolMode 0, under which the quantisers clip levels for the
    // variable-length codes.
    m_values.SymbolMode = m_pEntropyPage->m_bCabac;
}

void CH264encDlg::OnH264encIntra()
{
    m_values.QPRemainingFrame = m_pIntraPage->m_nQPRemain;
    m_values.QPFirstFrame = m_pIntraPage->m_nQPFirst;
    m_values.IntraPeriod = m_pIntraPage->m_nPeriod;
}

void CH264encDlg::OnH264encIntraCont()
{
    m_values.UseHadamard = m_pIntraContPage->m_bHadamard;
    m_values.UseConstrainedIntraPred = m_pIntraContPage->m_bConstrainedIntra;
}

void CH264encDlg::OnH264encFileChosen()
{
    CDibDoc *doc = m_pStartDibDoc;
    if (!doc || !doc->m_pDib)
        return;
    const std::string sequence = doc->m_pDib->m_path;
    // Only the first message reads the header. Later ones reuse the reader and the values it gave.
    if (!m_pYuvReader) {
        auto reader = std::make_unique<CYuvFrame>();
        // The reader writes its pictures into the document's own image bits.
        reader->m_pData = doc->m_pDib->GetBits();
        // The reader has said what went wrong; the pages stay closed.
        if (reader->ReadHeader(sequence) != 0 || !reader->AllocateYuvFrame())
            return;
        m_pYuvReader = std::move(reader);
    }
    m_values.input_file = sequence;
    m_values.height = m_pYuvReader->Rows();
    m_values.width = m_pYuvReader->Cols();
    m_values.sequence_frames = m_pYuvReader->Frames();
    // The count is taken from the unsigned product. For example, 176x144 gives 25344 / 256 = 99
    // macroblocks.
    m_nMacroblocks = static_cast<int>(static_cast<unsigned>(m_values.height * m_values.width) / 256u);
    // The picture count depends on FrameSkip, so the InterFrame handler recomputes it whenever the
    // skip changes.
    m_nPicturesToCode = h264enc::FramesToBeEncodedOf(m_values.sequence_frames, m_values.FrameSkip);
    m_sUserDir = DocUserDir();
    m_values.output_file = m_pFilePage->m_sPath.toStdString();
    // Naming the output opens the remaining tabs and the Apply button.
    ApplyButton()->setEnabled(true);
    for (int tab = kIntraTab; tab <= kEntropyTab; ++tab)
        TabCtrl()->EnableTab(tab, true);
}

void CH264encDlg::OnH264encInterFrame()
{
    h264enc::SettingsDialogValues &v = m_values;
    v.RandomIntraMBRefresh = m_pInterPage->m_nIntraMBs;
    v.FrameSkip = m_pInterPage->m_nSkip;
    // The B-frames page reads this mirror through its lambda.
    m_nFrameSkipMirror = v.FrameSkip;
    // B pictures sit between coded pictures, in the frames skipped there.
    if (v.NumberBFrames > v.FrameSkip) {
        v.NumberBFrames = v.FrameSkip;
        m_pBFramesPage->SetBFrames(v.NumberBFrames);
        zn::ShowMessage("Number of B Frames Changed - Cannot exceed number of skipped frames !");
    }
    m_nPicturesToCode = h264enc::FramesToBeEncodedOf(v.sequence_frames, v.FrameSkip);
    // lastPicture is -1 when no picture is coded, and then neither limit below applies. With 10
    // pictures to code, an IntraPeriod of 12 becomes 9.
    const int lastPicture = m_nPicturesToCode - 1;
    if (lastPicture >= 0 && v.SPPicturePeriodicity > lastPicture) {
        // Only the value changes here, since the SP-frames page is never made.
        v.SPPicturePeriodicity = lastPicture;
        zn::ShowMessage("SP-Picture Periodicity Changed");
    }
    if (lastPicture >= 0 && v.IntraPeriod > lastPicture) {
        v.IntraPeriod = lastPicture;
        m_pIntraPage->SetPeriod(v.IntraPeriod);
        zn::ShowMessage("Period of I-Frames Changed");
    }
    v.NumberReferenceFrames = m_pInterPage->m_nReferences;
}

void CH264encDlg::OnH264encApply()
{
    CDibDoc *doc = m_pStartDibDoc;
    // One run at a time: a click between the pictures of a run is not a second run.
    if (!doc || !doc->m_pDib || !m_pYuvReader || m_bRunning)
        return;
    m_bRunning = true;
    zn::WaitCursor wait;
    doc->OnApplyH264Decoding(0, 0, QString());
    m_sResultText.clear();
    // Each run restarts the bit-stream order at 1 and turns the showing of source frames back on.
    m_nBitStreamOrder = 1;
    m_bShowFrames = true;
    m_sResultText = zn::Q(
        zn::Format("Number of Frames\t\t: %d\r\nI/P frames to be Encoded\t: %d", m_values.sequence_frames,
                   h264enc::FramesToBeEncodedOf(m_values.sequence_frames, m_values.FrameSkip)));
    std::string h264_settings_path;
    // PrepareRun can append its failure text, so the results are shown after it whether or not it
    // succeeds.
    const bool ready = PrepareRun(&h264_settings_path);
    SetResultText(m_sResultText);
    if (ready) {
        const H264EncoderRun &hook = RunHook();
        zn::RunModuleApply([&] {
            // This dialog receives the run's reports: it is the document's encoder dialog.
            CH264encDlg *cur_h264enc_dlg = this;
            if (hook)
                hook(h264_settings_path, cur_h264enc_dlg);
            else
                h264enc::H264Encoder(h264_settings_path, cur_h264enc_dlg);
        });
        // During the run the reports append to m_sResultText. Setting the whole text again makes
        // the box match it.
        SetResultText(m_sResultText);
    }
    // Cleared on every path past the guard, so the next click can start a run.
    m_bRunning = false;
}

bool CH264encDlg::PrepareRun(std::string *settingsPath)
{
    // The run works on a copy, so a converted input path never replaces the chosen file in
    // m_values, and each run converts again.
    h264enc::SettingsDialogValues v = m_values;
    // For example, 176x144 passes, while a width of 180 is refused.
    if (v.width % 16 != 0 || v.height % 16 != 0) {
        zn::ShowMessage(
            zn::Format("Unsupported image format x=%d,y=%d, must be a multiple of 16", v.width, v.height),
            zn::MsgButtons::Ok, zn::MsgIcon::Warning);
        return false;
    }
    // Every path must pass the fit check before anything is written.
    for (const std::string &path : {v.output_file, m_sUserDir.toStdString()})
        if (!H264encPathFitsSettings(zn::Q(path)))
            return false;
    if (!InputFor420(&v.input_file) || !H264encPathFitsSettings(zn::Q(v.input_file)))
        return false;
    const std::string userDir = m_sUserDir.toStdString();
    *settingsPath = h264enc::SettingsFilePath(userDir);
    const std::string notSaved =
        zn::ReplaceFileWithText(*settingsPath, h264enc::SettingsFileText(v, userDir), false);
    if (!notSaved.empty()) {
        // Without the file the run would read whatever settings an earlier run left. The results say
        // it as always; the box says why.
        m_sResultText += QStringLiteral("\r\nError creating H.263 configuration file\r\n") +
                         zn::Q(*settingsPath) + QStringLiteral("\r\n Failing ...\r\n");
        zn::ShowMessage("Error creating H.263 configuration file\r\n" + notSaved, zn::MsgButtons::Ok,
                        zn::MsgIcon::Error);
        return false;
    }
    return true;
}

bool CH264encDlg::InputFor420(std::string *path)
{
    CYuvFrame &reader = *m_pYuvReader;
    // Plain 4:2:0 with no extra data is read as it is, and the path stays unchanged.
    if (reader.ChromaFormat() == YUV_CHROMA_420 && reader.Extra() == 0)
        return true;
    // The encoder reads planar 4:2:0 pictures back to back: other layouts go through the sequence
    // reader, which turns every picture into 4:2:0, into a copy in the user folder.
    const std::string source = *path;
    const std::string copy = m_sUserDir.toStdString() + kConvertedInputName;
    // A separate reader converts the sequence, leaving the dialog's reader and the document image
    // it writes into untouched.
    CYuvFrame converter;
    if (converter.ReadHeader(source) != 0 || !converter.AllocateYuvFrame())
        return false;
    // The copy takes its name only once whole; a failure keeps the last one.
    zn::FileReplacement out;
    // Shows the message with the copy's path and the reason from the replacement, then returns
    // false from InputFor420.
    const auto refuse = [&](const char *words) {
        zn::ShowMessage(zn::Format(words, copy.c_str()) + "\r\n" + out.NotSavedText(), zn::MsgButtons::Ok,
                        zn::MsgIcon::Error);
        return false;
    };
    if (!out.Begin(copy, "~yuv"))
        return refuse("Cannot create the file %s");
    // Sizes come from the 16-aligned dimensions, with each chroma plane a quarter of the luma. For
    // example, 176x144 gives 25344 luma bytes and 6336 per chroma plane.
    const size_t luma = static_cast<size_t>(converter.Width16()) * converter.Height16();
    // Pictures are numbered from 1 up to Frames().
    for (int n = 1; n <= converter.Frames(); ++n) {
        if (converter.ReadPicYUV(source, n) != 0)
            return false;
        std::FILE *f = out.File();
        // Clearing errno means Fail receives the error set by a failing fwrite, or 0 if none set
        // one.
        errno = 0;
        if (std::fwrite(converter.Y(), 1, luma, f) != luma ||
            std::fwrite(converter.U(), 1, luma / 4, f) != luma / 4 ||
            std::fwrite(converter.V(), 1, luma / 4, f) != luma / 4) {
            out.Fail(errno);
            out.Abandon(); // gone before the box is read
            return refuse("Cannot write the file %s");
        }
    }
    if (!out.Commit())
        return refuse("Cannot write the file %s");
    *path = copy;
    return true;
}

void CH264encDlg::h264enc_show_frame(const h264enc::H264FrameReport &r)
{
    std::string t = "\r\n";
    // Display order is 1-based from source_frame. The bit-stream order counts the reports of this
    // run.
    t += zn::Format("\r\nDisplay Order\t:  %d", r.source_frame + 1);
    t += zn::Format("\r\nBit Stream Order\t:  %d", m_nBitStreamOrder++);
    t += zn::Format("\r\nPicture Type\t:  %s", r.type_letters.c_str());
    t += zn::Format("\r\nBit Rate\t\t:  %d (bits)", r.bits);
    t += zn::Format("\r\nQuantizer Param.\t:  %d", r.qp);
    t += zn::Format("\r\nSNR (Y)\t\t:  %4.1f (dB)", r.snr_y);
    t += zn::Format("\r\nSNR (U)\t\t:  %4.1f (dB)", r.snr_u);
    t += zn::Format("\r\nSNR (V)\t\t:  %4.1f (dB)", r.snr_v);
    // An intra_mbs of -1 means the report has no intra count, so the line is left out.
    if (r.intra_mbs != -1)
        t += zn::Format("\r\nIntra MBs\t\t:  %d", r.intra_mbs);
    h264enc_append_text(t);
    ShowSourceFrame(r.source_frame + 1);
}

void CH264encDlg::ShowSourceFrame(int frameNumber)
{
    CDibDoc *doc = m_pStartDibDoc;
    CYuvFrame *reader = m_pYuvReader.get();
    // m_bShowFrames goes false at the first mismatch or read failure, so the remaining reports of
    // the run only add text.
    if (!m_bShowFrames || !doc || !doc->m_pDib || !reader)
        return;
    CDib *dib = doc->m_pDib;
    // The reader writes a whole picture of its size into the document's image.
    if (!dib->GetBits() || dib->GetWidth() != reader->Width16() || dib->GetHeight() != reader->Height16() ||
        dib->GetInfoHeader()->biBitCount != 24) {
        m_bShowFrames = false;
        return;
    }
    // The target is set again on every call, so the reader always writes into the document's
    // current image bits.
    reader->m_pData = dib->GetBits();
    // One message about an unreadable sequence is enough for a run.
    if (reader->ReadFrame(dib->m_path, frameNumber) != 0) {
        m_bShowFrames = false;
        return;
    }
    reader->ConvertYUVFrameDib();
    doc->OnApplyH264Decoding(frameNumber, 0, QString());
    // Brings the dialog back to the front after the document has redrawn.
    raise();
}

void CH264encDlg::h264enc_show_statistics(const h264enc::H264RunStatistics &s)
{
    std::string t = "\r\n\r\nH.264 ENCODING STATISTICS";
    t += zn::Format("\r\nSequence type:\r\n   %s", s.sequence_type.c_str());
    t += zn::Format("\r\nAverage SNR (Y) \t: %4.1f (dB)", s.snr_ya);
    t += zn::Format("\r\nAverage SNR (U) \t: %4.1f (dB)", s.snr_ua);
    t += zn::Format("\r\nAverage SNR (V) \t: %4.1f (dB)", s.snr_va);
    // A bits_b of -1 means there are no B pictures, so the totals leave out the B count.
    if (s.bits_b != -1)
        t += zn::Format("\r\nTotal #bits\t: %d\r\n    (I: %d; P: %d; B: %d)", s.total_bits,
                        s.bits_first_picture, s.bits_p, s.bits_b);
    else
        t += zn::Format("\r\nTotal bits :  %d\r\n    (I: %d, P: %d)", s.total_bits, s.bits_first_picture,
                        s.bits_p);
    t += zn::Format("\r\nBit rate @ %2.1f (Hz)\t: %.1f (kbit/s)", s.picture_rate, s.kbit_per_second);
    t += "\r\n";
    h264enc_append_text(t);
}

void CH264encDlg::h264enc_append_text(const std::string &text)
{
    const QString t = zn::Q(text);
    // Keeping the text lets Apply set the whole results again after the run.
    m_sResultText += t;
    AppendResultText(t);
    // repaint paints immediately, so each report appears while the run continues.
    if (QPlainTextEdit *box = ResultBox())
        box->repaint();
}

void RegisterH264EncoderModule()
{
    // Ties the dialog class to the H.264 encoder command.
    zn::RegisterModuleDialogClass<CH264encDlg>(zn::cmd::kH264Encoder);
}
