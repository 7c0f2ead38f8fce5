#include "encoder/VideoPath.h"

#include <algorithm>
#include <new>
#include <string>

#include "encoder/Muxer.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace encoder {
namespace {

// A gap in a constant-rate output is filled with repeated frames up to this length.
constexpr int kMaxRepeatSeconds = 10;
// Variable rate: an unchanged screen is encoded once in this long. Each one
// pushes an earlier one out of the encoder (x264 holds back one for each of its
// threads, two for a picture up to 1080p30, and a fragmented file one more until
// the next gives its duration), so with the fragment that has to be written a
// killed recording's still picture ends within about two seconds of the kill
// (1.5 s measured); a changed one is pushed out at once.
constexpr int64_t kStillFrameUs = 500000;
// Variable rate: a keyframe is asked for when the last is this old. A still
// screen sends a frame every half second, so keyframes stay under ten seconds apart.
constexpr int64_t kKeyframeEveryUs = 8000000;
// Variable rate: the first frames of a file go out on every slot, still or not.
// A player has no rate in an MP4 whose frames last unequally: libavformat takes
// the common divisor of the frames' spacing as it reads them, after ignoring the
// first four, so a still screen's half-second repeats (15 slots) and the
// timestamp's changes could make a 29.95 fps recording read as 9.98 or 2 fps.
// Spacings of one slot past the ignored ones fix the divisor at one slot.
constexpr int64_t kFramesOnEverySlot = 8;

// Screen pixels carry no meaningful alpha; scaling from the "no alpha" twin of a
// format makes the scaler write alpha 255, as the hook's bitmap promises.
AVPixelFormat WithoutAlpha(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_BGRA: return AV_PIX_FMT_BGR0;
        case AV_PIX_FMT_RGBA: return AV_PIX_FMT_RGB0;
        case AV_PIX_FMT_ARGB: return AV_PIX_FMT_0RGB;
        case AV_PIX_FMT_ABGR: return AV_PIX_FMT_0BGR;
        default: return f;
    }
}

}  // namespace

VideoPath::VideoPath(EncoderTask::State::Output& out, EncoderTask::State::Progress& progress, Muxer& muxer,
                     const TaskRunHooks& hooks, int taskIndex, bool liveInput)
    : FOut(out), FProgress(progress), FMuxer(muxer), FHooks(hooks), FTaskIndex(taskIndex), FAskEveryFrame(liveInput) {}

bool VideoPath::Prepare(std::string& err) {
    // The bitmap is made on first need (FillBitmap): a recording of the screen at
    // its own size with nothing drawn on it never needs one, and 8 MB at 1080p
    // first touched cost 20 to 25 ms of page faults at every start.
    FBitmapStride = FFALIGN(FOut.encWidth * 4, 64);
    FBitmap.clear();
    for (auto& f : FYuv) {
        f.reset(av_frame_alloc());
        if (!f) {
            err = "Out of memory for video frames";
            return false;
        }
        f->format = FOut.videoEncoder->pix_fmt;
        f->width = FOut.encWidth;
        f->height = FOut.encHeight;
        if (av_frame_get_buffer(f.get(), 64) < 0) {
            err = "Out of memory for video frames";
            return false;
        }
    }
    return FToEncoder.Init(FOut.encWidth, FOut.encHeight, FOut.videoEncoder->pix_fmt, err);
}

