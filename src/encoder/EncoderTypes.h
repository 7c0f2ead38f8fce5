#pragma once
// Records that pass between the program and the encoder component.
#include <cstdint>
#include <string>

// Tag and Data of both records belong to the caller: the component keeps them
// untouched and never looks at them.
struct TInputOptions {
    std::string FileName;  // input name; taken from AddTask's AFileName when empty
    std::string Options;   // ffmpeg command-line style options for the input
    std::string Presets;   // must stay empty: AddTask refuses presets
    int32_t Tag = 0;
    void* Data = nullptr;
};

// SetOutput refuses what the encoder does not do rather than ignore it: every
// hook but VideoOutputHook, a bitmap other than 32 bits, Join, and presets.
struct TOutputOptions {
    std::string FileName;  // output name; taken from SetOutput's AFileName when empty
    std::string Options;   // ffmpeg command-line style options for the output
    std::string Presets;   // must stay empty
    bool AudioInputHook = false;   // must stay false
    bool AudioOutputHook = false;  // must stay false
    bool VideoInputHook = false;   // must stay false
    bool VideoOutputHook = false;  // OnVideoOutputHook draws on every output frame
    int32_t VideoHookBitsPixel = 32;  // must stay 32: the hook's bitmap is TBitmap's BGRA
    bool FrameInputHook = false;   // must stay false
    bool FrameOutputHook = false;  // must stay false
    bool Join = false;             // must stay false: a task writes a file of its own
    int32_t Tag = 0;
    void* Data = nullptr;
};

// The component's record initialisers.
void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;
    int32_t FrameNumber = 0;
    int32_t FPS = 0;
    float Quality = 0;
    float BitRate = 0;
    int64_t CurrentSize = 0;      // bytes written so far
    int64_t CurrentDuration = 0;  // microseconds of output written so far
    int64_t TotalDuration = 0;    // microseconds, 0 when unknown (live input)
};

struct TTerminateInfo {
    int32_t TaskIndex = 0;  // -1 for the all-done event
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;
};

// A 32-bit top-down bitmap in memory order B, G, R, A (QImage::Format_RGB32 /
// Format_ARGB32 on little-endian), so a QImage can wrap Bits without a copy and a
// QPainter on it is the canvas. Alpha is 255 for every pixel the component hands out.
struct TBitmap {
    uint8_t* Bits = nullptr;
    int Width = 0;
    int Height = 0;
    int Stride = 0;  // bytes per row
};

struct THookInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;  // microseconds
    bool Update = true;     // the handler's drawing goes into the frame
    bool StopHook = false;  // set by the handler: no further hook calls for this task
    // Before each frame of a live input (a recording) the component asks, with
    // Bitmap null, what the handler would do; Repeat says the picture is the
    // input's previous one again, unchanged. The answers:
    //  - Unchanged (a repeat only): the handler would draw exactly what it drew on
    //    the previous frame, and that frame's encoder picture is used again, not
    //    drawn or converted;
    //  - DrawsNothing: the handler would leave the bitmap as it is, and the input
    //    picture goes to the encoder without being copied into the bitmap. The
    //    frame still counts (FrameNumber moves on).
    // Otherwise (also when the handler does not know the question) the component
    // calls again as for any frame, on a fresh bitmap. The question itself does
    // not count as a frame (FrameNumber stays).
    bool Repeat = false;
    bool Unchanged = false;
    bool DrawsNothing = false;
};
