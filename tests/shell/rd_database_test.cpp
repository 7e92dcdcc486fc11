// The R(D) point store without windows: a fake document stands in for the two dialogs.
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "shell/rd_database.h"
#include "support/disk_support.h"
#include "support/file_size_limit.h"
#include "support/kept_rights_cases.h"
#include "support/replace_cases.h"
#include "support/small_disk_cases.h"
#include "support/test_support.h"

#include <array>
#include <clocale>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rd_database_test { // one namespace per test file: a folder compiles as one source

using namespace zn;

namespace {

using Bytes = std::vector<unsigned char>;

// One object plays all three links: the document hands it out as both the storing and the plot
// dialog, so a test shows or hides each dialog by flipping storingOpen or plotOpen and reads every
// callback back, in order, from calls.
struct FakeDialogs : RDDocumentLink, RDStoringLink, RDPlotLink
{
    bool storingOpen = true;
    bool plotOpen = false;
    // RestoreWindow also logs here, as "restore".
    std::vector<std::string> calls; // "msg:<text>", "modules", "stopped", "profiles"
    std::string lastMessage;
    std::string title = "lena";
    std::string userDir = "/tmp/";
    std::vector<RDSaveRequest> saveRequests;
    std::string savePath; // empty: the user cancels

    // Returning null is how the database sees a closed dialog; with storingOpen false, the
    // activation test expects no "modules" entry at all.
    RDStoringLink *StoringDlg() override { return storingOpen ? this : nullptr; }
    RDPlotLink *PlotDlg() override { return plotOpen ? this : nullptr; }
    std::string ImageTitle() override { return title; }
    std::string UserDir() override { return userDir; }
    // Each request is kept, a cancelled one too, so tests can check both how often a file was
    // asked for and every field of the request.
    bool AskSaveFile(const RDSaveRequest &r, std::string *path) override
    {
        saveRequests.push_back(r);
        *path = savePath;
        return !savePath.empty();
    }
    void SetLastMessage(const std::string &t) override
    {
        lastMessage = t;
        calls.push_back("msg:" + t);
    }
    void UpdateModuleList() override { calls.push_back("modules"); }
    void SetStoppedState() override { calls.push_back("stopped"); }
    void RestoreWindow() override { calls.push_back("restore"); }
    void UpdateProfileList() override { calls.push_back("profiles"); }
};

// Each test gets a fresh database wired to the fake through m_pDoc, with its message boxes
// captured in boxes.
class RDStore : public ::testing::Test
{
protected:
    // m_pDoc is set in the constructor, so every test body already finds the fake behind
    // recording, activation and saving.
    RDStore() : db(std::make_unique<CRDDataBase>()) { db->m_pDoc = &fake; }

    // Records one curve of the given points (rate, snr) for a key under a name.
    void Record(const std::string &key, const std::string &name, std::vector<std::pair<float, float>> pts)
    {
        // Opens, fills and closes one curve. PSNR is stored as snr + 10 and MSE as 100 / (rate +
        // 1), so the point (1, 12.345) stores PSNR 22.345 and MSE 50, the figures the report
        // tables below expect.
        db->StartStoring(key, name);
        for (auto [r, s] : pts)
            db->StoreRDPoint(key, r, s, s + 10, 100.0f / (r + 1));
        db->StopStoring();
    }
    // Profile names of one slot's curves in storage order, read straight from the database's
    // fields.
    std::vector<std::string> Names(int slot) const
    {
        std::vector<std::string> n;
        for (int c = 0; c < db->m_nNumberOfCurves[slot]; ++c)
            n.push_back(db->m_ModuleData[slot].m_sProfileName[c]);
        return n;
    }
    // The report appended to a file the user chose, as the tables of files a user may have take it.
    zntest::ReplaceWriter ReportWriter()
    {
        // The lambda captures boxes in its own MessageRecorder and returns their joined texts, so
        // each shared case compares what the user would have been told.
        return {"R(D) report append (CRDDataBase::AppendReport)", "x_RD.txt", "", true,
                [this](const std::string &path) {
                    MessageRecorder rec;
                    db->AppendReport(path);
                    return zntest::JoinBoxes(rec.Texts());
                }};
    }
    // Only the first m_nNumberOfPoints entries are copied; anything stored past them is not
    // compared.
    std::vector<float> Rates(int slot, int curve) const
    {
        const auto &d = db->m_ModuleData[slot];
        return std::vector<float>(d.m_Curve[curve].m_fRate,
                                  d.m_Curve[curve].m_fRate + d.m_nNumberOfPoints[curve]);
    }

