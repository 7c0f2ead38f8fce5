// The extra filters in the encoder's "-vf" stage, on frames made here: their
// registration, the addresses their arguments may name, and values that change
// between frames. (Whole files through "vistrel-cli encode": e2e/cli_encode_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "capture/CaptureDevice.h"
#include "encoder/FFEncoder.h"
#include "encoder/NativeVideoFilter.h"
#include "encoder/Registry.h"
#include "encoder/ValueCells.h"
#include "encoder/VideoFilterChain.h"
#include "filters/ExtraFilters.h"
#include "support/EqualizerFormulas.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Declared first, so it runs before any test has loaded the libraries.
TEST(NativeFilterRegistration, NeedsTheLoadedLibrariesAndThenRegistersBoth) {
    // The argument chooses how a failure shows: true here gives a plain false, while the hue call
    // below passes false and has to throw.
    EXPECT_FALSE(RegisterNativeEqFilter(true));
    try {
        RegisterNativeHueFilter(false);
        ADD_FAILURE() << "registered without the filter stage";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to register video filter. It requires several private APIs of ffmpeg libraries.");
    }
    // The failed attempt must leave no entry behind, or a chain could name a filter whose
    // libraries are not there.
    EXPECT_EQ(encoder::FindVideoFilter("nativehue"), nullptr);

    TFFEncoder encoder;
    ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
    EXPECT_TRUE(RegisterNativeEqFilter(false));
    EXPECT_TRUE(RegisterNativeHueFilter(false));
    EXPECT_TRUE(RegisterNativeEqFilter(false)) << "a second registration does no harm";
    const encoder::NativeVideoFilter* eq = encoder::FindVideoFilter("nativeeq");
    const encoder::NativeVideoFilter* hue = encoder::FindVideoFilter("nativehue");
    ASSERT_TRUE(eq && hue);
    EXPECT_STREQ(eq->description, "Software video equalizer(brightness and contrast)");
    EXPECT_STREQ(hue->description, "Software video equalizer(hue and saturation)");
    EXPECT_STREQ(eq->input_pad, "default");
    EXPECT_STREQ(hue->output_pad, "default");
}

// Set up once for the whole suite: the libraries must be loaded before the filters can register,
// and a failed load leaves the setup at once. Each test then builds its own chain and frames.
class NativeFilters : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TFFEncoder encoder;
        ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
        RegisterNativeEqFilter(false);
        RegisterNativeHueFilter(false);
        gdicapture_register();
    }

    // A 16x8 picture whose luma runs through the range.
    static encoder::FramePtr Picture(AVPixelFormat format) {
        encoder::FramePtr f(av_frame_alloc());
        f->format = format;
        f->width = 16;
        f->height = 8;
        EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
        // A luma sample holds x * 16 + y, so row 0 runs 0, 16, ... 240 and the last sample of row
        // 7 is 247. Past column 15, in row padding or four-byte pixels, the cast wraps modulo 256.
        for (int p = 0; p < 4 && f->data[p]; ++p)
            for (int y = 0; y < f->height; ++y)
                for (int x = 0; x < f->linesize[p]; ++x) f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(x * 16 + y);
        f->pts = 0;
        return f;
    }

    // The pictures leaving `chain` for `in`.
    static std::vector<encoder::FramePtr> Run(encoder::VideoFilterChain& chain, AVFrame* in) {
        // Each picture is kept as a clone, a new reference to its data, so it stays readable after
        // the callback has returned.
        std::vector<encoder::FramePtr> out;
        std::string err;
        EXPECT_TRUE(chain.Filter(in, AVRational{1, 25},
                                 [&](AVFrame* picture, AVRational) {
                                     out.emplace_back(av_frame_clone(picture));
                                     return true;
                                 },
                                 err))
            << err;
        return out;
    }
};

