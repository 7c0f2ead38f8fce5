// The level of a stretch of sound: the largest sample magnitude as a share of full
// scale, for each sample format the sound path carries, and that share in dBFS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/SoundLevel.h"

namespace {

// The expected peak is the largest magnitude divided by 32768: for {8192, -16384, 4096} that is
// 16384 / 32768 = 0.5. The divisor is the magnitude of the most negative sample, so 32767 stays
// just under 1.
struct TS16Case {
    const char* what;
    std::vector<int16_t> samples;
    float peak;
};

TEST(SoundLevel, PeakOfSigned16BitSamples) {
    const std::vector<TS16Case> cases = {
        {"nothing", {}, 0.0f},
        {"digital silence", {0, 0, 0, 0}, 0.0f},
        {"the larger of either sign", {8192, -16384, 4096}, 0.5f},
        {"the most negative sample is full scale", {-32768, 0}, 1.0f},
        {"the most positive sample falls one step short", {32767}, 32767.0f / 32768.0f},
        {"interleaved channels count alike", {0, 0, 0, -4096}, 0.125f},
    };
    // The empty case passes a count of 0, and data() of an empty vector may be null, so the count
    // alone has to stop the reading.
    for (const TS16Case& c : cases)
        EXPECT_FLOAT_EQ(base::PeakOfS16(c.samples.data(), c.samples.size()), c.peak) << c.what;
}

// A sample counts by its distance from 128, divided by 128: 192 gives 64 / 128 = 0.5 and 96 gives
// 32 / 128 = 0.25.
TEST(SoundLevel, PeakOfUnsigned8BitSamplesIsMeasuredFromTheCentre) {
    struct TCase {
        const char* what;
        std::vector<uint8_t> samples;
        float peak;
    };
    const std::vector<TCase> cases = {
        {"the centre is silence", {128, 128, 128}, 0.0f},
        {"above the centre", {128, 192}, 0.5f},
        {"below the centre", {96, 128}, 0.25f},
        {"zero is full scale", {0, 200}, 1.0f},
        {"255 falls one step short", {255}, 127.0f / 128.0f},
    };
    for (const TCase& c : cases)
        EXPECT_FLOAT_EQ(base::PeakOfU8(c.samples.data(), c.samples.size()), c.peak) << c.what;
}

TEST(SoundLevel, PeakOfFloatSamples) {
    struct TCase {
        const char* what;
        std::vector<float> samples;
        float peak;
    };
    // A NaN compares false with every number, and here it comes first: a maximum that started from
    // the first sample would never get away from it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<TCase> cases = {
        {"silence", {0.0f, -0.0f}, 0.0f},
        {"the larger of either sign", {0.25f, -0.5f, 0.125f}, 0.5f},
        {"over full scale is shown as it is", {1.5f, -0.2f}, 1.5f},
        {"a NaN is not a level", {nan, 0.1f}, 0.1f},
    };
    for (const TCase& c : cases)
        EXPECT_FLOAT_EQ(base::PeakOfFloat(c.samples.data(), c.samples.size()), c.peak) << c.what;
}

// The level is 20 * log10(peak), so 0.1 gives -20 and a peak above 1 gives a positive figure. The
// tolerance matches expected values rounded to four places.
TEST(SoundLevel, PeakInDecibelsOfFullScale) {
    struct TCase {
        float peak;
        double dbfs;
    };
    const std::vector<TCase> cases = {
        {1.0f, 0.0}, {0.1f, -20.0}, {0.01f, -40.0}, {0.5f, -6.0206}, {2.0f, 6.0206},
    };
    for (const TCase& c : cases) EXPECT_NEAR(base::PeakToDbfs(c.peak), c.dbfs, 1e-4) << "peak " << c.peak;

    // Zero has no finite logarithm. isinf is true for both signs, so the sign is checked as well.
    const double silent = base::PeakToDbfs(0.0f);
    EXPECT_TRUE(std::isinf(silent) && silent < 0) << silent;
}

}  // namespace