    // Declared before fake and db, so db is destroyed first, while the fake and this recorder
    // still exist.
    MessageRecorder boxes;
    FakeDialogs fake;
    std::unique_ptr<CRDDataBase> db;
};

// The ten module keys map to slots 0 to 9 in this order, and every slot after them carries the
// placeholder name _EMPTY_; looking up a valid key shows no box.
TEST_F(RDStore, SlotsKeysAndIllegalKeys)
{
    const char *keys[] = {"PCM", "DPCM", "VQ", "FRAC", "DCT", "JPEG", "SBC", "EZW", "SPIHT", "JPEG2000"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(db->GetModuleIndex(keys[i]), i);
        EXPECT_EQ(db->m_sModuleName[i], keys[i]);
    }
    for (int i = 10; i < MAXIMUM_NUMBER_OF_MODULES; ++i)
        EXPECT_EQ(db->m_sModuleName[i], "_EMPTY_");
    EXPECT_EQ(boxes.Count(), 0u);
    // Matching is exact: lower case, the placeholder of a free slot, an empty string and a prefix
    // of JPEG2000 are each refused, fall back to slot 0 and show exactly one box.
    for (const char *bad : {"pcm", "_EMPTY_", "", "JPEG2"}) {
        // Cleared on each pass so the expected list holds only this key's box.
        boxes.Clear();
        EXPECT_EQ(db->GetModuleIndex(bad), 0) << bad;
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                                     "(CRDDataBase::GetModuleIndex) Illegal Module Name Used. Assume PCM"});
    }
    // Looking keys up, good or bad, leaves no recording state behind: no current module, no
    // current curve.
    EXPECT_EQ(db->m_nCurrentModule, -1);
    EXPECT_EQ(db->m_nCurrentCurve, -1);
    EXPECT_FALSE(db->IsStoring());
}

TEST_F(RDStore, EmptyCurveIsDroppedOnStop)
{
    // A closed curve is stored first, so the drop on stop must remove only the new, empty one.
    Record("PCM", "A", {{1, 20}});
    fake.calls.clear();
    db->StartStoring("PCM", "B");
    EXPECT_EQ(fake.lastMessage, "Start storing R(D) for PCM");
    // The new curve is counted as soon as storing starts, before any point arrives.
    EXPECT_EQ(db->m_nNumberOfCurves[0], 2);
    EXPECT_TRUE(db->IsStoring());
    EXPECT_EQ(db->GetCurrentModule(), 0);
    db->StopStoring();
    // Stopping with no points reports 0 and takes the count back from 2 to 1.
    EXPECT_EQ(fake.lastMessage, "(PCM) 0 R(D) points stored");
    EXPECT_EQ(db->m_nNumberOfCurves[0], 1);
    EXPECT_FALSE(db->IsStoring());
    // Stopping always clears the current module and curve to -1.
    EXPECT_EQ(db->m_nCurrentModule, -1);
    EXPECT_EQ(db->m_nCurrentCurve, -1);
}

// The selection sort exchanges its pick with the front, so points of equal rate may change places;
// the expected orders are the exchanges worked by hand.
TEST_F(RDStore, StopSortsByRateWithExchangesAndAllFourColumns)
{
    // Each case lists the points in the order they are recorded and the order expected after
    // StopStoring, with all four columns so a swap that moves only the rate would show.
    struct Case
    {
        std::vector<std::array<float, 4>> recorded; // rate, snr, psnr, mse
        std::vector<std::array<float, 4>> sorted;
    };
    // Second case, traced: pass 1 swaps 0.5/15 to the front; pass 2 swaps 0.5/16 with 1.0/21; pass
    // 3 swaps 1.0/22 with 2.0; pass 4 swaps 1.0/21 with 2.0, which leaves 22 ahead of 21.
    const Case cases[] = {
        // (2.0, 10), (2.0, 20), (1.0, 30): the 1.0 swaps with the first 2.0, which lands last.
        {{{2.0f, 10, 20, 1}, {2.0f, 20, 30, 2}, {1.0f, 30, 40, 3}},
         {{1.0f, 30, 40, 3}, {2.0f, 20, 30, 2}, {2.0f, 10, 20, 1}}},
        {{{2.0f, 30, 40, 3}, {1.0f, 21, 31, 21}, {0.5f, 15, 25, 15}, {1.0f, 22, 32, 22}, {0.5f, 16, 26, 16}},
         {{0.5f, 15, 25, 15}, {0.5f, 16, 26, 16}, {1.0f, 22, 32, 22}, {1.0f, 21, 31, 21}, {2.0f, 30, 40, 3}}},
        // Already in order, equal rates included: nothing moves.
        {{{1.0f, 1, 2, 3}, {1.0f, 4, 5, 6}, {3.0f, 7, 8, 9}},
         {{1.0f, 1, 2, 3}, {1.0f, 4, 5, 6}, {3.0f, 7, 8, 9}}},
    };
    // Each case records a new curve of the DCT slot (slot 4), so case k is checked at curve index
    // k.
    int curve = 0;
    for (const Case &c : cases) {
        db->StartStoring("DCT", "D" + std::to_string(curve));
        for (const auto &p : c.recorded)
            db->StoreRDPoint("DCT", p[0], p[1], p[2], p[3]);
        // The message follows the last point stored, not the lowest rate: the fifth point of case
        // 1 is 0.5/16.
        if (curve == 1) {
            EXPECT_EQ(fake.lastMessage, "(DCT) Store R=0.5 bpp; SNR=16.0 dB");
        }
        db->StopStoring();
        const auto &d = db->m_ModuleData[4];
        // ASSERT ends the test before a short or open curve is indexed past its points.
        ASSERT_TRUE(d.m_bCurveClosed[curve]);
        ASSERT_EQ(d.m_nNumberOfPoints[curve], static_cast<int>(c.sorted.size()));
        for (size_t k = 0; k < c.sorted.size(); ++k) {
            EXPECT_EQ(d.m_Curve[curve].m_fRate[k], c.sorted[k][0]) << curve << "/" << k;
            EXPECT_EQ(d.m_Curve[curve].m_fSNR[k], c.sorted[k][1]) << curve << "/" << k;
            EXPECT_EQ(d.m_Curve[curve].m_fPSNR[k], c.sorted[k][2]) << curve << "/" << k;
            EXPECT_EQ(d.m_Curve[curve].m_fMSE[k], c.sorted[k][3]) << curve << "/" << k;
        }
        ++curve;
    }
    // After the loop, the message is the one from stopping the third case, which has 3 points.
    EXPECT_EQ(fake.lastMessage, "(DCT) 3 R(D) points stored");
}

