// Save image As: the file dialog driven as a user drives it (offscreen), the names it gives when the
// type changes, and the format written, read back by the program and by ImageMagick. The same dialog
// serves every save of the program, so its name rules are pinned here on their own too.
#include "doc_fixture.h"

#include "platform/messages.h"
#include "platform/paths.h"
#include "shell/compression_app.h"
#include "shell/save_file_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

namespace save_image_as_test { // one namespace per test file: a folder compiles as one source

using namespace doctest;

const char *const kImageFilter = "Bitmap Image (24 bit) (*.bmp)|*.bmp|Tiff Image (*.tif)|*.tif;*.tiff||";

TEST(SaveFileNames, OnlyARealExtensionChangesWithTheType)
{
    const std::vector<QStringList> image = zn::SaveFileTypes(QString::fromLatin1(kImageFilter));
    ASSERT_EQ(image.size(), 2u);
    EXPECT_EQ(image[0], QStringList{"bmp"});
    EXPECT_EQ(image[1], (QStringList{"tif", "tiff"}));
    const std::vector<QStringList> graph =
        zn::SaveFileTypes("Encapsulated postscript file (*.eps)|*.eps|Postscript file (*.ps)|*.ps||");
    const struct
    {
        const std::vector<QStringList> *types;
        const char *name;
        int type;
        const char *afterChange; // NameForType
        const char *saved;       // NameWithTypeExtension
    } rows[] = {
        {&image, "JPEG2000_coins_0.50_0.40", 1, "JPEG2000_coins_0.50_0.40", "JPEG2000_coins_0.50_0.40.tif"},
        {&image, "SPIHT_cam_tif_7_0.50_0", 1, "SPIHT_cam_tif_7_0.50_0", "SPIHT_cam_tif_7_0.50_0.tif"},
        {&image, "JPEG2000_coins_0.50_0.40", 0, "JPEG2000_coins_0.50_0.40", "JPEG2000_coins_0.50_0.40.bmp"},
        {&image, "coins.bmp", 1, "coins.tif", "coins.bmp"},
        {&image, "coins.TIFF", 0, "coins.bmp", "coins.TIFF"},
        {&image, "coins.Tif", 1, "coins.tif", "coins.Tif"},
        {&image, "cam.tif_old", 0, "cam.tif_old", "cam.tif_old.bmp"},
        {&image, "cam.tif.bmp", 1, "cam.tif.tif", "cam.tif.bmp"},
        {&image, "sub.dir/coins_0.5", 1, "sub.dir/coins_0.5", "sub.dir/coins_0.5.tif"},
        {&image, "sub.bmp/coins", 1, "sub.bmp/coins", "sub.bmp/coins.tif"}, // a folder has no extension
        {&image, ".bmp", 1, ".bmp", ".bmp.tif"},                            // nor has a hidden file
        {&image, "coins.", 0, "coins.", "coins.bmp"},
        {&image, "coins.jpg", 1, "coins.jpg", "coins.jpg.tif"},
        {&graph, "moon_0.50_RDPlot", 1, "moon_0.50_RDPlot", "moon_0.50_RDPlot.ps"},
        {&graph, "moon_RDPlot.eps", 1, "moon_RDPlot.ps", "moon_RDPlot.eps"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zn::NameForType(row.name, *row.types, row.type).toStdString(), row.afterChange);
        EXPECT_EQ(zn::NameWithTypeExtension(row.name, *row.types, row.type).toStdString(), row.saved);
    }
}

// Every save dialog of the program, with its own filter: a proposed name with rates in it stays whole
// through every choice in the type list (a list of one type too: choosing it again once cut the name
// as well), and Save gives it the chosen type's extension.
TEST(SaveFileDialog, EverySaveKeepsADottedNameAndSavesItWithTheChosenType)
{
    zntest::ScratchDir dir;
    const struct
    {
        const char *filter;
        const char *proposed;
        std::vector<int> types;
        const char *saved;
    } rows[] = {
        {kImageFilter, "JPEG2000_coins_0.50_0.40", {1, 0, 1}, "JPEG2000_coins_0.50_0.40.tif"},
        {"Encapsulated postscript file (*.eps)|*.eps|Postscript file (*.ps)|*.ps||",
         "JPEG2000_coins_0.50_0.40_RDPlot",
         {1, 0},
         "JPEG2000_coins_0.50_0.40_RDPlot.eps"},
        {"Text File (*.txt)|*.txt||",
         "JPEG2000_coins_0.50_0.40_RD",
         {0, 0},
         "JPEG2000_coins_0.50_0.40_RD.txt"},
        {"Codebook File (*.cbk)|*.cbk||", "coins_0.50_4x4_min0_max8", {0}, "coins_0.50_4x4_min0_max8.cbk"},
        {"Mpeg File (*.mpg)|*.mpg||", "camera_pan_q4.5", {0}, "camera_pan_q4.5.mpg"},
        {"H.264 Stream (*.264)|*.264||", "camera_pan_0.5", {0}, "camera_pan_0.5.264"},
        {"Raw YUV Image Sequence (*.yuv)|*.yuv||",
         "pan_2.5(MpegDecoded)",
         {0, 0},
         "pan_2.5(MpegDecoded).yuv"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.proposed);
        zn::SaveFileRequest request;
        request.title = QStringLiteral("Save");
        request.initialDir = QString::fromStdString(dir.Path());
        request.initialName = QString::fromLatin1(row.proposed);
        request.filter = QString::fromLatin1(row.filter);
        const auto dialog = zn::MakeSaveFileDialog(request);
        auto *list = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(list && name);
        EXPECT_EQ(name->text().toStdString(), row.proposed);
        QSignalSpy chosen(dialog.get(), &QFileDialog::filterSelected);
        for (int type : row.types) {
            // What a click on an entry of the list's popup sends.
            list->setCurrentIndex(type);
            emit list->activated(type);
            emit list->textActivated(list->itemText(type));
            EXPECT_EQ(name->text().toStdString(), row.proposed);
        }
        EXPECT_EQ(chosen.size(), qsizetype(row.types.size())); // those who listen still hear of it
        QMetaObject::invokeMethod(dialog.get(), "accept");
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(), dir.File(row.saved));
    }
}

