// The encoder's small side files on a disk that refuses them: the settings file the Apply writes and
// the leaky-bucket file the run leaves for the decoder are replaced whole or not at all, and the run
// ends with the box of its words, the file and the reason.
#include "h264dec/h264_shared.h"
#include "h264enc/leaky_bucket.h"
#include "h264enc/settings_file.h"
#include "platform/errors.h"
#include "platform/file_replace.h"
#include "platform/messages.h"
#include "support/replace_cases.h"
#include "support/small_save_cases.h"

#include <gtest/gtest.h>

namespace enc_side_files_test { // one namespace per test file: a folder compiles as one source

namespace enc = h264enc;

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

} // namespace

} // namespace enc_side_files_test