TEST_F(RDStore, PointsOnlyForTheModuleBeingRecorded)
{
    // Nothing is being recorded, so the point is dropped without a message or a box.
    db->StoreRDPoint("PCM", 1, 2, 3, 4); // idle: silently ignored
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(boxes.Count(), 0u);
    db->StartStoring("PCM", "P");
    db->StoreRDPoint("PCM", 1, 20, 30, 4);
    // A point for another module while PCM records is refused with a status message and creates no
    // DPCM curve.
    db->StoreRDPoint("DPCM", 2, 25, 35, 3);
    EXPECT_EQ(fake.lastMessage, "(PCM) Result of DPCM not stored");
    EXPECT_EQ(db->m_ModuleData[0].m_nNumberOfPoints[0], 1);
    EXPECT_EQ(db->m_nNumberOfCurves[1], 0);
    // The one accepted point is the PCM one at rate 1.
    EXPECT_EQ(db->m_ModuleData[0].m_Curve[0].m_fRate[0], 1.0f);
}

TEST_F(RDStore, The251stPointIsDropped)
{
    db->StartStoring("SBC", "S");
    // Fills the curve with exactly MAXIMUM_NUMBER_OF_POINTS points at rates 0, 0.01, and so on.
    for (int k = 0; k < MAXIMUM_NUMBER_OF_POINTS; ++k)
        db->StoreRDPoint("SBC", 0.01f * k, 10, 20, 30);
    // The last accepted rate is 0.01 × 249 = 2.49, shown with one decimal as 2.5.
    EXPECT_EQ(fake.lastMessage, "(SBC) Store R=2.5 bpp; SNR=10.0 dB");
    // The point past the limit is refused with a status message, not a box.
    db->StoreRDPoint("SBC", 9.0f, 99, 99, 99);
    EXPECT_EQ(fake.lastMessage, "(SBC) Not stored. Max. (250) reached.");
    EXPECT_EQ(db->m_ModuleData[6].m_nNumberOfPoints[0], 250);
    db->StopStoring();
    EXPECT_EQ(fake.lastMessage, "(SBC) 250 R(D) points stored");
    // The refused 9.0 is absent: after sorting, the largest rate is still 2.49.
    EXPECT_EQ(Rates(6, 0).back(), 0.01f * 249);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(RDStore, The101stCurveReusesTheLastOne)
{
    // One hundred curves, V0 to V99, fill the VQ slot (slot 2) without any box.
    for (int c = 0; c < MAXIMUM_NUMBER_OF_CURVES; ++c)
        Record("VQ", "V" + std::to_string(c), {{float(c), 1}});
    EXPECT_EQ(boxes.Count(), 0u);
    // With 100 curves stored, the default name is number 101 even though no new curve can take it.
    EXPECT_EQ(db->GetDefaultProfileName("VQ"), "VQ_0101");
    // The 101st curve shows one box and replaces curve 99 in place; its two points still come out
    // sorted, 0.125 before 0.25.
    Record("VQ", "extra", {{0.25f, 7}, {0.125f, 6}});
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Maximum number (100) of RD-curves for Module VQ reached.\n"
                                       "Overwriting lastly stored RD-curve."});
    EXPECT_EQ(db->m_nNumberOfCurves[2], 100);
    EXPECT_EQ(db->m_ModuleData[2].m_sProfileName[99], "extra");
    EXPECT_EQ(db->m_ModuleData[2].m_sProfileName[98], "V98");
    EXPECT_EQ(Rates(2, 99), (std::vector<float>{0.125f, 0.25f}));
    // GetNumberOfCurves counts over all slots; only VQ holds curves here.
    EXPECT_EQ(db->GetNumberOfCurves(), 100);
}

