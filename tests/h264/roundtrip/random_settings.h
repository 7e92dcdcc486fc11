// Seeded random settings that the encoder takes, over every key of the settings file, on small pans of
// the photograph (a few frames, sizes from 32x32 to 80x64): every run must be accepted and round-trip,
// the decoder's output equal to the reconstruction file byte for byte. RTP packet files are turned into
// byte streams for the decoder; data partitions, which the decoder passes over by design, are left to
// the settings soak. A failing row prints its seed, its index and its settings, so that it can be run
// again alone (ZN_H264_RANDOM_ROW codes only the row of that index). ZN_H264_RANDOM_LARGER draws
// pictures up to 176x144 instead; ZN_H264_RANDOM_SECOND_GROUP gives every row a second intra group and
// a last frame number; ZN_H264_RANDOM_LOW_QP codes every row with the variable-length codes at
// quantisers 0 and 1.
#pragma once

#include <initializer_list>
#include <vector>

namespace rtcheck {

// The seeds in ZN_H264_RANDOM_SEEDS (separated by commas), else `otherwise`.
std::vector<unsigned> SeedsFromEnvironment(std::initializer_list<unsigned> otherwise);
// The rows per seed in ZN_H264_RANDOM_ROWS, else `otherwise`.
int RowsFromEnvironment(int otherwise);

// Draws `rows` settings per seed, codes and decodes each and checks it (the test skips without ffmpeg
// or the photograph); prints the count per seed.
void RunRandomSettings(const std::vector<unsigned> &seeds, int rows);

} // namespace rtcheck
