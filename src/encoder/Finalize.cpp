#include "encoder/Finalize.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "encoder/FFmpegPtr.h"
#include "encoder/OutputFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace encoder {
namespace {

// The copy's name: hidden, beside the recording, so the rename stays on one file
// system. A folder always leads it, so that the muxer's own reopen for the index
// (faststart) never reads a name with a ':' as a protocol.
std::string CopyName(const std::string& path) {
    const std::filesystem::path p(path);
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    return (folder / ("." + p.filename().string() + ".finishing")).string();
}

// The copy's streams: the same coding, timing, names and default choice.
bool AddCopiedStreams(const AVFormatContext* in, AVFormatContext* out, std::string& err) {
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(out, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) < 0) {
            err = "out of memory";
            return false;
        }
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[i]->time_base;
        st->avg_frame_rate = in->streams[i]->avg_frame_rate;
        st->sample_aspect_ratio = in->streams[i]->sample_aspect_ratio;
        // A sound stream's name (its source) and which stream a player starts with
        // are the run's choices; the copy keeps them.
        st->disposition = in->streams[i]->disposition;
        if (av_dict_copy(&st->metadata, in->streams[i]->metadata, 0) < 0) {
            err = "out of memory";
            return false;
        }
    }
    return true;
}

bool Copy(AVFormatContext* in, const std::string& muxer, const std::string& copyName, std::string& err) {
    AVFormatContext* ocRaw = nullptr;
    int ret = avformat_alloc_output_context2(&ocRaw, nullptr, muxer.c_str(), copyName.c_str());
    if (ret < 0) {
        err = "no muxer: " + ErrText(ret);
        return false;
    }
    FormatOutputPtr out(ocRaw);
    out->protocol_whitelist = av_strdup(kFileProtocolOnly);
    if (!out->protocol_whitelist) {
        err = "out of memory";
        return false;
    }
    if (!AddCopiedStreams(in, out.get(), err)) return false;
    CheckedFile copyFile;
    std::string openErr;
    if (!copyFile.Open(copyName, true, openErr)) {
        err = "cannot write beside it: " + openErr;
        return false;
    }
    AVDictionary* openOptions = nullptr;
    RestrictToFileProtocol(&openOptions);
    ret = avio_open2(&out->pb, copyFile.Url().c_str(), AVIO_FLAG_WRITE, nullptr, &openOptions);
    av_dict_free(&openOptions);
    if (ret < 0) {
        err = "cannot write beside it: " + ErrText(ret);
        return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "faststart", 0);
    ret = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        err = "out of memory";
        return false;
    }
    while ((ret = av_read_frame(in, packet.get())) >= 0) {
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                             out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        ret = av_interleaved_write_frame(out.get(), packet.get());
        if (ret < 0) {
            err = ErrText(ret);
            return false;
        }
    }
    if (ret != AVERROR_EOF) {
        err = "reading it back: " + ErrText(ret);
        return false;
    }
    ret = av_write_trailer(out.get());
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    return true;
}

// The recording, read back: the very file that was written, not whatever its
// name may stand for by now.
bool Reopen(const std::string& path, const FileIdentity& written, FormatInputPtr& in, std::string& err) {
    CheckedFile file;
    if (!file.Open(path, false, err)) return false;
    const FileIdentity now = file.Identity();
    if (written.known && (now.device != written.device || now.inode != written.inode)) {
        err = "another file took its name";
        return false;
    }
    AVDictionary* options = nullptr;
    RestrictToFileProtocol(&options);
    AVFormatContext* inRaw = nullptr;
    const int ret = avformat_open_input(&inRaw, file.Url().c_str(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        err = "cannot read it back: " + ErrText(ret);
        return false;
    }
    in.reset(inRaw);
    return true;
}

}  // namespace

bool MakeOrdinaryMp4(const std::string& path, const std::string& muxer, const FileIdentity& written, std::string& err) {
    const std::string copyName = CopyName(path);
    FormatInputPtr in;
    bool ok = Reopen(path, written, in, err);
    if (ok) ok = Copy(in.get(), muxer, copyName, err);
    in.reset();
    if (ok && std::rename(copyName.c_str(), path.c_str()) != 0) {
        err = "cannot rename it: " + ErrText(AVERROR(errno));
        ok = false;
    }
    if (!ok) {
        // unlink, not remove: a folder that holds the copy's name is not ours to take away.
        ::unlink(copyName.c_str());
        err = "Could not finish \"" + path + "\" as an ordinary MP4: " + err;
    }
    return ok;
}

}  // namespace encoder