TEST_F(RDStore, DeletingMiddleAndLastCurve)
{
    // Three PCM curves of 1, 2 and 3 points, plus one JPEG curve (slot 5) that the PCM erases must
    // not touch.
    Record("PCM", "a", {{1, 10}});
    Record("PCM", "b", {{2, 20}, {3, 30}});
    Record("PCM", "c", {{4, 40}, {5, 50}, {6, 60}});
    Record("JPEG", "j", {{1, 1}});
    // Erasing the middle curve moves c down to index 1 with all its columns and its closed flag.
    db->EraseOneCurve("b");
    EXPECT_EQ(Names(0), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(Rates(0, 0), (std::vector<float>{1}));
    EXPECT_EQ(Rates(0, 1), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(db->m_ModuleData[0].m_Curve[1].m_fSNR[2], 60.0f);
    EXPECT_TRUE(db->m_ModuleData[0].m_bCurveClosed[1]);
    db->EraseOneCurve("c");
    EXPECT_EQ(Names(0), (std::vector<std::string>{"a"}));
    // An unknown name changes nothing and shows no box: a and j remain, 2 curves in all.
    db->EraseOneCurve("nowhere");
    EXPECT_EQ(db->GetNumberOfCurves(), 2);
    // Erasing the only JPEG curve leaves that slot empty.
    db->EraseOneCurve("j");
    EXPECT_EQ(db->m_nNumberOfCurves[5], 0);
    EXPECT_EQ(boxes.Count(), 0u);
    db->EraseAllCurves();
    EXPECT_EQ(db->GetNumberOfCurves(), 0);
}

TEST_F(RDStore, EraseSkipsTheOpenCurveWithAMessage)
{
    Record("PCM", "a", {{1, 10}});
    db->StartStoring("PCM", "open");
    db->StoreRDPoint("PCM", 2, 3, 4, 5);
    // The open curve is kept, one box is shown, and the PCM count stays at 2.
    db->EraseOneCurve("open");
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{
                  "(RDDataBase::EraseOneCurve: Curve not closed.\r\nThis error should not occur"});
    EXPECT_EQ(db->m_nNumberOfCurves[0], 2);
    // Deleting an earlier curve while recording keeps the recording on the same curve.
    db->EraseOneCurve("a");
    db->StoreRDPoint("PCM", 1, 3, 4, 5);
    db->StopStoring();
    EXPECT_EQ(Names(0), (std::vector<std::string>{"open"}));
    EXPECT_EQ(Rates(0, 0), (std::vector<float>{1, 2}));
}

TEST_F(RDStore, DefaultProfileNames)
{
    // With no curves stored, numbering starts at 0001.
    EXPECT_EQ(db->GetDefaultProfileName("PCM"), "PCM_0001");
    Record("PCM", db->GetDefaultProfileName("PCM"), {{1, 1}});
    Record("PCM", db->GetDefaultProfileName("PCM"), {{1, 1}});
    // After two curves the next number is 0003; another slot keeps its own numbering.
    EXPECT_EQ(db->GetDefaultProfileName("PCM"), "PCM_0003");
    EXPECT_EQ(db->GetDefaultProfileName("JPEG2000"), "JPEG2000_0001");
}

TEST_F(RDStore, DefaultNameNeverRepeatsAStoredNameAfterADelete)
{
    for (int i = 0; i < 3; ++i)
        Record("PCM", db->GetDefaultProfileName("PCM"), {{1, 1}});
    db->EraseOneCurve("PCM_0001");
    // Two curves left (PCM_0002, PCM_0003): counting alone would give PCM_0003 again.
    EXPECT_EQ(db->GetDefaultProfileName("PCM"), "PCM_0004");
    // With only PCM_0002 left, 0003 is no longer stored and is handed out again.
    db->EraseOneCurve("PCM_0003");
    EXPECT_EQ(db->GetDefaultProfileName("PCM"), "PCM_0003");
}

TEST_F(RDStore, ActivationMessagesAndCounts)
{
    // Each change calls UpdateModuleList while the storing dialog is open.
    db->SetModuleIsActive("PCM", true);
    db->SetModuleIsActive("JPEG2000", true);
    EXPECT_EQ(db->GetNumberOfActiveModules(), 2);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"modules", "modules"}));
    // Setting a module to the state it already has shows an error box and leaves the active count
    // at 2.
    db->SetModuleIsActive("PCM", true);
    db->SetModuleIsActive("DPCM", false);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{
                                 "(SetModuleIsActive) ERROR, Module PCM is already set to active",
                                 "(SetModuleIsActive) ERROR, Module DPCM is already set to not active"}));
    EXPECT_EQ(db->GetNumberOfActiveModules(), 2);
    // With the storing dialog closed, the change still counts but no list is updated.
    fake.storingOpen = false;
    fake.calls.clear();
    db->SetModuleIsActive("JPEG2000", false);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(db->GetNumberOfActiveModules(), 1);
}

