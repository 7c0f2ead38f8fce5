#include "encoder/VideoFilterChain.h"

#include <cstdio>

#include "encoder/Registry.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace encoder {

bool VideoFilterChain::Build(const std::string& chain, int width, int height, AVPixelFormat format, AVRational timeBase,
                             std::string& err) {
    if (Assemble(chain, width, height, format, timeBase, err)) return true;
    // Half a graph must not look like a chain to a later run.
    FGraph.reset();
    FSource = FSink = nullptr;
    FOut.reset();
    return false;
}

bool VideoFilterChain::Assemble(const std::string& chain, int width, int height, AVPixelFormat format,
                                AVRational timeBase, std::string& err) {
    FGraph.reset(avfilter_graph_alloc());
    FOut.reset(av_frame_alloc());
    if (!FGraph || !FOut) {
        err = "out of memory";
        return false;
    }
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", width, height,
                  static_cast<int>(format), timeBase.num, timeBase.den);
    int ret = avfilter_graph_create_filter(&FSource, avfilter_get_by_name("buffer"), "in", args, nullptr, FGraph.get());
    if (ret >= 0) ret = avfilter_graph_create_filter(&FSink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, FGraph.get());
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    // A plain chain "name[=args],name[=args]": names resolve in the component's own
    // filter registry first, which FFmpeg's graph parser would not consult.
    AVFilterContext* last = FSource;
    size_t pos = 0;
    int n = 0;
    while (pos <= chain.size()) {
        std::string item;
        size_t i = pos;
        for (; i < chain.size(); ++i) {
            if (chain[i] == '\\' && i + 1 < chain.size()) {
                item += chain[++i];
                continue;
            }
            if (chain[i] == ',') break;
            item += chain[i];
        }
        pos = i + 1;
        if (item.empty()) {
            err = "empty filter in the chain";
            return false;
        }
        std::string name = item, fargs;
        if (auto eq = item.find('='); eq != std::string::npos) {
            name = item.substr(0, eq);
            fargs = item.substr(eq + 1);
        }
        const AVFilter* f = FindVideoFilter(name.c_str());
        if (!f) f = avfilter_get_by_name(name.c_str());
        if (!f) {
            err = "no filter named '" + name + "'";
            return false;
        }
        AVFilterContext* ctx = avfilter_graph_alloc_filter(FGraph.get(), f, ("f" + std::to_string(n++)).c_str());
        if (!ctx) {
            err = "out of memory";
            return false;
        }
        ret = avfilter_init_str(ctx, fargs.empty() ? nullptr : fargs.c_str());
        if (ret >= 0) ret = avfilter_link(last, 0, ctx, 0);
        if (ret < 0) {
            err = "filter '" + name + "': " + ErrText(ret);
            return false;
        }
        last = ctx;
        if (i >= chain.size()) break;
    }
    ret = avfilter_link(last, 0, FSink, 0);
    if (ret >= 0) ret = avfilter_graph_config(FGraph.get(), nullptr);
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    return true;
}

bool VideoFilterChain::Filter(AVFrame* picture, AVRational inputTimeBase, const Sink& sink, std::string& err) {
    if (!FGraph) return sink(picture, inputTimeBase);
    if (picture->pts == AV_NOPTS_VALUE) picture->pts = picture->best_effort_timestamp;
    int ret = av_buffersrc_add_frame_flags(FSource, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) {
        err = "Video filter error: " + ErrText(ret);
        return false;
    }
    const AVRational sinkTimeBase = av_buffersink_get_time_base(FSink);
    while (av_buffersink_get_frame(FSink, FOut.get()) >= 0) {
        FOut->best_effort_timestamp = FOut->pts;
        const bool ok = sink(FOut.get(), sinkTimeBase);
        av_frame_unref(FOut.get());
        if (!ok) return false;
    }
    return true;
}

}  // namespace encoder
