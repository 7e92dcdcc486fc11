// Streams whose headers declare pictures far beyond memory, decoded as the module's Apply decodes them
// (Jpeg2000Decode into a work image), each in a child process of its own: the run ends with its
// message within a second and a hundred megabytes. And memory that runs out anywhere inside a run
// ends that run with a message, never the process.
#include "image/cdib.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/module/jp2_apply.h"
#include "jpeg2000/support/test_codec.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>

namespace engine_limits_test { // one namespace per test file: a folder compiles as one source

namespace {

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:", "VmSize:"); -1 when it cannot be read.
long StatusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) {
            std::istringstream value(line.substr(std::strlen(field)));
            long kb = -1;
            value >> kb;
            return kb;
        }
    return -1;
}

enum Outcome { kMessage, kPicture, kSilentAbort, kOtherError, kNoReport };

struct Bounded
{
    Outcome outcome = kNoReport;
    double seconds = 0;
    long peak_growth_kb = -1; // resident memory at its peak during the run, over what was there before
};

// Runs one decode in a child process. The child's resident peak is measured from a freshly reset
// high-water mark; its address space may grow by `headroom_mb` at most, so that a regression ends
// the child rather than taking the machine's memory; a hang ends it after 60 s.
Bounded RunInChild(const std::function<Outcome()> &run, long headroom_mb)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(60);
        const long size_kb = StatusKb("VmSize:");
        if (size_kb > 0) {
            const rlim_t limit = (rlim_t(size_kb) + rlim_t(headroom_mb) * 1024) * 1024;
            rlimit r{limit, limit};
            setrlimit(RLIMIT_AS, &r);
        }
        std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark starts at the current size
        const long before = StatusKb("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        Bounded b;
        b.outcome = run();
        b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long peak = StatusKb("VmHWM:");
        b.peak_growth_kb = before >= 0 && peak >= 0 ? peak - before : -1;
        const ssize_t written = write(fds[1], &b, sizeof b);
        _exit(written == ssize_t(sizeof b) ? 0 : 1);
    }
    close(fds[1]);
    Bounded b;
    if (pid > 0) {
        if (read(fds[0], &b, sizeof b) != ssize_t(sizeof b))
            b = Bounded{};
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            b.outcome = kNoReport;
    }
    close(fds[0]);
    return b;
}

// Decodes `stream` as the module does; the outcome says how the run ended.
Outcome ModuleDecode(const std::string &stream)
{
    zn::MessageRecorder messages;
    CDib target;
    try {
        Jpeg2000Params p;
        Jpeg2000Decode(p, stream, &target);
    } catch (const zn::RunAborted &) {
        return messages.Count() > 0 ? kMessage : kSilentAbort;
    } catch (...) {
        return kOtherError;
    }
    return kPicture;
}

// A fuzz seed's code-stream (the seed's first byte is the fuzz target's option byte) as a file.
std::string SeedStream(const std::string &seed, zntest::ScratchDir &dir)
{
    const auto raw = zntest::ReadFileBytes(
        (std::filesystem::path(ZN_TEST_DATA_DIR) / "../../fuzz/seeds/j2k_decode" / seed).string());
    if (raw.size() < 2)
        return {};
    const std::string path = dir.File(seed + ".j2k");
    zntest::WriteFileBytes(path, {raw.begin() + 1, raw.end()});
    return path;
}

const char *Name(Outcome o)
{
    static const char *const names[] = {"message", "picture", "silent abort", "other error", "no report"};
    return names[o];
}
} // namespace

// One tile of 2^31 - 1 samples squared made the structure estimate overflow, so the memory cap let
// 2^52 code-blocks through: the process died of std::bad_alloc after seconds, or grew past 20 GB.
TEST(J2kEngineLimits, AHugeDeclaredPictureEndsTheModulesRunWithinASecondAndAHundredMegabytes)
{
    zntest::ScratchDir dir;
    for (const char *seed : {"one_tile_of_2_31_-_1_squared", "a_picture_of_2_31_-_1_squared"}) {
        SCOPED_TRACE(seed);
        const std::string stream = SeedStream(seed, dir);
        ASSERT_FALSE(stream.empty());
        const Bounded b = RunInChild([&] { return ModuleDecode(stream); }, 1024);
        EXPECT_EQ(b.outcome, kMessage) << Name(b.outcome);
        EXPECT_LT(b.seconds, 1.0);
        EXPECT_GE(b.peak_growth_kb, 0);
        EXPECT_LT(b.peak_growth_kb, 100 * 1024);
    }
}

// A picture the decoder's structure limit admits (16384 x 16384 in one tile), decoded with 64 MB of
// address space to spare: whichever allocation fails first, the run ends with a message.
TEST(J2kEngineLimits, ADecodeThatRunsOutOfMemoryEndsWithAMessage)
{
    if (zntest::kUnderSanitizers)
        GTEST_SKIP() << "the address sanitizer's allocator ends the process when memory runs out";
    zntest::ScratchDir dir;
    zn::MessageRecorder quiet;
    j2ktest::CodecSettings settings;
    settings.levels = 4;
    settings.reversible = true;
    auto stream = j2ktest::EncodeImage(j2ktest::WavePicture(32, 32), settings, {"-Cblk", "32"}, 0,
                                       dir.File("small.j2k"));
    // The SIZ segment's picture and tile sizes, each a 32-bit field.
    size_t siz = 0;
    while (siz + 1 < stream.size() && !(stream[siz] == 0xFF && stream[siz + 1] == 0x51))
        ++siz;
    ASSERT_LT(siz + 30, stream.size());
    for (size_t field : {2, 6, 18, 22}) {
        const size_t at = siz + 4 + field;
        stream[at] = stream[at + 1] = 0;
        stream[at + 2] = 0x40; // 16384
        stream[at + 3] = 0;
    }
    const std::string path = dir.File("large.j2k");
    ASSERT_TRUE(zntest::WriteFileBytes(path, {stream.begin(), stream.end()}));
    const Bounded b = RunInChild([&] { return ModuleDecode(path); }, 64);
    EXPECT_EQ(b.outcome, kMessage) << Name(b.outcome);
}

TEST(J2kEngineLimits, ExhaustedMemoryAnywhereInARunEndsItWithTheAllocationMessage)
{
    zn::MessageRecorder messages;
    const auto ends = [&](auto thrown) {
        messages.Clear();
        try {
            zn::j2k::run_within_memory([&]() -> int { throw thrown; });
        } catch (const zn::RunAborted &e) {
            EXPECT_EQ(e.Code(), zn::kMessageShown);
            EXPECT_TRUE(messages.Contains("local_malloc - Failed to allocate memory"));
            return true;
        }
        return false;
    };
    EXPECT_TRUE(ends(std::bad_alloc()));
    EXPECT_TRUE(ends(std::length_error("vector")));
    // Other errors pass through as they are.
    EXPECT_THROW(zn::j2k::run_within_memory([]() -> int { throw zn::RunAborted("other"); }), zn::RunAborted);
    EXPECT_EQ(zn::j2k::run_within_memory([] { return 7; }), 7);
}

} // namespace engine_limits_test