TEST_F(RDStore, ClosingTheRecordedModuleStopsTheRecording)
{
    db->SetModuleIsActive("PCM", true);
    db->SetModuleIsActive("DPCM", true);
    // The plot dialog is opened so the stop can refresh its profile list.
    fake.plotOpen = true;
    db->StartStoring("PCM", "p");
    db->StoreRDPoint("PCM", 2, 20, 30, 1);
    db->StoreRDPoint("PCM", 1, 10, 20, 2);
    fake.calls.clear();
    // Deactivating a module other than the one being recorded only updates the module list.
    db->SetModuleIsActive("DPCM", false); // another module: recording goes on
    EXPECT_TRUE(db->IsStoring());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"modules"});
    fake.calls.clear();
    // Deactivating the recorded module stops the recording, then updates in this order: message,
    // profile list, stopped state, module list.
    db->SetModuleIsActive("PCM", false);
    EXPECT_FALSE(db->IsStoring());
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"msg:(PCM) 2 R(D) points stored", "profiles", "stopped", "modules"}));
    EXPECT_TRUE(db->m_ModuleData[0].m_bCurveClosed[0]);
    // The two points, stored as 2 then 1, are sorted by the stop.
    EXPECT_EQ(Rates(0, 0), (std::vector<float>{1, 2}));
}

TEST_F(RDStore, StatusTextExactly)
{
    fake.title = "camera";
    db->SetModuleIsActive("PCM", true);
    db->SetModuleIsActive("JPEG2000", true);
    Record("PCM", "a", {{1, 1}});
    Record("JPEG2000", "b", {{1, 1}});
    Record("JPEG2000", "c", {{1, 1}});
    // One line per slot in slot order, empty slots included; the active marker is padded with
    // spaces to the width of "(not active)".
    std::string modules = "PCM\t(active)    \t: 1 profiles stored\n"
                          "DPCM\t(not active)\t: 0 profiles stored\n"
                          "VQ\t(not active)\t: 0 profiles stored\n"
                          "FRAC\t(not active)\t: 0 profiles stored\n"
                          "DCT\t(not active)\t: 0 profiles stored\n"
                          "JPEG\t(not active)\t: 0 profiles stored\n"
                          "SBC\t(not active)\t: 0 profiles stored\n"
                          "EZW\t(not active)\t: 0 profiles stored\n"
                          "SPIHT\t(not active)\t: 0 profiles stored\n"
                          "JPEG200\t(active)    \t: 2 profiles stored\n"
                          "\nSave R(D) data in a text file?";
    // The header counts 3 curves over all slots and 2 active modules before the per-slot lines.
    EXPECT_EQ(db->StatusText(), "Current status of database storing R(D) points\n"
                                "Original image \t\t: camera\n"
                                "Data currently being stored\t: NO\nNumber of profile stored\t: 3\n"
                                "Number of active modules\t: 2\n\n" +
                                    modules);
    // While recording, the status says YES and the open curve already counts: 4 profiles, 2 of
    // them in PCM.
    db->StartStoring("PCM", "x");
    std::string recording = db->StatusText();
    EXPECT_NE(recording.find("Data currently being stored\t: YES\nNumber of profiles stored\t: 4\n"
                             "Number of active modules\t: 2\n\nPCM\t(active)    \t: 2 profiles stored\n"),
              std::string::npos)
        << recording;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Expected report for PCM_0001 with points (1, 12.345) and (3, 18), then mine with (0.25, -1.5).
// Rates are ascending, with two decimals and three for MSE, so the rows read 22.35/50.000,
// 28.00/25.000 and 8.50/80.000.
const char *kPcmAndEzwReport = " -----------------------------------------\n"
                               "|              PCM                       |\n"
                               " -----------------------------------------\n\n"
                               "Profile name : PCM_0001\n"
                               "  Bit rate       SNR      PSNR      MSE\n"
                               "    1.00        12.35     22.35    50.000\n"
                               "    3.00        18.00     28.00    25.000\n\n"
                               " -----------------------------------------\n"
                               "|              JPEG2000                       |\n"
                               " -----------------------------------------\n\n"
                               "Profile name : mine\n"
                               "  Bit rate       SNR      PSNR      MSE\n"
                               "    0.25        -1.50      8.50    80.000\n\n";

TEST_F(RDStore, ReportTextSkipsEmptySlotsAndOpenCurves)
{
    // Points are recorded out of order, 3 before 1, so the report must list them sorted.
    Record("PCM", "PCM_0001", {{3, 18}, {1, 12.345f}});
    Record("JPEG2000", "mine", {{0.25f, -1.5f}});
    // The open curve, with a point in it, must not appear in the report.
    db->StartStoring("JPEG2000", "open");
    db->StoreRDPoint("JPEG2000", 1, 1, 1, 1);
    EXPECT_EQ(db->ReportText(), kPcmAndEzwReport);
}

TEST_F(RDStore, ReportStatusAppendsTheReportToTheChosenFile)
{
    zntest::ScratchDir dir;
    // The save dialog is asked to open in the user directory that the document reports.
    fake.userDir = dir.Path();
    fake.title = "coins";
    Record("PCM", "PCM_0001", {{3, 18}, {1, 12.345f}});
    Record("JPEG2000", "mine", {{0.25f, -1.5f}});

    // The first answer is No: one question, and no file is asked for.
    boxes.Script({MsgAnswer::No});
    db->ReportStatus();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Messages()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(boxes.Messages()[0].icon, MsgIcon::Question);
    EXPECT_EQ(boxes.Messages()[0].defaultButton, MsgDefault::Second); // No
    EXPECT_EQ(DefaultAnswer(boxes.Messages()[0]), MsgAnswer::No);
    EXPECT_TRUE(fake.saveRequests.empty());

    // The path's capital C differs from the proposed default name, so the report goes where the
    // user chose, not to defaultName.
    fake.savePath = dir.File("Coins_RD.txt");
    boxes.Script({MsgAnswer::Yes, MsgAnswer::Yes});
    // Two Yes answers: each call asks again and appends the same report, so the file ends up
    // holding it twice.
    db->ReportStatus();
    db->ReportStatus();
    ASSERT_EQ(fake.saveRequests.size(), 2u);
    const RDSaveRequest &r = fake.saveRequests[0];
    EXPECT_EQ(r.dir, dir.Path());
    // The default name is the image title followed by _RD.txt.
    EXPECT_EQ(r.defaultName, "coins_RD.txt");
    EXPECT_EQ(r.filter, "Text File (*.txt)|*.txt||");
    EXPECT_EQ(r.title, "Save the R(D) Data As...");
    EXPECT_FALSE(r.confirmOverwrite); // the report is appended to, never replaced
    EXPECT_EQ(ReadAll(fake.savePath), std::string(kPcmAndEzwReport) + kPcmAndEzwReport);
    // One question per call and nothing else: a successful append shows no box.
    EXPECT_EQ(boxes.Count(), 3u);
    // Enter (an unscripted answer) takes the default, No: no file is asked for.
    db->ReportStatus();
    EXPECT_EQ(fake.saveRequests.size(), 2u);
}

TEST_F(RDStore, FailedReportWriteIsReported)
{
    Record("PCM", "a", {{1, 1}});
    // The parent folder does not exist, so the append fails before anything is written.
    std::string bad = "/nonexistent-folder/x/report.txt";
    EXPECT_FALSE(db->AppendReport(bad));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Texts()[0], "The R(D) data could not be written.\r\n" + bad +
                                    " was not saved.\r\nNo such folder. Nothing on the disk was changed.");
    if (access("/dev/full", W_OK) == 0) { // a write that fails only at flush time
        boxes.Clear();
        // Only the count is checked: the reason text for this device is not pinned.
        EXPECT_FALSE(db->AppendReport("/dev/full"));
        EXPECT_EQ(boxes.Count(), 1u);
    }
}

