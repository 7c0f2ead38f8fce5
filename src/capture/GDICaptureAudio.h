#pragma once
// The capture device's audio side: PCM from the sound server in four fixed-size
// blocks that cycle between a reader thread and the device, each completed block
// handed to gdicapture_wave_callback. A block is queued as audio packets while it
// fills, a tenth of a second of sound at a time (gdicapture_wave_partial), so that
// sound reaches the file about as soon as it is heard, whatever the block's size.
//
// Up to two sources record side by side (a microphone and the desktop's sound),
// each with its own four blocks, reader thread and stream, on the device's one
// clock. When the server takes one away while the other still records, the lost
// one's stream carries on as digital silence; when the last one goes, the
// capture ends.
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

struct Tgdi_capture;
namespace platform { class IAudioSource; }

// The wave format asked of the sound server, exactly (no conversion in between).
struct TWaveFormat {
    uint16_t wFormatTag = 0;       // 1 = PCM
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;   // 8 or 16
    uint16_t cbSize = 0;
};

// One of the four buffers: its data block and how much of it the last cycle filled.
struct TWaveHdr {
    uint8_t* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uint32_t dwFlags = 0;
    uint32_t dwBytesQueued = 0;    // of the recorded bytes, those already queued as packets (or dropped)
};

// One sound source the device records, and the instance value its source calls
// back with. The first source's handle, blocks and stream are the device record's
// own fields of the same names (WaveHandle, _WaveHdr, WaveHdr, WaveBuf,
// WaveBufIdx, wave_st_idx), where a device of one source has always kept them and
// where gdicapture_wave_callback finds them; this record's copies of those fields
// serve the second source only. Plain data: it lives inside the zero-filled
// device record, and the release frees what it points at.
struct TWaveInput {
    Tgdi_capture* ctx;
    int32_t number;                      // 0: the first source, 1: the second
    platform::IAudioSource* WaveHandle;  // the second source's
    TWaveHdr _WaveHdr[4];
    TWaveHdr* WaveHdr[4];
    uint8_t* WaveBuf[4];
    int32_t WaveBufIdx;
    int32_t wave_st_idx;
    char* source;                        // the server's name of the source (av_strdup); null when unknown
    char* description;                   // what the user reads for it (av_strdup); null when unknown
    // Set on the source's reader thread when the server took it away while
    // another input still records; read by the other reader and the device's reader.
    int32_t lost;
    int32_t lost_announced;              // its stream says so (the device's reader's thread only)
};

// Notifications, as the sound side delivers them to gdicapture_wave_callback.
enum : unsigned {
    WIM_OPEN = 0x3BE,
    WIM_CLOSE = 0x3BF,
    WIM_DATA = 0x3C0,
};

int gdicapture_parse_audio_options(AVFormatContext* s);
// Opens every source asked for: the first by the option audio_source when it is
// set, else by the input name's device number; the second by audio_source2 when
// that is set. Each starts recording into its four blocks. A name the server does
// not list is refused with the names it has. False after logging why.
bool gdicapture_open_wave(Tgdi_capture* ctx);
// One audio stream per open source (ids 1 and 2), each titled with the source's
// description and carrying its name as "source".
int gdicapture_add_audio_stream(AVFormatContext* s);
// Hands the first source's block WaveBufIdx back to it.
bool gdicapture_queue_wave_buffer(Tgdi_capture* ctx);
// The first source's notification entry, on its reader thread (WIM_DATA, and
// WIM_CLOSE when the server ends the stream) or inside the open (WIM_OPEN); the
// second source's notifications take the same steps on its own fields.
// WIM_CLOSE stops the capture unless another source still records (then the
// closed one is lost and goes on as silence), and leaves WaveHandle set: the
// source's thread must still be joined and the object freed by gdicapture_close_wave.
void gdicapture_wave_callback(platform::IAudioSource* hwi, unsigned uMsg, Tgdi_capture* dwInstance,
                              TWaveHdr* dwParam1);
// The first source's block being filled holds dwBytesRecorded bytes so far: what
// came since its last packet becomes a packet now; the block stays with the
// source. On the source's reader thread.
void gdicapture_wave_partial(Tgdi_capture* ctx, TWaveHdr* header);
// The device's reader marks each stream whose source was lost, once: metadata
// "lost" = "1" and AVSTREAM_EVENT_FLAG_METADATA_UPDATED, which the reader of the
// device clears when it has seen it. Reader's thread only.
void gdicapture_announce_lost_inputs(AVFormatContext* s);
// Stops the sources for the end of a recording: each source still recording is
// reset, so its partly filled block comes back and is queued. Reader's thread.
void gdicapture_reset_wave(Tgdi_capture* ctx);
std::string gdicapture_wave_error_text(int code);
// Fills WaveFormat from sample_format, channels and sample_rate (part of the open).
void gdicapture_fill_wave_format(Tgdi_capture* ctx);
// Bytes in each of the four blocks: the largest whole number of sample frames that
// fits in wave_bufsize (0 when not even one fits).
int32_t gdicapture_wave_block_length(int32_t wave_bufsize, uint16_t block_align);
// Bytes of sound the source hands on while a block fills: a tenth of a second
// in whole sample frames, at least one frame.
uint32_t gdicapture_wave_piece_length(uint32_t bytes_per_second, uint16_t block_align);
// Release step for the audio side: for each source in turn, resets it (every
// queued buffer comes back and is ignored), stops and joins its reader, closes its
// connection. Frees nothing else; the buffers are freed by
// gdicapture_free_wave_buffers.
void gdicapture_close_wave(Tgdi_capture* ctx);
// Frees every source's blocks and its name and description.
void gdicapture_free_wave_buffers(Tgdi_capture* ctx);
