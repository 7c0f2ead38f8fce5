// The two option strings of a recording, text for text, blanks included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "recording/RecordingProfile.h"
#include "settings/Options.h"
#include "support/RecordingTestSupport.h"


namespace {

// The tests start from one set of default settings, change a field or two and compare the
// builders' whole strings with fixed text, so a moved or lost blank fails too. The input builder
// writes the pause flag's address into its string and sets the flag to 0. The output builder asks
// a function whether an encoder exists; most tests pass a stub, so the result does not hang on the
// installed libraries, and one asks the real ones. The counting stub shares a global counter,
// which must be set to zero before each counted build.
TOptions DefaultSettings() { return recordingtest::DefaultRecordingSettings(); }

bool NoLibfaac(const char*) { return false; }
// Says yes to this one name only, so the libfaac branch is taken only if the builder asks for
// exactly that encoder. The std::string makes it compare the text and not the pointers.
bool HasLibfaac(const char* name) { return std::string(name) == "libfaac"; }

// A plain function has nowhere of its own to hand back a count, so it is kept here and reset by
// the test.
int g_questions = 0;
// Answers no after counting, so the counted builds take the built-in AAC branch.
bool CountQuestions(const char*) {
    ++g_questions;
    return false;
}

// Gives the decimal form that the builder writes after "-pause_pointer". The address can change
// from run to run, so it cannot stand in the expected text as a constant.
std::string Address(const int32_t* flag) {
    return std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(flag)));
}

// Left, top, width and height: 105,75 becomes the capture offset and 600,480 the size. The last
// two are not the right and bottom edges.
const base::TRect kFrame{105, 75, 600, 480};

}  // namespace

TEST(RecordingProfile, InputStringForTheDefaultSettings) {
    TOptions settings = DefaultSettings();
    TInputOptions input;
    // Starts at a value other than 0, so the check below shows that the builder clears the flag
    // itself.
    int32_t pauseFlag = 7;
    recording::BuildInputOptions(input, settings, kFrame, &pauseFlag);
    EXPECT_EQ(pauseFlag, 0);
    EXPECT_EQ(input.Options, " -f gdicapture  -pause_pointer " + Address(&pauseFlag) +
                                 " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480"
                                 " -r 29.95 -b 2500k -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 ");
}

struct TInputCase {
    // Shown only when a case fails. The test names are made from the index, because GoogleTest
    // names cannot hold blanks such as the one in "best video".
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(TOptions&);
    // Written as given: a monitor to the left keeps its negative offset, -1915, and the odd size
    // 601,479 is not rounded.
    base::TRect region;
    // The expected text after " -pause_pointer N".
    const char* tail;
};

class RecordingProfileInput : public ::testing::TestWithParam<TInputCase> {};

TEST_P(RecordingProfileInput, ComposesTheDeviceOptions) {
    const TInputCase& c = GetParam();
    // The defaults come first and the case's change after them, so a case names only the fields it
    // is about.
    TOptions settings = DefaultSettings();
    c.change(settings);
    TInputOptions input;
    // The same variable must go to the builder and to Address below, or the two numbers would
    // differ.
    int32_t pauseFlag = 1;
    recording::BuildInputOptions(input, settings, c.region, &pauseFlag);
    EXPECT_EQ(input.Options, " -f gdicapture  -pause_pointer " + Address(&pauseFlag) + c.tail) << c.what;
}

