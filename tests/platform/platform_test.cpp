// The platform services that engines rely on: messages, random numbers, temp files and paths.
#include "platform/keypoll.h"
#include "platform/large_memory.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/tempfile.h"
#include "support/test_support.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace platform_test { // one namespace per test file: a folder compiles as one source

using namespace zn;

TEST(Messages, RecorderKeepsTextsAndAnswersFromScript)
{
    MessageRecorder rec;
    rec.Script({MsgAnswer::No});
    EXPECT_EQ(ShowMessage("Continue?", MsgButtons::YesNo), MsgAnswer::No);
    // Script exhausted: the default button answers, as Enter would.
    EXPECT_EQ(ShowMessage("Again?", MsgButtons::YesNoCancel), MsgAnswer::Yes);
    EXPECT_EQ(ShowMessage("Done"), MsgAnswer::Ok);
    EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"Continue?", "Again?", "Done"}));
}

// A question names its default button by place; it is recorded, and Enter (an unscripted answer, or
// no handler at all) gives it.
TEST(Messages, DefaultButtonIsRecordedAndAnswersEnter)
{
    const struct
    {
        MsgButtons buttons;
        MsgDefault choice;
        MsgAnswer enter;
    } cases[] = {
        {MsgButtons::Ok, MsgDefault::First, MsgAnswer::Ok},
        {MsgButtons::Ok, MsgDefault::Second, MsgAnswer::Ok}, // past the row: the first
        {MsgButtons::OkCancel, MsgDefault::Second, MsgAnswer::Cancel},
        {MsgButtons::YesNo, MsgDefault::First, MsgAnswer::Yes},
        {MsgButtons::YesNo, MsgDefault::Second, MsgAnswer::No},
        {MsgButtons::YesNo, MsgDefault::Third, MsgAnswer::Yes},
        {MsgButtons::YesNoCancel, MsgDefault::Second, MsgAnswer::No},
        {MsgButtons::YesNoCancel, MsgDefault::Third, MsgAnswer::Cancel},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons) * 10 + static_cast<int>(c.choice));
        {
            MessageRecorder rec;
            EXPECT_EQ(ShowMessage("?", c.buttons, MsgIcon::Question, "Zantho", c.choice), c.enter);
            ASSERT_EQ(rec.Count(), 1u);
            EXPECT_EQ(rec.Messages()[0].defaultButton, c.choice);
        }
        const MessageHandler none = SetMessageHandler({});
        EXPECT_EQ(ShowMessage("?", c.buttons, MsgIcon::Question, "Zantho", c.choice), c.enter);
        SetMessageHandler(none);
    }
    // Callers that name none get the first button.
    MessageRecorder rec;
    ShowMessage("Continue?", MsgButtons::YesNo);
    EXPECT_EQ(rec.Messages()[0].defaultButton, MsgDefault::First);
}

TEST(Messages, NestedRecordersRestoreTheOuterOne)
{
    MessageRecorder outer;
    {
        MessageRecorder inner;
        ShowMessage("inner");
        EXPECT_EQ(inner.Count(), 1u);
    }
    ShowMessage("outer");
    EXPECT_EQ(outer.Texts(), std::vector<std::string>{"outer"});
}

TEST(Messages, FormatHasNoFixedBuffer)
{
    std::string longPath(5000, 'a');
    std::string s = Format("Cannot open file %s", longPath.c_str());
    EXPECT_EQ(s.size(), 17 + longPath.size());
}

// Messages, reports and tables are read back by programs: the number format must not follow the
// user's locale, and formatting must not switch the process locale either.
TEST(Messages, FormatUsesTheDecimalPointUnderAGermanLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        if (zntest::RunningUnderCi())
            FAIL() << "locale de_DE.UTF-8 missing (scripts/deps makes it)";
        GTEST_SKIP() << "locale de_DE.UTF-8 missing";
    }
    const std::string s = Format("%.2f %g", 2.5, 0.125);
    const std::string processPoint = std::localeconv()->decimal_point;
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(s, "2.50 0.125");
    EXPECT_EQ(processPoint, ",");
}