bool VideoPath::FillBitmap(const AVFrame* picture, std::string& err) {
    if (FBitmap.empty()) {
        try {
            FBitmap.assign(static_cast<size_t>(FBitmapStride) * FOut.encHeight, 0);
        } catch (const std::bad_alloc&) {
            err = "Out of memory for a " + std::to_string(FOut.encWidth) + "x" + std::to_string(FOut.encHeight) + " bitmap";
            return false;
        }
    }
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
    if ((fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_BGR0) && picture->width == FOut.width && picture->height == FOut.height) {
        CopyBgraOpaque(picture->data[0], picture->linesize[0], FBitmap.data(), FBitmapStride, FOut.width, FOut.height);
        return true;
    }
    FToBitmap.reset(sws_getCachedContext(FToBitmap.release(), picture->width, picture->height, WithoutAlpha(fmt), FOut.width,
                                        FOut.height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!FToBitmap) {
        err = std::string("Cannot scale ") + (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?") + " " +
              std::to_string(picture->width) + "x" + std::to_string(picture->height) + " to the output size";
        return false;
    }
    uint8_t* dst[4] = {FBitmap.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {FBitmapStride, 0, 0, 0};
    sws_scale(FToBitmap.get(), picture->data, picture->linesize, 0, picture->height, dst, dstStride);
    return true;
}

bool VideoPath::CallHook(const AVFrame* picture, int64_t tUs, std::string& err) {
    if (!FHooks.VideoOutputHook || FHookStopped) return true;
    TBitmap bmp{FBitmap.data(), FOut.width, FOut.height, FBitmapStride};
    THookInfo info;
    info.TaskIndex = FTaskIndex;
    info.Bitmap = &bmp;
    info.FrameNumber = FHookFrameNumber++;
    info.PTS = std::max<int64_t>(tUs, 0);
    info.Update = true;
    info.StopHook = false;
    FHooks.VideoOutputHook(info);
    if (info.StopHook) FHookStopped = true;
    // The handler declined its drawing: the frame goes out as it came in.
    return info.Update || FillBitmap(picture, err);
}

VideoPath::HookPlan VideoPath::AskHook(int64_t tUs, bool repeat) {
    if (!FHooks.VideoOutputHook || FHookStopped) return {true, false};
    if (!repeat && !FAskEveryFrame) return {false, false};
    // The question comes without a bitmap: a handler that does not know it draws
    // nothing and leaves both answers false, and the picture is drawn afresh.
    THookInfo info;
    info.TaskIndex = FTaskIndex;
    info.Bitmap = nullptr;
    info.FrameNumber = FHookFrameNumber;
    info.PTS = std::max<int64_t>(tUs, 0);
    info.Repeat = repeat;
    FHooks.VideoOutputHook(info);
    if (info.StopHook) {
        FHookStopped = true;
        return {true, false};  // the drawing goes from this frame on
    }
    return {info.DrawsNothing, repeat && info.Unchanged};
}

void VideoPath::Skipped(bool repeat) {
    if (!repeat) FInputAhead = true;
}

bool VideoPath::Encode(const AVFrame* picture, int64_t tUs, bool repeat, std::string& err) {
    if (tUs == AV_NOPTS_VALUE) tUs = FProgress.durationUs;
    AVCodecContext* enc = FOut.videoEncoder.get();
    int64_t slot = 0;
    if (FOut.onGrid) {
        slot = av_rescale_q_rnd(std::max<int64_t>(tUs, 0), kMicroseconds, enc->time_base,
                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (FLast >= 0 && slot < FNextSlot) {  // more frames than the grid holds: drop
            Skipped(repeat);
            return true;
        }
    }
    const HookPlan plan = AskHook(tUs, repeat);
    if (repeat && !FInputAhead && FLast >= 0 && (plan.unchanged || (plan.drawsNothing && !FHookDrewLast)))
        return Repeat(slot, tUs, err);

    // A new picture, or a new drawing on the same one: the bitmap is made afresh
    // from the input, since the hook's last drawing is in it.
    const int cur = FLast < 0 ? 0 : 1 - FLast;
    AVFrame* frame = FYuv[cur].get();
    // Nothing to draw and already the encoder's picture: it goes in as it is. The
    // way through the bitmap would round every sample twice (to RGB and back).
    const bool asItIs = plan.drawsNothing && picture->format == frame->format && picture->width == frame->width &&
                        picture->height == frame->height;
    // Nothing to draw on a screen picture of the encoder's size: converted
    // straight from the input, without the copy into the bitmap.
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
    const bool direct = plan.drawsNothing && !asItIs && (fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_BGR0) &&
                        picture->width == FOut.encWidth && picture->height == FOut.encHeight &&
                        FOut.width == FOut.encWidth && FOut.height == FOut.encHeight;
    if (plan.drawsNothing && FHooks.VideoOutputHook && !FHookStopped) ++FHookFrameNumber;  // a frame the hook declined
    if (!asItIs && !direct) {
        if (!FillBitmap(picture, err) || (!plan.drawsNothing && !CallHook(picture, tUs, err))) return false;
        PadEdges(FBitmap.data(), FBitmapStride, FOut.width, FOut.height, FOut.encWidth, FOut.encHeight);
    }
    FHookDrewLast = !plan.drawsNothing;
    if (av_frame_make_writable(frame) < 0) {
        err = "Out of memory for a video frame";
        return false;
    }
    if (asItIs) {
        if (av_frame_copy(frame, picture) < 0) {
            err = "Cannot copy a video frame";
            return false;
        }
    } else if (direct) {
        FToEncoder.Convert(picture->data[0], picture->linesize[0], frame);
    } else {
        FToEncoder.Convert(FBitmap.data(), FBitmapStride, frame);
    }
    FInputAhead = false;

    if (FOut.constantRate) {
        // A gap in the input is filled with the previous picture (the first picture
        // fills the slots before it), so the file keeps its constant rate.
        if (!FillGrid(FLast >= 0 ? FYuv[FLast].get() : frame, slot, err)) return false;
        frame->pts = slot;
        FNextSlot = slot + 1;
    } else {
        PlaceVariable(frame, slot, tUs);
        FMustComeOut = FFramesSent + 1;
    }
    if (!EncodeFrame(frame, err)) return false;
    FLast = cur;
    return true;
}

bool VideoPath::FillGrid(AVFrame* fill, int64_t slot, std::string& err) {
    const int64_t maxRepeat = static_cast<int64_t>(av_q2d(FOut.rate) * kMaxRepeatSeconds);
    if (FLast >= 0 && slot - FNextSlot > maxRepeat) FNextSlot = slot - maxRepeat;
    while (FNextSlot < slot) {
        fill->pts = FNextSlot++;
        if (!EncodeFrame(fill, err)) return false;
    }
    return true;
}

bool VideoPath::Repeat(int64_t slot, int64_t tUs, std::string& err) {
    AVFrame* previous = FYuv[FLast].get();
    if (FOut.constantRate) return FillGrid(previous, slot + 1, err);
    const bool pictureHeld = FMuxer.VideoSeen().written < FMustComeOut;
    const bool due =
        FLastSentUs == AV_NOPTS_VALUE || tUs - FLastSentUs >= kStillFrameUs || FFramesSent < kFramesOnEverySlot;
    if (!pictureHeld && !due) {
        // Left out: the frame in the file lasts until the next one sent. The
        // slot stays free: a new picture that lands in it is not dropped.
        FRepeatLeftOutUs = std::max<int64_t>(tUs, 0);
        FProgress.durationUs = std::max(FProgress.durationUs, FRepeatLeftOutUs);
        ++FProgress.framesOut;
        return true;
    }
    PlaceVariable(previous, slot, tUs);
    return EncodeFrame(previous, err);
}

void VideoPath::PlaceVariable(AVFrame* frame, int64_t slot, int64_t tUs) {
    int64_t pts = FOut.onGrid ? slot : av_rescale_q(std::max<int64_t>(tUs, 0), kMicroseconds, FOut.videoEncoder->time_base);
    if (FLastPts != AV_NOPTS_VALUE && pts <= FLastPts) pts = FLastPts + 1;
    frame->pts = pts;
    FLastPts = pts;
    FNextSlot = pts + 1;
}

bool VideoPath::Finish(std::string& err) {
    if (FRepeatLeftOutUs == AV_NOPTS_VALUE || FLast < 0) return true;
    const int64_t tUs = FRepeatLeftOutUs;
    FRepeatLeftOutUs = AV_NOPTS_VALUE;
    AVFrame* previous = FYuv[FLast].get();
    const int64_t pts = av_rescale_q_rnd(tUs, kMicroseconds, FOut.videoEncoder->time_base,
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (FLastPts != AV_NOPTS_VALUE && pts <= FLastPts) return true;
    previous->pts = pts;
    FLastPts = pts;
    return EncodeFrame(previous, err);
}

bool VideoPath::EncodeFrame(AVFrame* frame, std::string& err) {
    AVCodecContext* enc = FOut.videoEncoder.get();
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (!FOut.constantRate) {
        // The encoder's own keyframe spacing counts frames, and a still screen
        // sends few of them: the spacing in time is kept here.
        const int64_t us = av_rescale_q(frame->pts, enc->time_base, kMicroseconds);
        const int64_t seenKey = FMuxer.VideoSeen().lastKeyPts;
        int64_t keyUs = FKeyAskedUs;
        if (seenKey != AV_NOPTS_VALUE) keyUs = std::max(keyUs, av_rescale_q(seenKey, enc->time_base, kMicroseconds));
        if (keyUs == AV_NOPTS_VALUE) {
            FKeyAskedUs = us;  // the first frame is a keyframe anyway
        } else if (us - keyUs >= kKeyframeEveryUs) {
            frame->pict_type = AV_PICTURE_TYPE_I;
            FKeyAskedUs = us;
        }
        FLastSentUs = us;
        FRepeatLeftOutUs = AV_NOPTS_VALUE;
        ++FFramesSent;
    }
    int ret = avcodec_send_frame(enc, frame);
    if (ret < 0) {
        err = "Error encoding video: " + ErrText(ret);
        return false;
    }
    ++FProgress.framesOut;
    const int64_t endUs = av_rescale_q(frame->pts + (FOut.constantRate ? 1 : 0), enc->time_base, kMicroseconds);
    FProgress.durationUs = std::max(FProgress.durationUs, endUs);
    return FMuxer.WritePackets(enc, FOut.videoStream, err);
}

}  // namespace encoder
