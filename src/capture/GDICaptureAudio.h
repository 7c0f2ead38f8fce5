#pragma once
// The capture device's audio side: PCM from the sound server in four fixed-size
// blocks that cycle between a reader thread and the device, each completed block
// handed to gdicapture_wave_callback. A block is queued as audio packets while it
// fills, a tenth of a second of sound at a time (gdicapture_wave_partial), so that
// sound reaches the file about as soon as it is heard, whatever the block's size.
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

// Notifications, as the sound side delivers them to gdicapture_wave_callback.
enum : unsigned {
    WIM_OPEN = 0x3BE,
    WIM_CLOSE = 0x3BF,
    WIM_DATA = 0x3C0,
};

int gdicapture_parse_audio_options(AVFormatContext* s);
bool gdicapture_open_wave(Tgdi_capture* ctx);
int gdicapture_add_audio_stream(AVFormatContext* s);
bool gdicapture_queue_wave_buffer(Tgdi_capture* ctx);
// The sound source's notification entry, on its reader thread (WIM_DATA, and
// WIM_CLOSE when the server ends the stream) or inside the open (WIM_OPEN).
// WIM_CLOSE stops the capture but leaves WaveHandle set: the source's thread must
// still be joined and the object freed by gdicapture_close_wave.
void gdicapture_wave_callback(platform::IAudioSource* hwi, unsigned uMsg, Tgdi_capture* dwInstance,
                              TWaveHdr* dwParam1);
// The block being filled holds dwBytesRecorded bytes so far: what came since its
// last packet becomes a packet now; the block stays with the source. On the
// source's reader thread.
void gdicapture_wave_partial(Tgdi_capture* ctx, TWaveHdr* header);
std::string gdicapture_wave_error_text(int code);
// Fills WaveFormat from sample_format, channels and sample_rate (part of the open).
void gdicapture_fill_wave_format(Tgdi_capture* ctx);
// Bytes in each of the four blocks: the largest whole number of sample frames that
// fits in wave_bufsize (0 when not even one fits).
int32_t gdicapture_wave_block_length(int32_t wave_bufsize, uint16_t block_align);
// Bytes of sound the source hands on while a block fills: a tenth of a second
// in whole sample frames, at least one frame.
uint32_t gdicapture_wave_piece_length(uint32_t bytes_per_second, uint16_t block_align);
// Release step for the audio side: resets the source (every queued buffer comes
// back and is ignored), stops and joins the reader, closes the connection. Frees
// nothing else; the buffers are freed by gdicapture_free_wave_buffers.
void gdicapture_close_wave(Tgdi_capture* ctx);
void gdicapture_free_wave_buffers(Tgdi_capture* ctx);
