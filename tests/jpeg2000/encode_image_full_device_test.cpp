// The test codec's EncodeImage on a device that takes no bytes: it fails at once with the writer's
// error. Reading the "stream" back from /dev/full would read zeros without end.
#include "jpeg2000/support/test_codec.h"

#include "platform/errors.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace encode_image_full_device_test { // one namespace per test file: a folder compiles as one source

TEST(J2kTestCodec, EncodeImageFailsAtOnceOnAFullDevice)
{
    if (!std::ifstream("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    zn::MessageRecorder boxes;
    const zn::j2k::memory_image picture = j2ktest::WavePicture(64, 64);
    try {
        j2ktest::EncodeImage(picture, j2ktest::CodecSettings{}, {}, 0, "/dev/full");
        FAIL() << "the write to /dev/full was taken for a stream";
    } catch (const zn::RunAborted &e) {
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
}

} // namespace encode_image_full_device_test