// The report is appended to its file: an append that fails (a full disk, a locked folder) must not
// cut the reports already there, nor leave a temporary beside them.
TEST_F(RDStore, AFailedAppendKeepsTheEarlierReports)
{
    Record("PCM", "a", {{1, 1}, {2, 3}});
    zntest::ScratchDir dir;
    // The folder is made writable by its owner so the two setup appends succeed.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string path = dir.File("kept_RD.txt");
    ASSERT_TRUE(db->AppendReport(path));
    ASSERT_TRUE(db->AppendReport(path)); // appended, not replaced
    const std::string earlier = ReadAll(path);
    // Two appends of one report must leave two equal halves.
    ASSERT_EQ(earlier.size() % 2, 0u);
    EXPECT_EQ(earlier.substr(0, earlier.size() / 2), earlier.substr(earlier.size() / 2));
    const struct
    {
        const char *name;
        int error;
    } cases[] = {{"a file-size limit (a full disk)", EFBIG},
                 {"a locked folder and a report of another user", EACCES}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        if (c.error == EFBIG) {
            zntest::FileSizeLimit limit(earlier.size() + 10); // room for the copy, not the new report
            EXPECT_FALSE(db->AppendReport(path));
        } else {
            // The folder turns read-only while the hold is in force; the case counts only if the
            // hold took effect.
            ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
            {
                zntest::FilePermissionsHold hold;
                ASSERT_TRUE(hold.Held());
                EXPECT_FALSE(db->AppendReport(path));
            }
            // Restored so the next case and the removal of the scratch folder can write there
            // again.
            chmod(dir.Path().c_str(), 0755);
        }
        // Exactly one box, naming the path and the reason WriteFailureReason gives for the error;
        // then the bytes are unchanged and the folder holds only the report file.
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Texts()[0], "The R(D) data could not be written.\r\n" + path + " was not saved.\r\n" +
                                        WriteFailureReason(c.error) + ". Nothing on the disk was changed.");
        EXPECT_EQ(ReadAll(path), earlier);
        EXPECT_EQ(zntest::FolderNames(dir.Path()), std::vector<std::string>{"kept_RD.txt"});
    }
}

// The report is appended to whatever file the user chose: one of their own stays theirs with its
// mode, one in a folder they may not write is appended to in place, one they may not write is refused.
TEST_F(RDStore, TheReportIsAppendedToEveryFileAUserMayHave)
{
    Record("PCM", "a", {{1, 1}, {2, 3}});
    // Runs the shared table of file kinds against the report append.
    zntest::RunReplaceCases(ReportWriter());
}

