// The bytes a decoding reports having used (the module's "Decoded #bits") on damaged streams: the
// fuzz seeds and a stream with resynchronisation markers, cut, with a packet number that jumps, and
// with bytes overwritten. Whatever the damage, only bytes that were read can count, so the figure
// never exceeds the stream, nor the truncation the decoder was given.
#include "jpeg2000/support/test_codec.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace decoded_bytes_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {
struct Stream
{
    std::string name;
    std::vector<uint8_t> bytes;
    j2ktest::DecodeOptions options;
};

// As the fuzz target reads its input: an option byte, then the code-stream.
Stream FromSeed(const std::filesystem::path &file)
{
    const auto raw = zntest::ReadFileBytes(file.string());
    Stream s{file.filename().string(), {}, {}};
    if (raw.empty())
        return s;
    s.bytes.assign(raw.begin() + 1, raw.end());
    s.options = j2ktest::FuzzTargetOptions(raw[0]);
    return s;
}

size_t Find(const std::vector<uint8_t> &b, uint8_t marker)
{
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return b.size();
}

// The decoder's count, or -1 when the run ended with a message.
int32_t BytesUsed(const std::vector<uint8_t> &bytes, const j2ktest::DecodeOptions &o)
{
    int32_t used = -1;
    try {
        j2ktest::DecodeBytes(bytes, o, &used);
    } catch (const zn::RunAborted &) {
        return -1;
    }
    return used;
}
} // namespace

// A 300-byte stream of 65535 layers whose first packet number jumped reported 468 bytes: a packet
// number met inside a packet's body counted with that packet and again with the packet it opens.
TEST(J2kDecodedBytes, NeverMoreThanTheDamagedStreamHolds)
{
    zntest::ScratchDir dir;
    zn::MessageRecorder quiet;
    std::vector<Stream> streams;
    const std::filesystem::path seeds =
        std::filesystem::path(ZN_TEST_DATA_DIR) / "../../fuzz/seeds/j2k_decode";
    for (const auto &entry : std::filesystem::directory_iterator(seeds))
        if (entry.path().extension() != ".md")
            streams.push_back(FromSeed(entry.path()));
    ASSERT_GE(streams.size(), 6u);

    // Resynchronisation markers on, 65535 layers declared, the first packet number jumping. (Each
    // packet carries its 6-byte marker: the least whole stream takes 2449 bytes.)
    j2ktest::CodecSettings settings;
    settings.levels = 2;
    const auto sop = j2ktest::EncodeImage(j2ktest::WavePicture(32, 32), settings, {"-Cpp", "2x2", "-Bresync"},
                                          2600, dir.File("s.j2k"));
    const size_t cod = Find(sop, 0x52), first = Find(sop, 0x91);
    ASSERT_LT(first + 6, sop.size());
    for (int jump : {0, 1, 5, 1000, 65535}) {
        Stream s{"packet numbers jump by " + std::to_string(jump), sop, {}};
        s.bytes[cod + 7] = s.bytes[cod + 8] = 0xFF;
        s.bytes[first + 4] = uint8_t(jump >> 8);
        s.bytes[first + 5] = uint8_t(jump);
        streams.push_back(s);
    }

    std::mt19937 rng(50);
    for (const Stream &s : streams) {
        SCOPED_TRACE(s.name);
        ASSERT_GT(s.bytes.size(), 100u);
        const size_t header = std::min(Find(s.bytes, 0x90), s.bytes.size());
        std::vector<std::vector<uint8_t>> damaged = {s.bytes};
        for (size_t keep : {s.bytes.size() * 2 / 3, s.bytes.size() / 2, header + 20, header + 7})
            damaged.emplace_back(s.bytes.begin(), s.bytes.begin() + long(std::min(keep, s.bytes.size())));
        for (int k = 0; k < 6; ++k) {
            std::vector<uint8_t> b = s.bytes;
            std::uniform_int_distribution<size_t> at(header, b.size() - 1);
            for (int n = 1 + k % 4; n > 0; --n)
                b[at(rng)] = uint8_t(rng());
            damaged.push_back(std::move(b));
        }
        for (size_t i = 0; i < damaged.size(); ++i) {
            const int32_t used = BytesUsed(damaged[i], s.options);
            EXPECT_LE(used, int64_t(damaged[i].size())) << "variant " << i;
        }
        // Given a truncation, the decoder counts no more than it; the main header and the first
        // tile-part's header are read whatever the truncation, so one that falls inside them (half
        // of a stream whose header is most of it) counts those headers and no packet.
        const int64_t headers = int64_t(std::min(Find(s.bytes, 0x93) + 2, s.bytes.size()));
        for (int64_t cut : {int64_t(s.bytes.size()) / 2, int64_t(header) + 30}) {
            j2ktest::DecodeOptions o = s.options;
            o.truncation = cut;
            const int32_t used = BytesUsed(s.bytes, o);
            EXPECT_LE(used, std::max(cut, headers)) << "truncated to " << cut;
            if (cut < headers && used >= 0) {
                EXPECT_EQ(used, headers) << "truncated to " << cut;
            }
        }
    }
}

} // namespace decoded_bytes_test