TEST(Random, RangeAndReproducibility)
{
    SeedRand(12345);
    std::vector<int> first;
    int lo = 1 << 30, hi = -1;
    for (int i = 0; i < 100000; ++i) {
        int v = Rand();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (i < 10)
            first.push_back(v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, kRandMax);
    SeedRand(12345);
    for (int v : first)
        EXPECT_EQ(Rand(), v);
}

TEST(Random, PinnedSeedMakesClockSeedingReproducible)
{
    PinRandSeed(7);
    SeedRandFromClock();
    int a = Rand();
    SeedRandFromClock();
    EXPECT_EQ(Rand(), a);
    UnpinRandSeed();
}

TEST(TempFiles, CreatedWithPrefixInFolder)
{
    zntest::ScratchDir dir;
    TempFile t1 = CreateTempFile(dir.Path(), "sph");
    TempFile t2 = CreateTempFile(dir.Path(), "sph");
    ASSERT_TRUE(t1.file && t2.file);
    EXPECT_NE(t1.path, t2.path);
    EXPECT_EQ(t1.path.rfind(dir.Path() + "sph", 0), 0u);
    std::fclose(t1.file);
    std::fclose(t2.file);
    TempFile bad = CreateTempFile(dir.Path() + "missing/", "ezw");
    EXPECT_EQ(bad.file, nullptr);
    EXPECT_TRUE(bad.path.empty());
}

TEST(Paths, Table)
{
    EXPECT_TRUE(ContainsNoCase("/data/Clip.YUV", ".yuv"));
    EXPECT_TRUE(EndsWithNoCase("/data/Plot.EPS", ".eps"));
    EXPECT_FALSE(EndsWithNoCase("eps", ".eps"));
    EXPECT_EQ(FileName("/a/b/c.tif"), "c.tif");
    EXPECT_EQ(FileName("c.tif"), "c.tif");
    EXPECT_EQ(DirName("/a/b/c.tif"), "/a/b/");
    EXPECT_EQ(TitleBeforeFirstDot("/x.y/photo.small.bmp"), "photo");
    EXPECT_EQ(TitleBeforeFirstDot("/x/.hidden.bmp"), ".hidden.bmp");
    // A title keeps every dot but the final extension's; folders never count.
    const struct
    {
        const char *path, *title, *ext;
    } names[] = {
        {"/r/JPEG2000_coins_0.50_0.50.tif", "JPEG2000_coins_0.50_0.50", ".tif"},
        {"/r/camera.v2.final.bmp", "camera.v2.final", ".bmp"},
        {"/v/x.yuv.old.yuv", "x.yuv.old", ".yuv"},
        {"/v/pan.a.YUV", "pan.a", ".yuv"},
        {"/v/take.264", "take", ".264"},
        {"/x.y/noext", "noext", ""},
        {"/x/.hidden", ".hidden", ""},
        {"/x/.hidden.bmp", ".hidden", ".bmp"},
        {"/x/trailing.", "trailing", "."},
        {"plain.y", "plain", ".y"},
    };
    for (const auto &n : names) {
        EXPECT_EQ(TitleWithoutExtension(n.path), n.title) << n.path;
        EXPECT_EQ(FinalExtension(n.path), n.ext) << n.path;
    }
    EXPECT_EQ(WithTrailingSlash("/home/u"), "/home/u/");
    EXPECT_EQ(WithTrailingSlash("/home/u//"), "/home/u/");
    EXPECT_EQ(WithTrailingSlash("/"), "/");
    EXPECT_EQ(WithTrailingSlash(""), "");
}

// The large-page hint changes no byte: blocks of every size and alignment around the threshold and
// the 2 MB page keep what was written before and after it, zeros included.
TEST(LargeMemory, HintKeepsEveryByte)
{
    AdviseLargeBlock(nullptr, kLargeBlockBytes * 2); // nothing to advise
    const std::size_t MB = std::size_t{1} << 20;
    for (std::size_t bytes : {std::size_t{1}, kLargeBlockBytes - 1, kLargeBlockBytes, 5 * MB + 4093, 9 * MB})
        for (std::size_t skew : {std::size_t{0}, std::size_t{8}, std::size_t{4096 + 3}}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes at offset " << skew);
            auto *block = static_cast<unsigned char *>(std::calloc(bytes + skew, 1));
            ASSERT_NE(block, nullptr);
            block[skew] = 7;
            AdviseLargeBlock(block + skew, bytes);
            EXPECT_EQ(block[skew], 7);
            EXPECT_EQ(block[skew + bytes - 1], bytes == 1 ? 7 : 0);
            for (std::size_t k = 1; k < bytes; k += 4093)
                block[skew + k] = static_cast<unsigned char>(k);
            for (std::size_t k = 1; k < bytes; k += 4093)
                ASSERT_EQ(block[skew + k], static_cast<unsigned char>(k));
            std::free(block);
        }
    std::vector<double, LargeBlockAllocator<double>> plane(kLargeBlockBytes / sizeof(double) + 3, 0.5);
    EXPECT_EQ(plane.front(), 0.5);
    EXPECT_EQ(plane.back(), 0.5);
}

// Large pages are asked for only where the kernel gives them without compacting memory in the
// faulting thread; under "always" the kernel backs blocks unasked and the hint would only add waits.
TEST(LargeMemory, HintOnlyWhereTheKernelDoesNotStall)
{
    struct Case
    {
        const char *enabled, *defrag;
        bool hint;
    };
    const Case cases[] = {
        {"always [madvise] never", "always defer defer+madvise [madvise] never", false},
        {"always [madvise] never", "always defer [defer+madvise] madvise never", false},
        {"always [madvise] never", "[always] defer defer+madvise madvise never", false},
        {"always [madvise] never", "always [defer] defer+madvise madvise never", true},
        {"always [madvise] never", "always defer defer+madvise madvise [never]", true},
        {"[always] madvise never", "always [defer] defer+madvise madvise never", false},
        {"[always] madvise never", "always defer defer+madvise [madvise] never", false},
        {"always madvise [never]", "always [defer] defer+madvise madvise never", false},
        {"", "", false},                          // no such settings: no hint
        {"always madvise never", "defer", false}, // nothing in force
    };
    for (const Case &c : cases)
        EXPECT_EQ(LargePagesWithoutStall(c.enabled, c.defrag), c.hint) << c.enabled << " / " << c.defrag;
}

// A freed large block waits for the next request of its size, which gets it back without touching a
// new page; a zero-filled request gets zeros all the same. Small blocks come from the heap.
TEST(LargeMemory, StoreKeepsFreedBlocksForTheSameSize)
{
    ReleaseIdleLargeBlocks();
    EXPECT_EQ(IdleLargeBlockBytes(), 0u);
    const std::size_t MB = std::size_t{1} << 20;
    const std::size_t bytes = 5 * MB + 12345;
    auto *a = static_cast<unsigned char *>(AllocateLargeBlock(bytes, true));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % (2 * MB), 0u);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[bytes - 1], 0);
    std::memset(a, 0xA5, bytes);
    FreeLargeBlock(a);
    EXPECT_EQ(IdleLargeBlockBytes(), 6 * MB);                                      // kept in whole 2 MB pages
    auto *b = static_cast<unsigned char *>(AllocateLargeBlock(bytes - 100, true)); // same pages
    EXPECT_EQ(b, a);
    EXPECT_EQ(IdleLargeBlockBytes(), 0u);
    for (std::size_t k = 0; k < bytes - 100; k += 4093)
        ASSERT_EQ(b[k], 0) << k;
    EXPECT_EQ(b[bytes - 101], 0);
    auto *c = static_cast<unsigned char *>(AllocateLargeBlock(bytes, false)); // none kept: a new one
    EXPECT_NE(c, b);
    c[bytes - 1] = 1;
    FreeLargeBlock(b);
    FreeLargeBlock(c);
    EXPECT_EQ(IdleLargeBlockBytes(), 12 * MB);
    // Small blocks, and blocks of the heap, are not kept.
    void *small = AllocateLargeBlock(kLargeBlockBytes - 1, true);
    FreeLargeBlock(small);
    FreeLargeBlock(std::malloc(100));
    FreeLargeBlock(nullptr);
    EXPECT_EQ(IdleLargeBlockBytes(), 12 * MB);
    ReleaseIdleLargeBlocks();
    EXPECT_EQ(IdleLargeBlockBytes(), 0u);
}

