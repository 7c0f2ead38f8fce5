/*
 * Turns a filter text into a row of segments and pushes pictures through them by recursion. Build
 * groups neighbouring libavfilter filters into one graph and gives each native filter a segment of
 * its own, while one link description (size, format, time base, aspect) is carried along as the
 * input of the next segment. Filter starts a picture at the first segment, and each picture a
 * segment yields travels on to the sink before the next one is fetched. EnableFilterStage has to
 * run before a chain with a native filter is built.
 */
#include "encoder/VideoFilterChain.h"

#include <atomic>
#include <cstdio>
#include <deque>

#include "encoder/CollectedErrors.h"
#include "encoder/LogClass.h"
#include "encoder/NativeVideoFilter.h"
#include "encoder/Registry.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace encoder {
namespace {

// One "name[=args]" of the chain.
struct ChainItem {
    std::string name;
    std::string args;
    const NativeVideoFilter* native = nullptr;  // null: one of libavfilter's
};

// "name[=args],name[=args]": a backslash takes the next character literally.
bool SplitChain(const std::string& chain, std::vector<ChainItem>& items, std::string& err) {
    size_t pos = 0;
    // The end position is included so that an empty text or a trailing comma still yields an item,
    // an empty one, and is refused: after "hflip," pos is 6, equal to the size, and the next round
    // finds nothing.
    while (pos <= chain.size()) {
        std::string item;
        size_t i = pos;
        for (; i < chain.size(); ++i) {
            // The backslash is dropped and the character after it loses its meaning here, so "\,"
            // puts a comma into the arguments. A lone backslash at the very end is kept.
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
        ChainItem entry;
        entry.name = item;
        // Only the first '=' splits: "scale=w=640:h=360" gives the name "scale" and the arguments
        // "w=640:h=360".
        if (auto eq = item.find('='); eq != std::string::npos) {
            entry.name = item.substr(0, eq);
            entry.args = item.substr(eq + 1);
        }
        // Names resolve in the component's own registry first.
        entry.native = FindVideoFilter(entry.name.c_str());
        if (!entry.native && !avfilter_get_by_name(entry.name.c_str())) {
            err = "no filter named '" + entry.name + "'";
            return false;
        }
        items.push_back(std::move(entry));
        if (i >= chain.size()) break;
    }
    return true;
}

bool Accepts(const NativeVideoFilter* filter, AVPixelFormat format) {
    for (const AVPixelFormat* p = filter->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format) return true;
    return false;
}

// The "format" filter's argument that lets only the filter's formats through.
std::string FormatList(const NativeVideoFilter* filter) {
    std::string list;
    for (const AVPixelFormat* p = filter->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p) {
        if (!list.empty()) list += '|';
        // Two accepted formats give, for example, "pix_fmts=yuv420p|nv12".
        list += av_get_pix_fmt_name(*p);
    }
    return "pix_fmts=" + list;
}

const char* NativeContextName(void* ctx) { return static_cast<NativeFilterContext*>(ctx)->filter->name; }

constinit const AVClass kNativeContextClass =
    MakeAVClass("NativeFilterContext", AV_CLASS_CATEGORY_FILTER, nullptr, NativeContextName);

}  // namespace

// A run of libavfilter's filters (graph set) or one filter of ours (native set).
struct VideoFilterChain::Segment {
    // A set graph is also what tells Pass which kind of segment it has; a native segment leaves it
    // null.
    GraphPtr graph;
    AVFilterContext* source = nullptr;  // owned by graph
    AVFilterContext* sink = nullptr;

    NativeFilterContext native{};
    bool initialised = false;
    std::deque<FramePtr> produced;  // what the filter handed on for the frame in hand

    AVRational outTimeBase{0, 1};

