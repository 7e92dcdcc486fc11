// Sweeps too long for one test deal their runs into slices, each its own test and so its own CTest
// entry: each stays a fraction of the time limit on one busy core, and a machine with more cores runs
// them together. The summary a sweep prints covers every slice its process ran: one under CTest, all
// of them when the program runs alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace zntest {

// Slice k of n takes the k-th of n runs of consecutive numbers from first .. first + count - 1, as
// [from, to); together the slices take every number once.
inline std::pair<unsigned, unsigned> SliceOf(unsigned first, unsigned count, unsigned k, unsigned n)
{
    const auto at = [&](unsigned i) { return first + static_cast<unsigned>(uint64_t{count} * i / n); };
    return {at(k), at(k + 1)};
}

// Names the tests of INSTANTIATE_TEST_SUITE_P(..., ::testing::Range(0u, n), SliceName) Slice1 .. n.
inline std::string SliceName(const ::testing::TestParamInfo<unsigned> &info)
{
    return "Slice" + std::to_string(info.param + 1);
}

// Calls print once, after the program's last test: where a sweep prints what its slices counted.
// Use it to initialise a namespace-scope constant, so it is set up before the tests run.
inline const ::testing::Environment *PrintAfterTheLastTest(std::function<void()> print)
{
    class AtEnd : public ::testing::Environment
    {
    public:
        explicit AtEnd(std::function<void()> print) : m_print(std::move(print)) {}
        void TearDown() override { m_print(); }

    private:
        std::function<void()> m_print;
    };
    return ::testing::AddGlobalTestEnvironment(new AtEnd(std::move(print)));
}

} // namespace zntest