class SaveImageAsTest : public DocFixture
{
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        m_userDir = theApp.m_sUserDir;
        theApp.m_sUserDir = QString::fromStdString(zn::WithTrailingSlash(m_dir.Path()));
    }
    void TearDown() override
    {
        theApp.m_sUserDir = m_userDir;
        DocFixture::TearDown();
    }

    // A chain result of the document's image whose title carries rates, as module results do.
    CDIbView *Result(CDibDoc *doc, const std::string &title)
    {
        doc->m_pFinalDib->CopyDib(doc->m_pDib);
        doc->m_pFinalDib->m_title = title;
        doc->m_pFinalDib->m_caption = title;
        doc->ShowResultImages(true, false, false, {}, {}, {});
        return doc->ChainFrames().empty() ? nullptr : doc->ChainFrames().back()->View();
    }

    // Save image As in the view, as a user does it: the name typed (none: the proposal stays), the
    // file types chosen in turn by the keyboard (0 BMP, 1 TIFF) before or after typing, then Save.
    // Returns the name field as it stood after each choice, and the name field at first.
    std::vector<std::string> Save(CDIbView *view, const char *typed, const std::vector<int> &types,
                                  bool typesFirst = false)
    {
        std::vector<std::string> fields;
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto *list = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(list && name);
            fields.push_back(name->text().toStdString());
            const auto choose = [&] {
                for (int type : types) {
                    while (list->currentIndex() != type)
                        QTest::keyClick(list, type > list->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
                    fields.push_back(name->text().toStdString());
                }
            };
            if (typesFirst)
                choose();
            if (typed)
                name->setText(QString::fromUtf8(typed));
            if (!typesFirst)
                choose();
            answered = true;
            QMetaObject::invokeMethod(dialog, "accept"); // Save
        });
        view->OnSaveImageAs();
        EXPECT_TRUE(answered);
        return fields;
    }

    // The file is there in the format, the program opens it again without a word, and ImageMagick
    // reads it as that format.
    void ExpectWritten(const std::string &name, const std::string &format, int width, int height)
    {
        SCOPED_TRACE(name);
        const std::string path = m_dir.File(name);
        ASSERT_EQ(zntest::ImageFormatByMagic(path), format);
        zn::MessageRecorder boxes;
        CDibDoc *again = CDibDoc::OpenDocumentFile(QString::fromStdString(path));
        ASSERT_NE(again, nullptr) << (boxes.Texts().empty() ? "" : boxes.Texts()[0]);
        EXPECT_EQ(again->m_pDib->GetWidth(), width);
        EXPECT_EQ(again->m_pDib->GetHeight(), height);
        EXPECT_TRUE(boxes.Texts().empty());
        if (zntest::HaveTool("identify")) {
            EXPECT_EQ(zntest::MagickFormat(path), format);
        } else {
            EXPECT_FALSE(zntest::RunningUnderCi()) << "oracle tool missing under CI: identify";
        }
    }

    int FilesWritten() const
    {
        int files = 0;
        for (const auto &e : std::filesystem::directory_iterator(m_dir.Path()))
            files += e.is_regular_file();
        return files;
    }

    QString m_userDir;
};

