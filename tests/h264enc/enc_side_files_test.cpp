// The encoder's small side files on a disk that refuses them: the settings file the Apply writes and
// the leaky-bucket file the run leaves for the decoder are replaced whole or not at all, and the run
// ends with the box of its words, the file and the reason. A run's stream and its leaky-bucket file
// are one save: a failure of either keeps the old pair.
#include "h264dec/h264_shared.h"
#include "h264enc/encoder_run_api.h"
#include "h264enc/leaky_bucket.h"
#include "h264enc/settings_file.h"
#include "platform/errors.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/encoder_fixture.h"
#include "support/file_size_limit.h"
#include "support/replace_cases.h"
#include "support/small_save_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace enc_side_files_test { // one namespace per test file: a folder compiles as one source

namespace enc = h264enc;
using Bytes = std::vector<unsigned char>;

namespace {

// The folder of a path, with its '/'.
std::string FolderOf(const std::string &path)
{
    return path.substr(0, path.rfind('/') + 1);
}

TEST(EncoderSideFiles, AFileThatCannotBeSavedKeepsTheOldOne)
{
    enc::SettingsDialogValues values;
    values.input_file = "/seq.yuv";
    values.output_file = "/out.264";
    enc::LeakyBuckets buckets;
    for (uint32_t i = 1; i <= 8; ++i) {
        buckets.Rmin.push_back(100000 * i);
        buckets.Bmin.push_back(50000 / i);
        buckets.Fmin.push_back(20000 / i);
    }
    const auto boxes = [](const std::function<void()> &save) {
        zn::MessageRecorder rec;
        try {
            save();
        } catch (const zn::RunAborted &) {
        }
        return zntest::JoinBoxes(rec.Texts());
    };
    zntest::ExpectSmallSavesFailWithoutATrace({
        {"settings file (WriteSettingsFile)", "H264EncoderSettings.cfg",
         [&](const std::string &path) {
             return boxes([&] { enc::WriteSettingsFile(values, FolderOf(path)); });
         },
         [](const std::string &path, int error) {
             return "Error creating H.263 configuration file\r\n" + zn::NotSavedText(path, error);
         }},
        {"leaky-bucket file (write_leaky_params)", "H264LeakyBucketParam.cfg",
         [&](const std::string &path) { return boxes([&] { enc::write_leaky_params(path, buckets); }); },
         [](const std::string &path, int error) {
             return "Error writing file " + path + "\r\n" + zn::NotSavedText(path, error);
         }},
    });
}

// A run's stream and leaky-bucket file over old ones, with `buckets` buckets (a file of 4 + 12 x buckets
// bytes), the stream with a second name when linked (written in place), under a file-size limit
// standing for a full disk: none (0), from the start, or once `fullAfter` pictures are written. Folder
// names and the boxes (with the temporaries in the folder when each showed) are read back.
struct PairRun : enc::H264EncoderHost
{
    zntest::ScratchDir dir;
    std::string stream, second, params, tmp;
    std::vector<std::string> boxes, temporaries;
    bool ok = false;
    int pictures = 0;
    static inline const Bytes kOldStream = Bytes(40, 's');
    static inline const Bytes kOldParams = Bytes(28, 'p');

    PairRun(bool linked, bool rtp, int buckets, rlim_t limit, int fullAfter = 0)
        : stream(dir.File("out.264")), second(dir.File("second.264")),
          params(dir.File("H264LeakyBucketParam.cfg")), tmp(dir.File("tmp")), m_limit(limit),
          m_fullAfter(fullAfter)
    {
        const int w = 32, h = 32, frames = 3;
        const std::vector<uint8_t> seq = enctest::SyntheticPan(w, h, frames, 1, 1);
        EXPECT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), Bytes(seq.begin(), seq.end())));
        EXPECT_TRUE(zntest::WriteFileBytes(stream, kOldStream));
        EXPECT_TRUE(zntest::WriteFileBytes(params, kOldParams));
        if (linked) {
            EXPECT_EQ(link(stream.c_str(), second.c_str()), 0);
        }
        EXPECT_EQ(mkdir(tmp.c_str(), 0700), 0);
        const std::string settings = enctest::WriteSettings(
            dir.Path(), enctest::DialogValues(dir.File("in.yuv"), w, h, frames, stream),
            {zn::Format("NumberofLeakyBuckets = %d", buckets), zn::Format("OutFileMode = %d", rtp ? 1 : 0)});
        // Staged copies that leave the folder go to the case's own temporary folder.
        const char *tmpBefore = std::getenv("TMPDIR");
        const std::string keep = tmpBefore ? tmpBefore : "";
        setenv("TMPDIR", tmp.c_str(), 1);
        {
            zn::MessageRecorder rec;
            zntest::FolderWhenBoxShows seen(dir.Path());
            try {
                if (m_limit && m_fullAfter == 0)
                    m_full = std::make_unique<zntest::FileSizeLimit>(m_limit);
                enc::H264Encoder(settings, this);
                ok = true;
            } catch (const zn::RunAborted &) {
            }
            m_full.reset();
            boxes = rec.Texts();
            temporaries = seen.Temporaries();
        }
        if (tmpBefore)
            setenv("TMPDIR", keep.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    void h264enc_show_frame(const enc::H264FrameReport &) override
    {
        if (++pictures == m_fullAfter && m_limit)
            m_full = std::make_unique<zntest::FileSizeLimit>(m_limit);
    }
    void h264enc_show_statistics(const enc::H264RunStatistics &) override {}
    void h264enc_append_text(const std::string &) override {}

private:
    rlim_t m_limit;
    int m_fullAfter;
    std::unique_ptr<zntest::FileSizeLimit> m_full;
};