TEST_F(NativeFilters, AnAddressNobodyRegisteredIsRefusedWithoutBeingRead) {
    // Page zero: reading it would end the test at once.
    const std::string address = "8";
    struct Case {
        const char* chain;
        const char* message;
    };
    // The refused address stands third for nativeeq, as brightness, and fourth for nativehue, as
    // saturation. Each message has to name the value as well as the address.
    const Case cases[] = {
        {"nativeeq=0:0:8", "Refused brightness address 8: the program registered no value cell there"},
        {"nativehue=0:0:0:8", "Refused saturation address 8: the program registered no value cell there"},
    };
    for (const Case& c : cases) {
        encoder::VideoFilterChain chain;
        std::string err;
        EXPECT_FALSE(chain.Build(c.chain, 16, 8, AV_PIX_FMT_YUV420P, AVRational{1, 25}, err)) << c.chain;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }

    // The capture device's option takes an address too and falls under the same rule. Here the
    // refusal comes as a negative result of AddTask, with the text left in LastErrMsg.
    TFFEncoder encoder;
    TInputOptions input;
    input.Options = " -f gdicapture -pause_pointer " + address;
    EXPECT_LT(encoder.AddTask("video=0", input), 0);
    EXPECT_NE(encoder.LastErrMsg().find("Refused pause_pointer 8: the program registered no value cell there"),
              std::string::npos)
        << encoder.LastErrMsg();
}

TEST_F(NativeFilters, ValuesFromRegisteredCellsAreReadAgainForEveryFrame) {
    int32_t brightness = 0, contrast = 0;
    // Locals are destroyed in reverse order, so the two integers outlive both their registrations
    // and the chain that reads them.
    const encoder::TValueCellRegistration brightnessCell(&brightness), contrastCell(&contrast);
    // The addresses go into the arguments as decimal text. The 5:5 before them must not count: the
    // first step has 0 in both cells and expects a plain copy.
    const std::string chainText = "nativeeq=5:5:" + std::to_string(reinterpret_cast<intptr_t>(&brightness)) + ":" +
                                  std::to_string(reinterpret_cast<intptr_t>(&contrast));
    encoder::VideoFilterChain chain;
    std::string err;
    ASSERT_TRUE(chain.Build(chainText, 16, 8, AV_PIX_FMT_YUV420P, AVRational{1, 25}, err)) << err;
    encoder::FramePtr in = Picture(AV_PIX_FMT_YUV420P);

    struct Step {
        int32_t brightness, contrast;  // written to the cells before the frame
        int32_t expectBrightness;      // as the filter uses it (and writes it back)
    };
    // The second step stores 150, which the filter limits to 100 and writes back; -30 lies within
    // the range and stays. Going from 100 to -30 also shows that no earlier value lingers.
    for (const Step& step : {Step{0, 0, 0}, Step{150, 0, 100}, Step{-30, 40, -30}}) {
        brightness = step.brightness;
        contrast = step.contrast;
        const auto out = Run(chain, in.get());
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(brightness, step.expectBrightness) << "the clamped value is written back";
        for (int x = 0; x < 16; ++x) {
            const int source = in->data[0][x];
            // Both 0: a copy, not the transform (which would give source - 1).
            const int expected = step.expectBrightness == 0 && step.contrast == 0
                                     ? source
                                     : equalizer::Luma(source, step.expectBrightness, step.contrast);
            // Only row 0 is compared, which already covers 16 luma values from 0 to 240.
            EXPECT_EQ(out[0]->data[0][x], expected) << "x " << x << " brightness " << step.brightness;
        }
        // At 4:2:0 a 16 pixel row has 8 chroma samples, so this compares the first row of the
        // first chroma plane.
        EXPECT_EQ(std::memcmp(out[0]->data[1], in->data[1], 8), 0) << "chroma untouched";
    }
}

TEST_F(NativeFilters, OtherFormatsAreConvertedToOneTheyTake) {
    for (const char* chainText : {"nativehue=0:0", "hflip,nativeeq=10:0,vflip"}) {
        encoder::VideoFilterChain chain;
        std::string err;
        ASSERT_TRUE(chain.Build(chainText, 16, 8, AV_PIX_FMT_BGRA, AVRational{1, 25}, err)) << err;
        encoder::FramePtr in = Picture(AV_PIX_FMT_BGRA);
        const auto out = Run(chain, in.get());
        ASSERT_EQ(out.size(), 1u) << chainText;
        bool taken = false;
        // The format list ends with AV_PIX_FMT_NONE. The list of nativeeq is the measure for both
        // chains, the one with nativehue included.
        for (const AVPixelFormat* p = encoder::FindVideoFilter("nativeeq")->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            taken |= *p == out[0]->format;
        EXPECT_TRUE(taken) << chainText << " gave " << av_get_pix_fmt_name(static_cast<AVPixelFormat>(out[0]->format));
    }
}

}  // namespace