TEST_F(SaveImageAsTest, PicksTheFormatByTheFinalExtensionAndAsksBeforeReplacing)
{
    CDibDoc *doc = OpenBmp("lena.bmp", 16, 8);
    ASSERT_NE(doc, nullptr);
    CDIbView *view = doc->MainView();
    const struct
    {
        const char *name;
        const char *format;
    } rows[] = {
        {"a.bmp", "BMP"},    {"b.TIF", "TIFF"},    {"c.tif", "TIFF"},         {"c2.Tiff", "TIFF"},
        {"d", "BMP"},        {"e.tif_old", "BMP"}, {"f.bmp_old.tif", "TIFF"}, {"g.tif_old.bmp", "BMP"},
        {"h.tif.bmp", "BMP"}};
    for (const auto &row : rows) {
        ASSERT_TRUE(view->SaveImageAs(QString::fromStdString(m_dir.File(row.name)))) << row.name;
        EXPECT_EQ(zntest::ImageFormatByMagic(m_dir.File(row.name)), row.format) << row.name;
    }
    const size_t before = zntest::ReadFileBytes(m_dir.File("a.bmp")).size();
    zn::MessageRecorder rec;
    rec.Script({zn::MsgAnswer::No});
    EXPECT_FALSE(view->SaveImageAs(QString::fromStdString(m_dir.File("a.bmp"))));
    ASSERT_EQ(rec.Count(), 1u);
    EXPECT_NE(rec.Texts()[0].find("a.bmp already exists"), std::string::npos);
    doc->m_pDib->Create24(32, 32);
    EXPECT_EQ(zntest::ReadFileBytes(m_dir.File("a.bmp")).size(), before);
    rec.Script({zn::MsgAnswer::Yes});
    EXPECT_TRUE(view->SaveImageAs(QString::fromStdString(m_dir.File("a.bmp"))));
    EXPECT_GT(zntest::ReadFileBytes(m_dir.File("a.bmp")).size(), before);
}