// Appended to a file with an access list and an attribute of the user's, the report keeps both, on
// real disks read back after a remount.
TEST_F(RDStore, TheReportAppendedKeepsTheFilesAccessListAndAttributesOnRealDisks)
{
    Record("PCM", "a", {{1, 1}, {2, 3}});
    // Same writer, run through the shared cases for access lists and extended attributes.
    zntest::RunKeptRightsCases(ReportWriter());
}

// Appended in place under a quota on btrfs (a hard link, a folder that takes no new file, another
// user's file there, earlier reports that end inside a block or at its end): the file ends old or with
// the report after it, and a refusal names the quota, says what the quota kept (btrfs may keep the
// block it rewrote at the old end) and the room the append needs, with which it is then saved.
TEST_F(RDStore, TheReportAppendedUnderAQuotaOnSmallDisksIsOldOrNew)
{
    Record("PCM", "a", {{1, 1}, {2, 3}});
    // The writer is built in place, like ReportWriter, and handed to the quota cases.
    zntest::RunQuotaCases({"R(D) report append (CRDDataBase::AppendReport)", "x_RD.txt", "", true,
                           [&](const std::string &path) {
                               MessageRecorder rec;
                               db->AppendReport(path);
                               return zntest::JoinBoxes(rec.Texts());
                           }});
}

