// The capture device's input name, options, clipping and drop rule, without a display.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "support/CaptureTestSupport.h"
#include "capture/GDICapture.h"
#include "encoder/Registry.h"

namespace {

// A format context whose private data is a fresh device record with the option
// defaults applied, as avformat_open_input prepares it.
class DeviceRecord {
public:
    // The class pointer has to be in place before the defaults are applied, since FFmpeg's option
    // functions find the option table through it at the start of the object.
    DeviceRecord() {
        s = avformat_alloc_context();
        s->iformat = &gdicapture_format;
        ctx = static_cast<Tgdi_capture*>(av_mallocz(sizeof(Tgdi_capture)));
        ctx->class_ = &gdicapture_class;
        av_opt_set_defaults(ctx);
        s->priv_data = ctx;
    }
    // The string options are allocated by FFmpeg, so av_opt_free has to run before the record
    // itself goes. The context is then cut loose from the record and the format, otherwise
    // avformat_free_context would free the options and the record a second time.
    ~DeviceRecord() {
        av_opt_free(ctx);
        av_free(ctx);
        s->priv_data = nullptr;
        s->iformat = nullptr;
        avformat_free_context(s);
    }
    AVFormatContext* s;
    Tgdi_capture* ctx;
};

// What a user sees of the device in a listing of devices and options: its names
// and each option's help text and kind.
TEST(CaptureFormat, ListsItsNamesAndOptionHelp) {
    // The lookup below goes by name among the registered devices, so registering comes first.
    ASSERT_EQ(gdicapture_register(), 0);
    const AVInputFormat* device = encoder::FindInputDevice("gdicapture");
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->long_name, "GDI(Screen/Wave) capture");
    ASSERT_NE(device->priv_class, nullptr);
    EXPECT_STREQ(device->priv_class->class_name, "ScreenCaptureFormat");

    struct Help {
        const char* name;
        const char* help;
        AVOptionType type;
    };
    const Help table[] = {
        {"video_size", "A string describing frame size, such as 640x480 or hd720.", AV_OPT_TYPE_STRING},
        {"framerate", "", AV_OPT_TYPE_STRING},
        {"capture_offset", "%d,%d: offset on x and y against the final source window", AV_OPT_TYPE_STRING},
        {"capture_flags", "", AV_OPT_TYPE_FLAGS},
        {"showframe", "show frame", AV_OPT_TYPE_CONST},
        {"client", "capture client dc instead of window dc", AV_OPT_TYPE_CONST},
        {"cursor", "capture cursor", AV_OPT_TYPE_CONST},
        {"sample_rate", "set audio sampling rate (in Hz)", AV_OPT_TYPE_INT},
        {"channels", "set number of audio channels", AV_OPT_TYPE_INT},
        {"sample_fmt", "set sample format", AV_OPT_TYPE_STRING},
        {"wavebufsize", "waveIn buffer size", AV_OPT_TYPE_INT},
        {"pause_pointer", "integer value of pause flag pointer", AV_OPT_TYPE_INT64},
    };
    // With AV_OPT_SEARCH_FAKE_OBJ the search takes a pointer to a class pointer in place of a real
    // object, so the options can be read without creating a record.
    const AVClass* cls = device->priv_class;
    for (const Help& h : table) {
        // FFmpeg finds named constants only when the unit they belong to is given, and ordinary
        // options only when it is null. The three flag names therefore need "capture_flags".
        const AVOption* o = av_opt_find(&cls, h.name, h.type == AV_OPT_TYPE_CONST ? "capture_flags" : nullptr, 0,
                                        AV_OPT_SEARCH_FAKE_OBJ);
        ASSERT_NE(o, nullptr) << h.name;
        // EXPECT_STREQ tells an empty text from a null pointer, so an option with "" in the table
        // must really have an empty help text.
        EXPECT_STREQ(o->help, h.help) << h.name;
        EXPECT_EQ(o->type, h.type) << h.name;
        EXPECT_EQ(o->flags, AV_OPT_FLAG_DECODING_PARAM) << h.name;
    }
}