// A name typed without an extension takes the chosen type's (with the TIFF type it once got ".bmp"
// and was written as a BMP); a typed extension stays, whatever the type.
TEST_F(SaveImageAsTest, AddsTheChosenTypesExtension)
{
    CDibDoc *doc = OpenBmp("coins.bmp", 16, 8);
    ASSERT_NE(doc, nullptr);
    const struct
    {
        std::vector<int> types; // chosen before the name is typed
        const char *typed;
        const char *written;
        const char *format;
    } rows[] = {
        {{1}, "coins_t", "coins_t.tif", "TIFF"},
        {{}, "coins_b", "coins_b.bmp", "BMP"},
        {{1, 0}, "coins_back", "coins_back.bmp", "BMP"},
        {{1}, "coins_typed.bmp", "coins_typed.bmp", "BMP"},
        {{0}, "coins_typed.tif", "coins_typed.tif", "TIFF"},
        // A dot inside the name (result titles carry rates) is no extension.
        {{}, "coins_JPEG2000_0.50_0.50", "coins_JPEG2000_0.50_0.50.bmp", "BMP"},
        {{1}, "coins_rate_0.5", "coins_rate_0.5.tif", "TIFF"},
        {{}, "coins_upper.TIFF", "coins_upper.TIFF", "TIFF"},
    };
    const int before = FilesWritten();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        Save(doc->MainView(), row.typed, row.types, true);
        EXPECT_EQ(zntest::ImageFormatByMagic(m_dir.File(row.written)), row.format);
    }
    // Nothing else was written: no "coins_t.bmp" beside "coins_t.tif".
    EXPECT_EQ(FilesWritten() - before, int(std::size(rows)));
}

// The proposed name is the result's title, which carries rates. Changing the type once cut it at
// its last dot ("JPEG2000_coins_0.50_0.40" became "JPEG2000_coins_0.50_0.tif") and Save then
// replaced the result saved before under that name. Now the name stays whole through every change
// of type, only a real extension follows the type, and Save adds the chosen type's.
TEST_F(SaveImageAsTest, ChangingTheTypeKeepsTheDottedTitleWhole)
{
    CDibDoc *doc = OpenBmp("coins.bmp", 24, 16, 120);
    ASSERT_NE(doc, nullptr);
    // The 0.50/0.50 result, saved a moment before.
    WriteBmp(m_dir.File("JPEG2000_coins_0.50_0.tif"), 4, 4, 7);
    const std::vector<unsigned char> earlier = zntest::ReadFileBytes(m_dir.File("JPEG2000_coins_0.50_0.tif"));
    const struct
    {
        const char *title;
        const char *typed; // typed before the types are chosen; nullptr: the proposal stays
        std::vector<int> types;
        std::vector<std::string> fields; // the name field at first and after each choice
        const char *written;
        const char *format;
    } rows[] = {
        {"JPEG2000_coins_0.50_0.40",
         nullptr,
         {1},
         {"JPEG2000_coins_0.50_0.40", "JPEG2000_coins_0.50_0.40"},
         "JPEG2000_coins_0.50_0.40.tif",
         "TIFF"},
        {"SPIHT_cam_tif_7_0.50_0",
         nullptr,
         {1, 0, 1},
         std::vector<std::string>(4, "SPIHT_cam_tif_7_0.50_0"),
         "SPIHT_cam_tif_7_0.50_0.tif",
         "TIFF"},
        {"JPEG2000_coins_0.25_0.20",
         nullptr,
         {1, 0},
         std::vector<std::string>(3, "JPEG2000_coins_0.25_0.20"),
         "JPEG2000_coins_0.25_0.20.bmp",
         "BMP"},
        // A real extension typed follows the type; other dots never do.
        {"PCM_coins_3",
         "PCM_coins_3.bmp",
         {1},
         {"PCM_coins_3", "PCM_coins_3.tif"},
         "PCM_coins_3.tif",
         "TIFF"},
        {"PCM_coins_4",
         "PCM_coins_4.TIFF",
         {1, 0},
         {"PCM_coins_4", "PCM_coins_4.tif", "PCM_coins_4.bmp"},
         "PCM_coins_4.bmp",
         "BMP"},
        {"cam", "cam.tif_old", {1, 0}, {"cam", "cam.tif_old", "cam.tif_old"}, "cam.tif_old.bmp", "BMP"},
    };
    zn::MessageRecorder boxes;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title);
        CDIbView *view = Result(doc, row.title);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Save(view, row.typed, row.types), row.fields);
        ExpectWritten(row.written, row.format, 24, 16);
    }
    // No question about replacing a file, and the earlier result is as it was.
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(zntest::ReadFileBytes(m_dir.File("JPEG2000_coins_0.50_0.tif")), earlier);
}