    ~Segment() {
        // A filter whose init failed gets no uninit call. Uninit comes before priv is freed
        // because the filter's state lives there.
        if (native.filter && initialised && native.filter->uninit) native.filter->uninit(&native);
        if (native.priv) {
            // Releases the option values inside priv, which it finds through the AVClass pointer
            // at the start of the block, so it has to precede the freeing of the block itself.
            av_opt_free(native.priv);
            av_freep(&native.priv);
        }
    }
};

namespace {

// Gives a native filter a new picture of the requested size in the format of its input. The caller
// owns it; null means the allocation failed. Only format, size and buffers are set, so the
// timestamp is still unset.
AVFrame* StageGetVideoBuffer(NativeFilterContext* ctx, int w, int h) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = ctx->inlink.format;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame.release();
}

// Takes ownership of the picture and only queues it. Pass empties the queue after filter_frame has
// returned, so a filter may hand on none, one or several pictures, and later segments never run
// inside its call.
int StageFilterFrame(NativeFilterContext* ctx, AVFrame* out) {
    FramePtr owned(out);
    if (!owned) return AVERROR(EINVAL);
    static_cast<VideoFilterChain::Segment*>(ctx->stage)->produced.push_back(std::move(owned));
    return 0;
}

const FilterStageEntryPoints kEntryPoints = {StageGetVideoBuffer, StageFilterFrame};
// Null until EnableFilterStage publishes the table; Assemble refuses native filters until then.
std::atomic<const FilterStageEntryPoints*> gEntryPoints{nullptr};

// A graph for pictures of `in`: the items, then (when given) a "format" filter.
// `out` receives what leaves it.
bool BuildGraph(VideoFilterChain::Segment& seg, const std::vector<const ChainItem*>& items, const std::string& formats,
                NativeFilterLink& link, std::string& err) {
    seg.graph.reset(avfilter_graph_alloc());
    if (!seg.graph) {
        err = "out of memory";
        return false;
    }
    char args[256];
    // Each part of the aspect ratio that is not positive is replaced by 1, so an unknown aspect of
    // 0/1 reaches the buffer source as 1/1.
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", link.w, link.h,
                  static_cast<int>(link.format), link.time_base.num, link.time_base.den,
                  link.sample_aspect_ratio.num > 0 ? link.sample_aspect_ratio.num : 1,
                  link.sample_aspect_ratio.den > 0 ? link.sample_aspect_ratio.den : 1);
    int ret = avfilter_graph_create_filter(&seg.source, avfilter_get_by_name("buffer"), "in", args, nullptr, seg.graph.get());
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&seg.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, seg.graph.get());
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    AVFilterContext* last = seg.source;
    auto add = [&](const char* name, const std::string& fargs) {
        // The running count makes the instance names unique: source and sink are already in the
        // graph, so the first filter is "f2", the next "f3". The graph owns the new filter, so the
        // error paths below have nothing to free.
        AVFilterContext* ctx = avfilter_graph_alloc_filter(seg.graph.get(), avfilter_get_by_name(name),
                                                           ("f" + std::to_string(seg.graph->nb_filters)).c_str());
        if (!ctx) {
            err = "out of memory";
            return false;
        }
        int r = avfilter_init_str(ctx, fargs.empty() ? nullptr : fargs.c_str());
        // Each filter is joined to the one before by its first pads only. A filter that needs
        // further inputs or outputs connected makes avfilter_graph_config fail.
        if (r >= 0) r = avfilter_link(last, 0, ctx, 0);
        if (r < 0) {
            err = std::string("filter '") + name + "': " + ErrText(r);
            return false;
        }
        last = ctx;
        return true;
    };
    for (const ChainItem* item : items)
        if (!add(item->name.c_str(), item->args)) return false;
    if (!formats.empty() && !add("format", formats)) return false;
    ret = avfilter_link(last, 0, seg.sink, 0);
    if (ret >= 0) ret = avfilter_graph_config(seg.graph.get(), nullptr);
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    // Size, format and time base are known only once the graph is configured. They overwrite the
    // link, so the segment after this one is built for what really leaves, such as the new size
    // behind a scale filter.
    link.w = av_buffersink_get_w(seg.sink);
    link.h = av_buffersink_get_h(seg.sink);
    link.format = static_cast<AVPixelFormat>(av_buffersink_get_format(seg.sink));
    link.time_base = av_buffersink_get_time_base(seg.sink);
    link.sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(seg.sink);
    seg.outTimeBase = link.time_base;
    return true;
}