TEST(CaptureFormat, DefaultsAfterOptionDefaults) {
    DeviceRecord rec;
    EXPECT_STREQ(rec.ctx->framerate_str, "ntsc");
    // All three flags are on: showframe 1 + client 2 + cursor 4 = 7.
    EXPECT_EQ(rec.ctx->capture_flags, 7);
    EXPECT_EQ(rec.ctx->sample_rate, 44100);
    EXPECT_EQ(rec.ctx->channels, 2);
    EXPECT_STREQ(rec.ctx->sample_fmt_str, "s16");
    EXPECT_EQ(rec.ctx->wave_bufsize, 65536);
    // Zero and null stand for options not given: no pause flag, no requested size and no offset.
    EXPECT_EQ(rec.ctx->Paused, nullptr);
    EXPECT_EQ(rec.ctx->video_size, nullptr);
    EXPECT_EQ(rec.ctx->capture_offset, nullptr);

    // Default options: 30000/1001 frames a second, border, client area and cursor.
    ASSERT_EQ(gdicapture_parse_video_options(rec.s, rec.ctx), 0);
    EXPECT_EQ(rec.ctx->requested_framerate.num, 30000);
    EXPECT_EQ(rec.ctx->requested_framerate.den, 1001);
    EXPECT_EQ(rec.ctx->show_frame, 1);
    EXPECT_EQ(rec.ctx->client, 1);
    EXPECT_EQ(rec.ctx->cursor, 1);
}

// Callers need not keep track of whether the device is already there: a repeated call also returns
// 0, and the lookup still finds the same format object by address.
TEST(CaptureFormat, RegisteringTwiceKeepsOneDevice) {
    EXPECT_EQ(gdicapture_register(), 0);
    EXPECT_EQ(gdicapture_register(), 0);
    EXPECT_EQ(encoder::FindInputDevice("gdicapture"), &gdicapture_format);
}

// The option is a 64-bit integer whose storage is the Paused pointer itself, so setting the number
// sets the pointer and setting 0 takes it away.
TEST(CaptureFormat, PausePointerCarriesAFull64BitAddress) {
    static int32_t flag = 0;
    DeviceRecord rec;
    const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(&flag));
    // Sent as decimal text, the form in which options arrive from a command line or a dictionary.
    ASSERT_EQ(av_opt_set(rec.ctx, "pause_pointer", std::to_string(address).c_str(), 0), 0);
    EXPECT_EQ(rec.ctx->Paused, &flag);
    ASSERT_EQ(av_opt_set_int(rec.ctx, "pause_pointer", 0, 0), 0);
    EXPECT_EQ(rec.ctx->Paused, nullptr);
    // Above 4 GiB, where a 32-bit option would have cut it.
    const int64_t high = int64_t{0x7ffd12345678};
    // This address belongs to nothing and is only compared, not followed. If the upper half were
    // lost, the comparison would fail.
    ASSERT_EQ(av_opt_set(rec.ctx, "pause_pointer", std::to_string(high).c_str(), 0), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(rec.ctx->Paused), static_cast<intptr_t>(high));
    // Cleared at once, so that the made-up address does not stay in the record.
    rec.ctx->Paused = nullptr;
}

// The fields after result are what the record should hold after the call, in failing cases too:
// whatever was not read is still 0 from the fresh record.
struct NameCase {
    const char* name;
    int result;
    int screen;
    uint32_t window;
    int wave;
    uint32_t device;
    // Compared as the beginning of the first line, because the reason that follows the quoted name
    // is not pinned here.
    const char* first_message;  // null: no message
};

