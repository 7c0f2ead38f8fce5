#pragma once
// Which streams of the one input an output takes and how its sound streams are
// made, as the ffmpeg tool's "-map", "-filter_complex" and "-af" say it: part of
// the output set-up (main thread).
#include <string>

#include "encoder/TaskState.h"

namespace encoder {

// Fills out.sound (where each sound stream comes from), out.soundUsed and
// out.graphInputs, and whether the picture is taken. Without "-map": the picture,
// and every output of "-filter_complex", else the first sound stream. False with
// the option and the reason for what cannot be taken.
bool SelectStreams(const EncoderTask::State::Input& in, const OutputOptionSet& set, EncoderTask::State::Output& out,
                   bool& takesVideo, std::string& err);

// After the streams are added and the graph is open: each sound stream that comes from one source is
// named after it ("title" and "handler_name"), and with several the first is the
// one a player plays by default.
void NameSoundStreams(const EncoderTask::State::Input& in, EncoderTask::State::Output& out);

// After the encoders are open: the sound graph, in the encoders' shape on both
// sides (each input is resampled to it before the graph).
bool OpenSoundGraph(const OutputOptionSet& set, EncoderTask::State::Output& out, std::string& err);

}  // namespace encoder