bool StartNative(VideoFilterChain::Segment& seg, const ChainItem& item, const NativeFilterLink& link, std::string& err) {
    const NativeVideoFilter* filter = item.native;
    seg.native.av_class = &kNativeContextClass;
    seg.native.filter = filter;
    // The filter's callbacks find their segment through this address, so the segment must not
    // move. FSegments holds it by unique_ptr, which keeps it in place when the vector grows or the
    // chain is moved.
    seg.native.stage = &seg;
    seg.native.inlink = link;
    seg.outTimeBase = link.time_base;
    if (filter->priv_size > 0) {
        // The private block must begin with an AVClass pointer, filled in below; the option
        // functions of libavutil read it from there. A filter with no private data leaves priv
        // null.
        seg.native.priv = av_mallocz(static_cast<size_t>(filter->priv_size));
        if (!seg.native.priv) {
            err = "out of memory";
            return false;
        }
        *static_cast<const AVClass**>(seg.native.priv) = filter->priv_class;
    }
    // The filter's own error lines, for the message the user sees.
    CollectedErrors errors;
    int ret = filter->init ? filter->init(&seg.native, item.args.empty() ? nullptr : item.args.c_str()) : 0;
    // Noted before config_input runs, so that a failure there still lets the destructor undo what
    // init did. A filter without an init counts as initialised.
    seg.initialised = ret >= 0;
    if (ret >= 0 && filter->config_input) ret = filter->config_input(&seg.native, link);
    if (ret < 0) {
        err = "filter '" + item.name + "': " + (errors.Text().empty() ? ErrText(ret) : errors.Text());
        return false;
    }
    return true;
}

}  // namespace

const FilterStageEntryPoints* GetFilterStageEntryPoints() { return gEntryPoints.load(); }

void EnableFilterStage() { gEntryPoints.store(&kEntryPoints); }

// Defaulted here and not in the header because destroying the segments needs the complete Segment
// type.
VideoFilterChain::VideoFilterChain() = default;
VideoFilterChain::~VideoFilterChain() = default;
VideoFilterChain::VideoFilterChain(VideoFilterChain&&) noexcept = default;
VideoFilterChain& VideoFilterChain::operator=(VideoFilterChain&&) noexcept = default;

bool VideoFilterChain::Build(const std::string& chain, int width, int height, AVPixelFormat format, AVRational timeBase,
                             std::string& err) {
    if (Assemble(chain, width, height, format, timeBase, err)) return true;
    // Half a chain must not look like a chain to a later run.
    FSegments.clear();
    return false;
}

