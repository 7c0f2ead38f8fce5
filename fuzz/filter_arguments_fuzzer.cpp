// The "-vf" chain with the program's own filters and fuzzed arguments: the chain
// is built for a small picture, as the encoder builds it from an option string,
// and one picture goes through it. The names come from a fixed list, so the
// arguments of "nativeeq" and "nativehue" are what varies, beside a few of
// libavfilter's cheap filters around them.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "encoder/NativeVideoFilter.h"
#include "encoder/VideoFilterChain.h"
#include "filters/ExtraFilters.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    encoder::EnableFilterStage();
    RegisterNativeEqFilter(true);
    RegisterNativeHueFilter(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static const char* const names[] = {"nativeeq", "nativehue", "null", "hflip", "format=yuv444p"};
    std::string chain;
    for (int n = input.ConsumeIntegralInRange(1, 4); n > 0; --n) {
        const char* name = names[input.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
        if (!chain.empty()) chain += ',';
        chain += name;
        if (std::string(name).starts_with("native") && input.ConsumeBool()) {
            // A separator in the arguments would start a filter of any name.
            std::string args = input.ConsumeRandomLengthString(48);
            for (char& c : args)
                if (c == ',' || c == ';' || c == '[' || c == ']' || c == '\0') c = ':';
            chain += '=' + args;
        }
    }
    encoder::VideoFilterChain filters;
    std::string err;
    constexpr int kWidth = 16, kHeight = 8;
    if (!filters.Build(chain, kWidth, kHeight, AV_PIX_FMT_YUV420P, AVRational{1, 30}, err)) return 0;

    AVFrame* picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    picture->pts = 0;
    if (av_frame_get_buffer(picture, 0) == 0) {
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < (plane ? kHeight / 2 : kHeight); ++y)
                for (int x = 0; x < (plane ? kWidth / 2 : kWidth); ++x)
                    picture->data[plane][y * picture->linesize[plane] + x] = static_cast<uint8_t>(x * 16 + y);
        filters.Filter(picture, AVRational{1, 30}, [](AVFrame*, AVRational) { return true; }, err);
    }
    av_frame_free(&picture);
    return 0;
}
