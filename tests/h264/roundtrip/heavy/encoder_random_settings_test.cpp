// The seeded random-settings round trip (see random_settings.h) with more seeds than the plain table
// takes: four seeds of 64 rows each, or those of ZN_H264_RANDOM_SEEDS and ZN_H264_RANDOM_ROWS.
#include "random_settings.h"

#include <gtest/gtest.h>

namespace encoder_random_settings_heavy_test {

TEST(EncoderRandomSettingsHeavy, EveryDrawnSettingRoundTrips)
{
    rtcheck::RunRandomSettings(rtcheck::SeedsFromEnvironment({1, 2, 3, 4}), rtcheck::RowsFromEnvironment(64));
}

} // namespace encoder_random_settings_heavy_test