bool VideoFilterChain::Assemble(const std::string& chain, int width, int height, AVPixelFormat format,
                                AVRational timeBase, std::string& err) {
    FSegments.clear();
    std::vector<ChainItem> items;
    if (!SplitChain(chain, items, err)) return false;
    NativeFilterLink link;
    link.w = width;
    link.h = height;
    link.format = format;
    link.time_base = timeBase;

    // The pointers lead into items, which must not change from here on.
    std::vector<const ChainItem*> pending;  // libavfilter's filters not yet in a graph
    // Puts the waiting filters into one graph; next is the native filter that follows, null at the
    // end of the chain. With nothing waiting, a graph is still made when next does not take the
    // current format: bgra in front of a filter that takes only yuv420p gets a graph holding just
    // the "format" filter. With filters waiting, the format list is added even if the current
    // format would do, since they may change it.
    auto flush = [&](const NativeVideoFilter* next) {
        const bool convert = next && !Accepts(next, link.format);
        if (pending.empty() && !convert) return true;
        auto seg = std::make_unique<Segment>();
        if (!BuildGraph(*seg, pending, next ? FormatList(next) : std::string(), link, err)) return false;
        FSegments.push_back(std::move(seg));
        pending.clear();
        return true;
    };
    for (const ChainItem& item : items) {
        if (!item.native) {
            pending.push_back(&item);
            continue;
        }
        if (!GetFilterStageEntryPoints()) {
            err = "filter '" + item.name + "' needs the FFmpeg libraries loaded first";
            return false;
        }
        // Flushing first brings the link to a format the native filter takes; StartNative then
        // configures the filter with it.
        if (!flush(item.native)) return false;
        auto seg = std::make_unique<Segment>();
        if (!StartNative(*seg, item, link, err)) return false;
        FSegments.push_back(std::move(seg));
    }
    // The filters behind the last native one, or the whole chain when it has none, form the last
    // graph.
    return flush(nullptr);
}

bool VideoFilterChain::Filter(AVFrame* picture, AVRational inputTimeBase, const Sink& sink, std::string& err) {
    if (FSegments.empty()) return sink(picture, inputTimeBase);
    // Filters go by pts, so the decoder's best guess fills in a missing one. This changes the
    // caller's picture.
    if (picture->pts == AV_NOPTS_VALUE) picture->pts = picture->best_effort_timestamp;
    return Pass(0, picture, inputTimeBase, sink, err);
}

bool VideoFilterChain::Pass(size_t index, AVFrame* frame, AVRational timeBase, const Sink& sink, std::string& err) {
    if (index == FSegments.size()) return sink(frame, timeBase);
    Segment& seg = *FSegments[index];
    if (seg.graph) {
        // The graph takes a reference of its own, so the frame stays with the caller, who may
        // still use or release it.
        int ret = av_buffersrc_add_frame_flags(seg.source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
        if (ret < 0) {
            err = "Video filter error: " + ErrText(ret);
            return false;
        }
        FramePtr out(av_frame_alloc());
        if (!out) {
            err = "Out of memory for a filtered picture";
            return false;
        }
        // One input may give no picture or several. The usual end is EAGAIN, when the graph wants
        // more input; what it holds back comes out on a later call.
        while (av_buffersink_get_frame(seg.sink, out.get()) >= 0) {
            // The copied best-effort value may still be in the time base of the input, while pts
            // is in that of this segment; both have to agree for whoever reads either.
            out->best_effort_timestamp = out->pts;
            const bool ok = Pass(index + 1, out.get(), seg.outTimeBase, sink, err);
            // The same frame is filled again by the next fetch, so its buffers are released first,
            // also when the sink has stopped the flow.
            av_frame_unref(out.get());
            if (!ok) return false;
        }
        return true;
    }
    // The filter owns what it is given; the caller keeps its own reference.
    AVFrame* in = av_frame_clone(frame);
    if (!in) {
        err = "Out of memory for a filtered picture";
        return false;
    }
    const int ret = seg.native.filter->filter_frame(&seg.native, in);
    if (ret < 0) {
        // Pictures queued before the failure are dropped, or they would come out with the next
        // picture.
        seg.produced.clear();
        err = std::string("Video filter error: ") + seg.native.filter->name + ": " + ErrText(ret);
        return false;
    }
    while (!seg.produced.empty()) {
        FramePtr out = std::move(seg.produced.front());
        seg.produced.pop_front();
        out->best_effort_timestamp = out->pts;
        if (!Pass(index + 1, out.get(), seg.outTimeBase, sink, err)) {
            // The sink or a later segment has stopped the flow, so the rest of the queue is
            // discarded and the next call starts with an empty one.
            seg.produced.clear();
            return false;
        }
    }
    return true;
}

}  // namespace encoder