// A saved result reopened under a shorter name ("JPEG2000_coins_0.50_0.50.tif" as
// "JPEG2000_coins_0", "camera.v2.final.bmp" as "camera"): the rates left the caption and the next
// proposal, and two results proposed one name. Saved with the name proposed, each file reopens under
// that name, and its own Save image As proposes it again.
TEST_F(SaveImageAsTest, ASavedResultReopensUnderTheNameItWasSavedAs)
{
    CDibDoc *doc = OpenBmp("coins.bmp", 24, 16, 120);
    ASSERT_NE(doc, nullptr);
    const struct
    {
        const char *title;
        int type;
        const char *written, *format;
    } rows[] = {
        {"JPEG2000_coins_0.50_0.50", 1, "JPEG2000_coins_0.50_0.50.tif", "TIFF"},
        {"JPEG2000_coins_0.50_0.40", 0, "JPEG2000_coins_0.50_0.40.bmp", "BMP"},
        {"camera.v2.final", 0, "camera.v2.final.bmp", "BMP"},
        {"clip.yuv.frame", 1, "clip.yuv.frame.tif", "TIFF"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title);
        Save(Result(doc, row.title), nullptr, {row.type});
        ExpectWritten(row.written, row.format, 24, 16);
        CDibDoc *again = CDibDoc::Documents().back();
        EXPECT_EQ(again->m_pMainFrame->windowTitle().toStdString(), row.title);
        EXPECT_EQ(again->GetTitle().toStdString(), row.title);
        // Its own save proposes the same name, so the question names the file it came from.
        zn::MessageRecorder rec;
        rec.Script({zn::MsgAnswer::No});
        const std::vector<std::string> fields = Save(again->MainView(), nullptr, {row.type});
        EXPECT_EQ(fields.at(0), row.title);
        ASSERT_EQ(rec.Count(), 1u);
        EXPECT_NE(rec.Texts()[0].find(std::string(row.written) + " already exists"), std::string::npos)
            << rec.Texts()[0];
    }
}

// With the BMP type, "cam.tif_old" was saved as "cam.tif_old.bmp" holding a TIFF (".tif" anywhere in
// the name picked the format), which Open Image then refused. The final extension decides, and
// every name the dialog gives is a file the program opens again, read by ImageMagick as the type.
TEST_F(SaveImageAsTest, TheFinalExtensionDecidesTheFormat)
{
    CDibDoc *doc = OpenBmp("cam.bmp", 20, 12, 60);
    ASSERT_NE(doc, nullptr);
    const struct
    {
        const char *typed;
        int type;
        const char *written;
        const char *format;
    } rows[] = {
        {"cam.tif_old", 0, "cam.tif_old.bmp", "BMP"},
        {"cam.tif_old", 1, "cam.tif_old.tif", "TIFF"},
        {"cam.bmp_old", 1, "cam.bmp_old.tif", "TIFF"},
        {"cam.bmp_old", 0, "cam.bmp_old.bmp", "BMP"},
        {"cam.tif.bmp", 1, "cam.tif.bmp", "BMP"},  // typed after the type: the extension stays
        {"cam.bmp.tif", 0, "cam.bmp.tif", "TIFF"}, // and names the format
        {"cam.tiff", 0, "cam.tiff", "TIFF"},
        {"cam.y_0.50", 1, "cam.y_0.50.tif", "TIFF"}, // nor does a video extension inside the name count
        {"cam_0.264", 0, "cam_0.264.bmp", "BMP"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.typed) + " as type " + std::to_string(row.type));
        Save(doc->MainView(), row.typed, {row.type}, true);
        ExpectWritten(row.written, row.format, 20, 12);
    }
}

} // namespace save_image_as_test