// What is kept is bounded: beyond the bound the oldest kept blocks go back to the system.
TEST(LargeMemory, KeptBlocksAreBounded)
{
    ReleaseIdleLargeBlocks();
    const std::size_t part = kIdleLargeBlockBytes / 3; // a multiple of 2 MB
    std::vector<void *> blocks;
    for (int k = 0; k < 4; ++k)
        blocks.push_back(AllocateLargeBlock(part, false)); // never written: no page is touched
    for (void *p : blocks)
        FreeLargeBlock(p);
    EXPECT_EQ(IdleLargeBlockBytes(), 3 * part);
    EXPECT_EQ(AllocateLargeBlock(part, false), blocks[3]); // the most recent one first
    FreeLargeBlock(blocks[3]);
    void *huge = AllocateLargeBlock(kIdleLargeBlockBytes + 1, false);
    FreeLargeBlock(huge); // larger than the bound: never kept
    EXPECT_EQ(IdleLargeBlockBytes(), 3 * part);
    ReleaseIdleLargeBlocks();
    EXPECT_EQ(IdleLargeBlockBytes(), 0u);
}

TEST(KeyPoll, ForgettingCallsTheInstalledForgetter)
{
    ForgetKeyPresses(); // none installed: nothing happens
    int calls = 0;
    KeyForgetter old = SetKeyForgetter([&] { ++calls; });
    ForgetKeyPresses();
    EXPECT_EQ(calls, 1);
    SetKeyForgetter(old);
}

TEST(KeyPoll, ScriptedPoller)
{
    int calls = 0;
    KeyPoller old = SetKeyPoller([&] { return ++calls == 2; });
    EXPECT_FALSE(TakeKeyPress());
    EXPECT_TRUE(TakeKeyPress());
    SetKeyPoller(old);
}

} // namespace platform_test