TEST(CaptureInputName, ParsesEveryForm) {
    // An empty device number and -1 both end up as this value, which is -1 as an unsigned 32-bit
    // number.
    const uint32_t kMapper = 0xFFFFFFFFu;
    const NameCase cases[] = {
        {"video=0", 0, 1, 0, 0, 0, nullptr},
        {"video=", 0, 1, 0, 0, 0, nullptr},
        {"video=4194305", 0, 1, 4194305, 0, 0, nullptr},
        {"audio=", 0, 0, 0, 1, kMapper, nullptr},
        {"audio=-1", 0, 0, 0, 1, kMapper, nullptr},
        {"audio=1:video=0", 0, 1, 0, 1, 1, nullptr},
        {"video=0:audio=1", 0, 1, 0, 1, 1, nullptr},
        {"video=0:audio=", 0, 1, 0, 1, kMapper, nullptr},
        {"video=0:audio=-1", 0, 1, 0, 1, kMapper, nullptr},
        {"audio=2:video=", 0, 1, 0, 1, 2, nullptr},
        {"audio=3:video=5", 0, 1, 5, 1, 3, nullptr},
        {"video=:audio=", 0, 1, 0, 1, kMapper, nullptr},
        {"screen", AVERROR(EINVAL), 0, 0, 0, 0, "Invalid parameters, it should be \"video=hwnd:audio=device_id\""},
        {"", AVERROR(EINVAL), 0, 0, 0, 0, "Invalid parameters, it should be \"video=hwnd:audio=device_id\""},
        {"video=abc", AVERROR(EINVAL), 0, 0, 0, 0, "Failed to parse \"video=abc\": "},
        {"video=abc:audio=1", AVERROR(EINVAL), 0, 0, 0, 0, "Failed to parse \"video=abc:audio=1\": "},
        {"video=0:audio=x", AVERROR(EINVAL), 1, 0, 0, 0, "Failed to parse \"video=0:audio=x\": "},
        // The video part is read first whichever comes first, and a failure ends the reading.
        {"audio=1:video=abc", AVERROR(EINVAL), 0, 0, 0, 0, "Failed to parse \"audio=1:video=abc\": "},
        // A part named twice: the second is text of the first.
        {"video=1:video=2", AVERROR(EINVAL), 0, 0, 0, 0, "Failed to parse \"video=1:video=2\": "},
        {"video=99999999999", AVERROR(EINVAL), 0, 0, 0, 0, "Failed to parse \"video=99999999999\": "},
        {"video=12 ", AVERROR(EINVAL), 0, 0, 0, 0, "Failed to parse"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each name, so that no stream found by the previous case is still
        // marked.
        DeviceRecord rec;
        capturetest::TLogRecorder log;
        // The screen stream is marked once its own part has been read: "video=0:audio=x" fails but
        // leaves screen at 1, while "audio=1:video=abc" leaves wave at 0, as the sound part was
        // not reached.
        EXPECT_EQ(gdicapture_parse_filename(rec.s, rec.ctx, c.name), c.result);
        EXPECT_EQ(rec.ctx->screen, c.screen);
        EXPECT_EQ(rec.ctx->window_handle, c.window);
        EXPECT_EQ(rec.ctx->wave, c.wave);
        EXPECT_EQ(rec.ctx->device, c.device);
        const auto lines = log.Lines();
        if (!c.first_message) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 looks only at the beginning, so a result of 0 means that the line
        // starts with the expected text.
        EXPECT_EQ(lines.front().text.rfind(c.first_message, 0), 0u) << lines.front().text;
        EXPECT_EQ(lines.front().level, AV_LOG_ERROR);
        EXPECT_EQ(lines.front().context, rec.s);
        // The usage line closes each failure. For a name with neither part it is the expected
        // first line as well, so first and last may be the same line.
        EXPECT_EQ(lines.back().text, "Invalid parameters, it should be \"video=hwnd:audio=device_id\"\n");
        EXPECT_EQ(lines.back().level, AV_LOG_ERROR);
    }
}

struct OptionCase {
    const char* option;
    const char* value;
    int result;
    // Searched for inside the line, so a row may give only its tail: "\"0\".\n" fixes the quoted
    // value and the ending but not the wording before them.
    const char* message;  // error line, or null
};

// Each row sets one option and leaves the others at their defaults, so an error can come only from
// that one. An empty size counts as not given, whereas an empty frame rate is refused.
TEST(CaptureVideoOptions, ValidatesEachOption) {
    const OptionCase cases[] = {
        {"framerate", "25", 0, nullptr},
        {"framerate", "30000/1001", 0, nullptr},
        {"framerate", "ntsc", 0, nullptr},
        {"framerate", "fast", AVERROR(EINVAL), "Could not parse framerate \"fast\".\n"},
        {"framerate", "0", AVERROR(EINVAL), "\"0\".\n"},
        {"framerate", "", AVERROR(EINVAL), "Could not parse framerate \"\".\n"},
        {"video_size", "hd720", 0, nullptr},
        {"video_size", "600,480", 0, nullptr},
        {"video_size", "640x480", 0, nullptr},
        {"video_size", "", 0, nullptr},
        {"video_size", "big", AVERROR(EINVAL), "Could not parse video size \"big\".\n"},
        {"video_size", "0x480", AVERROR(EINVAL), "\"0x480\".\n"},
        {"capture_offset", "10,20", 0, nullptr},
        {"capture_offset", "-1920,0", 0, nullptr},
        {"capture_offset", "0,-5", 0, nullptr},
        {"capture_offset", "10", AVERROR(EINVAL), "Could not parse capture-offset \"10\".\n"},
        {"capture_offset", "10;20", AVERROR(EINVAL), "Could not parse capture-offset \"10;20\".\n"},
        {"capture_offset", "10,20x", AVERROR(EINVAL), "Could not parse capture-offset \"10,20x\".\n"},
        {"capture_offset", "99999999999,0", AVERROR(EINVAL), "Could not parse capture-offset \"99999999999,0\".\n"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(std::string(c.option) + "=" + c.value);
        DeviceRecord rec;
        // These options are plain strings to FFmpeg, so a bad value is stored without complaint
        // and is refused only when the device parses it.
        ASSERT_EQ(av_opt_set(rec.ctx, c.option, c.value, 0), 0);
        // Created after the option is set, so that it holds nothing but what the parsing logs.
        capturetest::TLogRecorder log;
        EXPECT_EQ(gdicapture_parse_video_options(rec.s, rec.ctx), c.result);
        // Only the device's own lines: FFmpeg's parsers may add lines of their own.
        std::vector<capturetest::TLogRecorder::TLine> errors;
        for (const auto& line : log.Lines())
            if (line.context == rec.s)
                errors.push_back(line);
        if (!c.message) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        // A failed count ends the test here, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].level, AV_LOG_ERROR);
        EXPECT_NE(errors[0].text.find(c.message), std::string::npos) << errors[0].text;
    }
}

// The other fields show that one option does not disturb the rest: the rate stays at the default
// 30000/1001 when only a size or an offset is given, and size and offset stay 0. A comma also
// works between width and height, so "600,480" gives 600 by 480.
TEST(CaptureVideoOptions, ParsedValuesLandInTheRecord) {
    struct Case {
        const char* option;
        const char* value;
        int rate_num, rate_den, width, height, x, y;
    };
    const Case cases[] = {
        {"framerate", "25", 25, 1, 0, 0, 0, 0},
        {"framerate", "ntsc", 30000, 1001, 0, 0, 0, 0},
        {"video_size", "hd720", 30000, 1001, 1280, 720, 0, 0},
        {"video_size", "600,480", 30000, 1001, 600, 480, 0, 0},
        {"capture_offset", "-1920,0", 30000, 1001, 0, 0, -1920, 0},
        {"capture_offset", "10,-20", 30000, 1001, 0, 0, 10, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + "=" + c.value);
        DeviceRecord rec;
        ASSERT_EQ(av_opt_set(rec.ctx, c.option, c.value, 0), 0);
        ASSERT_EQ(gdicapture_parse_video_options(rec.s, rec.ctx), 0);
        EXPECT_EQ(rec.ctx->requested_framerate.num, c.rate_num);
        EXPECT_EQ(rec.ctx->requested_framerate.den, c.rate_den);
        EXPECT_EQ(rec.ctx->requested_width, c.width);
        EXPECT_EQ(rec.ctx->requested_height, c.height);
        EXPECT_EQ(rec.ctx->x_off, c.x);
        EXPECT_EQ(rec.ctx->y_off, c.y);
    }
}

// A leading sign changes the current value and a bare name replaces it. From the default 7,
// "-showframe" gives 7 - 1 = 6, while "showframe" alone gives 1 and "cursor+client" gives 4 + 2 =
// 6.
TEST(CaptureVideoOptions, FlagsFollowFFmpegFlagSyntax) {
    struct Case {
        const char* value;
        int flags, show_frame, client, cursor;
    };
    const Case cases[] = {
        {"+client-showframe+cursor", 6, 0, 1, 1},
        {"-client-showframe-cursor", 0, 0, 0, 0},
        {"+client-showframe-cursor", 2, 0, 1, 0},
        {"showframe", 1, 1, 0, 0},
        {"cursor+client", 6, 0, 1, 1},
        {"-showframe", 6, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DeviceRecord rec;
        ASSERT_EQ(av_opt_set(rec.ctx, "capture_flags", c.value, 0), 0);
        EXPECT_EQ(rec.ctx->capture_flags, c.flags);
        // The parsed flags are split into three separate fields, each 0 or 1, so cursor holds 1
        // although its flag bit is 4.
        ASSERT_EQ(gdicapture_parse_video_options(rec.s, rec.ctx), 0);
        EXPECT_EQ(rec.ctx->show_frame, c.show_frame);
        EXPECT_EQ(rec.ctx->client, c.client);
        EXPECT_EQ(rec.ctx->cursor, c.cursor);
    }
}

// A region is taken when it starts before the screen's right and bottom edges and ends after its
// left and top ones. With the window at 1000, an offset of 900 starts at 1900, inside 1920, while
// 920 starts at 1920 and is refused. The sums go past the range of an int in some rows, so they
// need wider arithmetic.
TEST(CaptureRegion, TakenWhileAPixelOfItIsOnTheScreen) {
    struct Case {
        int origin_x, origin_y;  // the source window's place (0, 0: the whole screen)
        int x, y, width, height;
        bool taken;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1920, 1080, true},           // the whole screen
        {0, 0, 1500, 0, 800, 600, true},          // past the right edge
        {0, 0, 0, 700, 640, 480, true},           // past the bottom edge
        {0, 0, -100, -60, 640, 480, true},        // past the top and left edges
        {0, 0, -10, -10, 3000, 2000, true},       // past every edge
        {0, 0, 1919, 1079, 800, 600, true},       // one pixel on the screen
        {0, 0, 1920, 0, 800, 600, false},         // right of the screen
        {0, 0, 0, 1080, 800, 600, false},         // below it
        {0, 0, -800, 0, 800, 600, false},         // left of it, touching its edge
        {0, 0, 2147483000, 0, 800, 600, false},   // no wrap-around onto the screen
        {0, 0, INT_MIN, 0, INT_MAX, 10, false},   // ends at -1
        {1000, 500, 900, 0, 64, 48, true},        // the window's place counts
        {1000, 500, 920, 0, 64, 48, false},
        {-2000, 0, 2100, 0, 64, 48, true},
        {2147483000, 0, 2147483000, 0, 64, 48, false},  // the sum does not wrap either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin_x) + "+" + std::to_string(c.x) + "," + std::to_string(c.origin_y) + "+" +
                     std::to_string(c.y));
        // The check uses nothing but the offsets and the size, so an empty record without a format
        // context or a display will do.
        Tgdi_capture ctx{};
        ctx.x_off = c.x;
        ctx.y_off = c.y;
        ctx.width = c.width;
        ctx.height = c.height;
        EXPECT_EQ(gdicapture_region_on_screen(&ctx, c.origin_x, c.origin_y, 1920, 1080), c.taken);
    }
}

// The limit for a frame depends on the counter modulo 4: 75, 87, 100 and 62 percent for 1, 2, 3
// and 0. As the queue fills up, frames are thus lost a few at a time before all of them go.
TEST(CaptureDropRule, ThresholdsCycleThroughTheFrameCounter) {
    // 1920x1080 BGRA frames against FFmpeg's default limit times ten.
    const int64_t frame = 1920LL * 1080 * 4;
    struct Case {
        int64_t queued;
        int fullness;
        // Reaching the limit is enough to drop: the row with the queue exactly at its maximum also
        // loses the frame whose limit is 100.
        bool dropped[4];  // for counter values ending in 1, 2, 3, 0 (thresholds 75, 87, 100, 62)
    };
    const Case cases[] = {
        {0, 0, {false, false, false, false}},
        {2 * frame, 54, {false, false, false, false}},
        {3 * frame, 81, {true, false, false, true}},
        {4 * frame, 109, {true, true, true, true}},
        {30412800LL * 62 / 100 + 1, 62, {false, false, false, true}},
        {30412800LL * 87 / 100 + 1, 87, {true, true, false, true}},
        {30412800LL, 100, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        DeviceRecord rec;
        // The percentage is measured against this field of the format context, so the rule follows
        // the buffer limit that FFmpeg was given.
        rec.s->max_picture_buffer = 30412800;
        rec.ctx->curbufsize = c.queued;
        rec.ctx->video_frame_num = 0;
        // Eight calls make two full rounds of the four limits, which shows that the cycle starts
        // over. The queue size is not touched in between, so both rounds must agree.
        for (int i = 0; i < 8; ++i) {
            // A new recorder for each frame, so that the message of a frame dropped earlier cannot
            // count for this one.
            capturetest::TLogRecorder log;
            const bool dropped = gdicapture_should_drop(rec.s);
            // The counter goes up on each call, whether the frame is dropped or not. If it stood
            // still on a drop, the same limit would apply again and the cycle would stick there.
            EXPECT_EQ(rec.ctx->video_frame_num, static_cast<uint32_t>(i + 1));
            // The counter is raised before the limit is chosen, so the first call already uses
            // counter 1, the first entry of the row.
            EXPECT_EQ(dropped, c.dropped[i % 4]) << "frame counter " << i + 1;
            if (dropped)
                EXPECT_TRUE(log.Contains("real-time buffer " + std::to_string(c.fullness) + "% full! frame dropped!"));
            else
                EXPECT_TRUE(log.Lines().empty());
        }
    }
}

}  // namespace