// Video quality sets frame rate and bit rate together: best gives 40 and 5000k, normal 29.95 and
// 2500k, low 25 and 1800k, while -qscale stays 6. Audio quality sets only -ar, to 44100, 11025 or
// 8000. Letter case does not matter but the whole text does, so "LOW QUALITY" is low and "Low"
// falls back to normal. The trailing blank belongs to the sound part: without sound the string
// ends right after "-qscale 6".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingProfileInput,
    ::testing::Values(
        TInputCase{"best video", [](TOptions& s) { s.VideoQuality = "Best Quality"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 40 -b 5000k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "},
        TInputCase{"LOW QUALITY is low", [](TOptions& s) { s.VideoQuality = "LOW QUALITY"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 25 -b 1800k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "},
        TInputCase{"Low is normal", [](TOptions& s) { s.VideoQuality = "Low"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "},
        TInputCase{"best audio changes only -ar", [](TOptions& s) { s.AudioQuality = "Best Quality"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 44100 -ac 2 -sample_fmt s16 "},
        TInputCase{"low audio", [](TOptions& s) { s.AudioQuality = "low quality"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 8000 -ac 2 -sample_fmt s16 "},
        TInputCase{"mono", [](TOptions& s) { s.AuduioChannel = "1(Mono)"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 11025 -ac 1 -sample_fmt s16 "},
        TInputCase{"empty channel text is stereo", [](TOptions& s) { s.AuduioChannel = ""; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "},
        TInputCase{"no sound", [](TOptions& s) { s.AllowAudio = "0"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6"},
        TInputCase{"sound only for exactly 1", [](TOptions& s) { s.AllowAudio = "true"; }, kFrame,
                   " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6"},
        TInputCase{"window DC and cursor",
                   [](TOptions& s) {
                       // Using the window DC turns "+client" into "-client", and showing the mouse
                       // turns "-cursor" into "+cursor"; "-showframe" stays as it is.
                       s.UseWindowDC = "1";
                       s.HideMouse = "0";
                   },
                   kFrame,
                   " -capture_flags -client-showframe+cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "},
        TInputCase{"flags not exactly 0 count as on",
                   [](TOptions& s) {
                       // For these two fields only "0" means off, so an empty text counts as on.
                       // AllowAudio works the other way round: only "1" is on, and "true" gives no
                       // sound.
                       s.UseWindowDC = "";
                       s.HideMouse = "no";
                   },
                   kFrame,
                   " -capture_flags -client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "},
        TInputCase{"full screen", [](TOptions&) {}, base::TRect{0, 0, 1920, 1080},
                   " -capture_flags +client-showframe-cursor -capture_offset 0,0 -s 1920,1080 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "},
        TInputCase{"left monitor, odd size", [](TOptions&) {}, base::TRect{-1915, 75, 601, 479},
                   " -capture_flags +client-showframe-cursor -capture_offset -1915,75 -s 601,479 -r 29.95 -b 2500k"
                   " -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 "}),
    [](const ::testing::TestParamInfo<TInputCase>& info) { return "case" + std::to_string(info.index); });

struct TOutputCase {
    // Compared as a whole and without regard to case: "youtube(360p)" and "ipad" find their
    // presets, while an empty text and "iPhone 12" match none and get the default string.
    const char* present;
    // Changes only the video bit rate here, to 1800k, 2500k or 5000k; the audio rate stays at
    // 128k.
    const char* videoQuality;
    // Used only by presets without a size of their own. The default string takes 601x479 from it,
    // while YouTube(360P) gives 640x360 for the 600x480 frame.
    base::TRect region;
    const char* expected;
};

class RecordingProfileOutput : public ::testing::TestWithParam<TOutputCase> {};

TEST_P(RecordingProfileOutput, ComposesTheEncoderOptions) {
    const TOutputCase& c = GetParam();
    TOptions settings = DefaultSettings();
    settings.Present = c.present;
    settings.VideoQuality = c.videoQuality;
    TOutputOptions output;
    InitOutputOptions(output);
    // With the stub that knows no libfaac, all cases expect the "aac -strict experimental" form.
    recording::BuildOutputOptions(output, settings, c.region, &NoLibfaac);
    EXPECT_TRUE(output.VideoOutputHook);
    EXPECT_EQ(output.Options, c.expected) << "Present=" << c.present;
}

// The blanks differ between presets and must be kept: "-f mp4  -vol" has two in the YouTube
// strings, and "-f mp4 -vol" has one in the default. PowerPoint is the only one here with mpeg4
// instead of libx264.
INSTANTIATE_TEST_SUITE_P(
    Presets, RecordingProfileOutput,
    ::testing::Values(
        TOutputCase{"Default", "Normal Quality", kFrame,
                    "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k -c:a aac -strict experimental -s 600x480"},
        TOutputCase{"", "Best Quality", base::TRect{0, 0, 1920, 1080},
                    "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 5000k -c:a aac -strict experimental -s 1920x1080"},
        TOutputCase{"youtube(360p)", "Normal Quality", kFrame,
                    "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 640x360 -c:a aac -strict experimental"},
        TOutputCase{"YouTube(480P)", "Low Quality", kFrame,
                    "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 1800k -b:a 128k -threads 4 -c:v libx264 -s 854x480 -c:a aac -strict experimental"},
        TOutputCase{"YouTube(720P)", "Normal Quality", kFrame,
                    "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 1280x720 -c:a aac -strict experimental"},
        TOutputCase{"PowerPoint", "Normal Quality", kFrame,
                    "-vol 300  -ac 2 -ar 48000 -b:v 2500k -b:a 128k  -c:v mpeg4 -c:a aac -strict experimental -s 600x480"},
        TOutputCase{"ipad", "Normal Quality", kFrame,
                    "-ac 2 -ar 48000 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 1280x720 -c:a aac -strict experimental"},
        TOutputCase{"iPhone", "Best Quality", kFrame,
                    "-ac 2 -ar 48000 -b:v 5000k -b:a 128k -threads 4 -c:v libx264 -s 1280x720 -c:a aac -strict experimental"},
        TOutputCase{"iPhone 12", "Normal Quality", base::TRect{3, 4, 601, 479},
                    "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k -c:a aac -strict experimental -s 601x479"}),
    [](const ::testing::TestParamInfo<TOutputCase>& info) { return "case" + std::to_string(info.index); });

TEST(RecordingProfile, AudioCodecFollowsTheLoadedLibrariesEveryTime) {
    TOutputOptions output;
    // A short text already in place shows that the codec is appended after a blank and does not
    // replace what is there.
    output.Options = "x";
    recording::AppendAudioCodec(output, &HasLibfaac);
    EXPECT_EQ(output.Options, "x -c:a libfaac");
    // The second call adds its words behind the first codec without removing it, so a caller
    // should append once for each string it builds.
    recording::AppendAudioCodec(output, &NoLibfaac);
    EXPECT_EQ(output.Options, "x -c:a libfaac -c:a aac -strict experimental");

    // Asked again for the base text and once more for a matching preset: no caching.
    TOptions settings = DefaultSettings();
    // PowerPoint matches a preset, so the encoder is asked for twice in one build; Default matches
    // none and stops at one.
    settings.Present = "PowerPoint";
    g_questions = 0;
    recording::BuildOutputOptions(output, settings, kFrame, &CountQuestions);
    EXPECT_EQ(g_questions, 2);
    settings.Present = "Default";
    // Without this reset the counter would stand at 3 after the second build, 2 from before and 1
    // new.
    g_questions = 0;
    recording::BuildOutputOptions(output, settings, kFrame, &CountQuestions);
    EXPECT_EQ(g_questions, 1);
}

TEST(RecordingProfile, RealLibrariesHaveNoLibfaacButTheirOwnAac) {
    // Depends on the FFmpeg libraries the test is linked with: a build that includes libfaac would
    // fail here and change the string expected below.
    EXPECT_FALSE(recording::FFmpegHasEncoder("libfaac"));
    EXPECT_TRUE(recording::FFmpegHasEncoder("aac"));
    TOptions settings = DefaultSettings();
    TOutputOptions output;
    // No lookup is passed, so the builder uses its default one. The text equals that of the
    // stubbed default case, which ties the stub's answer to the real libraries.
    recording::BuildOutputOptions(output, settings, kFrame);
    EXPECT_EQ(output.Options,
              "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k -c:a aac -strict experimental -s 600x480");
}

TEST(RecordingProfile, InputNameAndContainerChoice) {
    TOptions settings = DefaultSettings();
    EXPECT_EQ(recording::InputDeviceName(settings), "video=0:audio=-1");
    // Without sound the audio part goes together with its colon, and only "video=0" is left.
    settings.AllowAudio = "0";
    EXPECT_EQ(recording::InputDeviceName(settings), "video=0");
    EXPECT_TRUE(recording::IsPowerPointPreset("powerpoint"));
    EXPECT_TRUE(recording::IsPowerPointPreset("POWERPOINT"));
    // The name is not trimmed, so one trailing blank is enough to miss the preset, although letter
    // case is ignored.
    EXPECT_FALSE(recording::IsPowerPointPreset("PowerPoint "));
    EXPECT_FALSE(recording::IsPowerPointPreset("Default"));
}