// The stream and its leaky-bucket file are replaced together: the decoder reads the buckets beside a
// stream as that stream's. Where either cannot be saved (a file-size limit stands for a full disk),
// whichever fails first, the stream written beside its old file or over it in place, both keep their
// old bytes under every name and one box names the failure and says the other was not replaced; the
// ordinary run writes both. No temporary is left, in the folder or in the temporary folder.
TEST(EncoderSideFiles, TheStreamAndItsLeakyBucketFileAreReplacedTogether)
{
    constexpr int kFewBuckets = 2, kManyBuckets = 255; // files of 28 and 3064 bytes
    // The stream's length, to set the limits around.
    size_t streamLength = 0;
    int pictures = 0;
    {
        const PairRun plain(false, false, kFewBuckets, 0);
        ASSERT_TRUE(plain.ok) << zntest::JoinBoxes(plain.boxes);
        streamLength = zntest::ReadFileBytes(plain.stream).size();
        pictures = plain.pictures;
    }
    const size_t manyBytes = 4 + 12 * kManyBuckets;
    ASSERT_GT(streamLength, 2 * PairRun::kOldStream.size());
    ASSERT_LT(streamLength + 100, manyBytes) << "the stream must fit below a limit the buckets pass";
    // Between the stream and the large bucket file: only the buckets fail. Below the stream and above
    // the small bucket file: only the stream fails, while the run writes it, or (in place, the disk full
    // once the last picture is written) when the room for it is taken, after the buckets were made whole.
    const rlim_t bucketsFail = (streamLength + manyBytes) / 2;
    const rlim_t streamFails = streamLength / 2;
    enum Outcome { Saved, BucketsFail, StreamFails };
    const struct
    {
        const char *name;
        bool linked, rtp;
        int buckets;
        rlim_t limit;
        int fullAfter; // pictures written before the limit holds
        Outcome outcome;
        bool namesBoth; // the box names the file kept as well (not when the run fails before the buckets)
    } cases[] = {
        {"saved beside", false, false, kManyBuckets, 0, 0, Saved, false},
        {"saved in place", true, false, kManyBuckets, 0, 0, Saved, false},
        {"buckets fail, stream beside", false, false, kManyBuckets, bucketsFail, 0, BucketsFail, true},
        {"buckets fail, stream in place", true, false, kManyBuckets, bucketsFail, 0, BucketsFail, true},
        {"buckets fail, RTP stream in place", true, true, kManyBuckets, bucketsFail, 0, BucketsFail, true},
        {"stream fails while written", false, false, kFewBuckets, streamFails, 0, StreamFails, false},
        {"stream in place fails while written", true, false, kFewBuckets, streamFails, 0, StreamFails, false},
        {"stream in place fails once written", true, false, kFewBuckets, streamFails, pictures, StreamFails,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PairRun r(c.linked, c.rtp, c.buckets, c.limit, c.fullAfter);
        const Bytes stream = zntest::ReadFileBytes(r.stream), params = zntest::ReadFileBytes(r.params);
        if (c.linked) {
            EXPECT_EQ(zntest::ReadFileBytes(r.second), stream) << "the names no longer share the file";
        }
        std::vector<std::string> names = {"H264EncoderSettings.cfg", "H264LeakyBucketParam.cfg", "in.yuv",
                                          "out.264", "tmp"};
        if (c.linked)
            names.push_back("second.264");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(zntest::FolderNames(r.dir.Path()), names);
        EXPECT_TRUE(zntest::FolderNames(r.tmp).empty());
        EXPECT_TRUE(r.temporaries.empty()) << r.temporaries.front() << " was there when the box showed";
        if (c.outcome == Saved) {
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(r.boxes.empty()) << zntest::JoinBoxes(r.boxes);
            EXPECT_GT(stream.size(), PairRun::kOldStream.size());
            ASSERT_EQ(params.size(), manyBytes);
            EXPECT_EQ(Bytes(params.begin(), params.begin() + 4), Bytes({0, 0, 0, kManyBuckets}));
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(stream, PairRun::kOldStream);
        EXPECT_EQ(params, PairRun::kOldParams);
        ASSERT_EQ(r.boxes.size(), 1u) << zntest::JoinBoxes(r.boxes);
        // The file that failed, why, and the other one named as kept.
        const std::string &failed = c.outcome == BucketsFail ? r.params : r.stream;
        const std::string &kept = c.outcome == BucketsFail ? r.stream : r.params;
        const std::string &box = r.boxes[0];
        EXPECT_NE(box.find(failed + " was not saved.\r\n" + zn::WriteFailureReason(EFBIG)), std::string::npos)
            << box;
        if (c.namesBoth) {
            EXPECT_NE(box.find(kept), std::string::npos) << box;
        }
    }
}

} // namespace

} // namespace enc_side_files_test