// A report file the administrator made append-only (chattr +a) takes the report at its end: no
// temporary can be renamed over it, so the report is appended in place, after the earlier ones, and
// the file stays append-only. What cannot be appended leaves it as it was, and its box says why: a
// file-size limit, a full disk (on ext4, the earlier reports ending near a block's end), a whole new
// file saved over it. On ext4 and xfs, as the ordinary user, each disk read back after a remount.
TEST_F(RDStore, AnAppendOnlyReportFileTakesTheReportAtItsEnd)
{
    Record("PCM", "a", {{1, 1}, {2, 3}});
    const char *const disks[] = {"ext4", "xfs"};
    std::string lack;
    // Needs chattr and lsattr and both disks; only the last missing tool is named. Under CI any
    // lack fails the test, elsewhere it is skipped.
    for (const char *tool : {"chattr", "lsattr"})
        if (!zntest::HaveTool(tool))
            lack = std::string(tool) + " is not installed (e2fsprogs)";
    for (const char *fs : disks)
        if (lack.empty())
            lack = zntest::SmallDiskLacks(fs);
    if (!lack.empty()) {
        if (zntest::RunningUnderCi())
            FAIL() << "the disks cannot be made under CI: " << lack;
        GTEST_SKIP() << "the disks cannot be made: " << lack;
    }
    // The text each successful append adds.
    const std::string report = db->ReportText();
    std::string earlier;
    // Whole reports repeat while one more would stay under 4090 bytes, then newlines pad to
    // exactly 4090, so the earlier reports end 6 bytes short of 4096 and the next report runs past
    // that mark.
    while (earlier.size() + report.size() < 4090)
        earlier += report;
    earlier.resize(4090, '\n');
    const std::string failed = "The R(D) data could not be written.\r\n<file> was not saved.\r\n";
    // Cell order matters: the three refused cells must leave the file untouched, and the last one,
    // with an empty box, is the only append that succeeds, so the file ends as the earlier bytes
    // plus one report.
    const struct
    {
        const char *name;
        bool whole;      // a whole new file saved over it, not the report appended
        rlim_t limit;    // the save's file-size limit, or none
        bool fullDisk;   // on ext4 only
        std::string box; // with <file> for its path
    } cells[] = {
        {"the report on a full disk", false, 0, true,
         failed +
             "No space left on the disk. Adding to the file where it lies needs about 4 KiB free past its "
             "end. Save it under another name or in another folder, or free that room. Nothing on the "
             "disk was changed."},
        {"the report past a file-size limit", false, earlier.size() + 10, false,
         failed + "The file would be larger than this system allows. Nothing on the disk was changed."},
        {"a whole file over it", true, 0, false,
         "<file> was not saved.\r\nThe file is append-only: it takes additions at its end, nothing else. "
         "Nothing on the disk was changed."},
        {"the report", false, 0, false, ""},
    };
    for (const char *fs : disks) {
        SCOPED_TRACE(fs);
        const bool ext4 = std::string(fs) == "ext4";
        zntest::ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        // The disk is mounted and used in a child process; its whole result comes back as one
        // text, compared below.
        const std::string out = zntest::RunInChild([&]() -> std::string {
            zntest::SmallDiskAlone disk;
            // A mount failure returns its reason as the result; one starting "unavailable: " is
            // skipped below.
            if (const std::string why = disk.Mount(fs, scratch.Path()); !why.empty())
                return why;
            // dir lies on the small disk; tmp lies in the scratch folder outside it.
            const std::string dir = disk.Root() + "f/", file = dir + "x_RD.txt",
                              tmp = scratch.Path() + "tmp/";
            struct stat before
            {
            };
            if (mkdir(dir.c_str(), 0755) != 0 || mkdir(tmp.c_str(), 0700) != 0 ||
                !zntest::WriteFileBytes(file, Bytes(earlier.begin(), earlier.end())))
                return std::string("set-up failed: ") + std::strerror(errno);
            // The folder, the temporary folder and the file are handed to the ordinary user, who
            // runs every save.
            for (const std::string &path : {dir, tmp, file})
                if (chown(path.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
                    return std::string("set-up failed: ") + std::strerror(errno);
            // before is taken after chattr, so its inode identifies the file to compare with after
            // the remount.
            if (zntest::Run("chattr +a " + zntest::ShellQuote(file)) != 0 || stat(file.c_str(), &before) != 0)
                return "set-up failed: chattr +a";
            std::string rows;
            for (const auto &c : cells) {
                if (c.fullDisk && !ext4)
                    continue;
                // Fill must succeed, or the full-disk cell would test nothing.
                if (c.fullDisk && !disk.Fill())
                    return "set-up failed: the disk is not full";
                std::string box = zntest::RunAsOrdinaryUser([&] {
                    // Temporaries are sent to tmp.
                    setenv("TMPDIR", tmp.c_str(), 1);
                    std::unique_ptr<zntest::FileSizeLimit> limit;
                    if (c.limit)
                        limit = std::make_unique<zntest::FileSizeLimit>(c.limit);
                    // The whole-file cell saves the report as a new file over the old one instead
                    // of appending it.
                    if (c.whole)
                        return ReplaceFileWithText(file, report, false);
                    MessageRecorder rec;
                    db->AppendReport(file);
                    return zntest::JoinBoxes(rec.Texts());
                });
                // The disk is emptied after every cell, whatever the cell did, so the next cell
                // starts with room.
                disk.Unfill();
                for (size_t at; (at = box.find(file)) != std::string::npos;)
                    box.replace(at, file.size(), "<file>");
                // One row per cell: "as expected", or the box actually shown.
                rows += std::string(c.name) + ": " + (box == c.box ? "as expected" : "BOX " + box) + "\n";
            }
            // Contents, attributes and inode are read back only after the remount.
            if (const std::string why = disk.Remount(); !why.empty())
                return "the disk could not be mounted again: " + why;
            const Bytes now = zntest::ReadFileBytes(file);
            std::string attributes;
            zntest::Run("lsattr -d " + zntest::ShellQuote(file) + " 2>&1", &attributes);
            struct stat after
            {
            };
            // The last row classifies the bytes, whether lsattr's flag field holds a, whether the
            // inode is unchanged, and then lists any other names in the folder.
            rows += "holds " +
                    (now == Bytes(earlier.begin(), earlier.end()) ? std::string("the earlier reports")
                     : std::string(now.begin(), now.end()) == earlier + report
                         ? std::string("the earlier reports, then the report")
                         : zn::Format("%zu other bytes", now.size())) +
                    "; " +
                    (attributes.substr(0, attributes.find(' ')).find('a') != std::string::npos
                         ? "append-only"
                         : "lsattr says " + attributes) +
                    "; " +
                    (stat(file.c_str(), &after) == 0 && after.st_ino == before.st_ino ? "the same file"
                                                                                      : "another file") +
                    "; left beside it:";
            for (const std::string &name : zntest::FolderNames(dir))
                if (name != "x_RD.txt")
                    rows += " " + name;
            return rows + "\n";
        });
        // A disk that could not be made skips this file system, and fails it under CI.
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                ADD_FAILURE() << out;
            continue;
        }
        // Expected rows follow the cells, skipping the full disk away from ext4, then one final
        // row: the report once after the earlier ones, still append-only, the same inode, nothing
        // beside it.
        std::string expected;
        for (const auto &c : cells)
            if (ext4 || !c.fullDisk)
                expected += std::string(c.name) + ": as expected\n";
        EXPECT_EQ(out, expected +
                           "holds the earlier reports, then the report; append-only; the same file; left "
                           "beside it:\n");
    }
}

// The report is read by other tools: a German locale must not turn 1.00 into 1,00.
TEST_F(RDStore, NumbersUseADecimalPointUnderAGermanLocale)
{
    // setlocale returns null when the locale is not installed.
    const char *de = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!de) {
        if (zntest::RunningUnderCi())
            FAIL() << "locale de_DE.UTF-8 missing (scripts/deps makes it)";
        GTEST_SKIP() << "locale de_DE.UTF-8 missing";
    }
    char probe[16];
    // Confirms the comma really is in force, so the point in the report below proves something.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the locale really is in force
    Record("PCM", "PCM_0001", {{3, 18}, {1, 12.345f}});
    Record("JPEG2000", "mine", {{0.25f, -1.5f}});
    db->StartStoring("JPEG2000", "open");
    db->StoreRDPoint("JPEG2000", 1.5f, 2.5f, 3, 4);
    // The live status message also uses a decimal point.
    EXPECT_EQ(fake.lastMessage, "(JPEG2000) Store R=1.5 bpp; SNR=2.5 dB");
    std::string report = db->ReportText();
    // The locale is set back before the comparison, so a failing expectation does not leave it in
    // force for later tests.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(report, kPcmAndEzwReport);
}

} // namespace

} // namespace rd_database_test
