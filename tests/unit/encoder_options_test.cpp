// Option strings of the encoder component: the tokenizer, the mapping of the
// short input options to the device's option names through the registry, every
// output string the recording profile builds, and the errors for options nobody
// takes or values that do not parse.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/EncoderThreads.h"
#include "encoder/FFEncoder.h"
#include "encoder/OptionString.h"
#include "encoder/Registry.h"
#include "support/MediaFiles.h"
#include "support/MediaTestDevice.h"

namespace {

// The tokens are compared as a whole vector, so their count and order matter as well as their
// text. An empty vector means that the text is accepted and gives no tokens, which is not an
// error.
struct TokenCase {
    const char* text;
    std::vector<std::string> tokens;
};

// The rows fix the tokenizer's rules: runs of blanks, tabs and line ends separate tokens, while
// quotes and backslashes keep blanks inside one token and are themselves dropped. Commas and
// equals signs have no special role, so a value such as -1915,75 stays in one piece.
TEST(EncoderOptionTokenizer, SplitsLikeACommandLine) {
    // An empty pair of quotes still makes a token: -x "" gives two tokens, the second of length
    // zero. Without that, the option would seem to have no value. In the row before the last, the
    // escaped quotes inside a quoted value come out as plain quotes.
    const TokenCase cases[] = {
        {"", {}},
        {"   ", {}},
        {" -f gdicapture  -pause_pointer 12 ", {"-f", "gdicapture", "-pause_pointer", "12"}},
        {"-f mp4  -vol 300", {"-f", "mp4", "-vol", "300"}},
        {"\t-ar\n44100\r", {"-ar", "44100"}},
        {"-vf \"drawbox=x=1:y=2, null\"", {"-vf", "drawbox=x=1:y=2, null"}},
        {"-metadata 'title=a b'", {"-metadata", "title=a b"}},
        {"-metadata title=a\\ b", {"-metadata", "title=a b"}},
        {"-x \"\"", {"-x", ""}},
        {"-x \"say \\\"hi\\\"\"", {"-x", "say \"hi\""}},
        {"-capture_offset -1915,75", {"-capture_offset", "-1915,75"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        std::string err;
        // An assertion rather than an expectation, because comparing tokens after a failed split
        // would only add a second, misleading failure.
        ASSERT_TRUE(encoder::TokenizeOptionString(c.text, tokens, err)) << c.text << ": " << err;
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
    std::vector<std::string> tokens;
    std::string err;
    // The quote opened before scale is never closed, so the split must fail instead of taking the
    // rest of the text as a token. The message has to contain the word quote; the input error test
    // further down looks for the same word after it has passed through AddTask.
    EXPECT_FALSE(encoder::TokenizeOptionString("-vf \"scale=2:2", tokens, err));
    EXPECT_NE(err.find("quote"), std::string::npos) << err;
}

// One string feeds three destinations in the set: short forms go to DeviceOptions under the
// device's name, names the parser does not know go to ExtraOptions under their own, and the
// format, bit rate and quantiser get fields.
TEST(EncoderOptionParser, MapsInputShortFormsToDeviceNames) {
    encoder::InputOptionSet set;
    std::string err;
    ASSERT_TRUE(encoder::ParseInputOptions(
        " -f gdicapture  -pause_pointer 140737488355328 -capture_flags +client-showframe-cursor -capture_offset "
        "-1915,75 -s 600,480 -r 29.95 -b 2500k -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 ",
        set, err))
        << err;
    EXPECT_EQ(set.Format, "gdicapture");
    // The values are handed over as text, so 600,480 keeps its comma although it is not in the
    // usual WxH form. Reading it is left to the device. The bit rate and quantiser must be absent
    // from both lists, because the parser has already taken them.
    const encoder::OptionList device = {{"video_size", "600,480"}, {"framerate", "29.95"}, {"sample_rate", "11025"},
                                        {"channels", "2"},         {"sample_fmt", "s16"}};
    EXPECT_EQ(set.DeviceOptions, device);
    // The pause_pointer value is 2^47, which needs more than 32 bits. It has to stay text at this
    // stage, so that no narrower integer can cut it on the way to the device.
    const encoder::OptionList extra = {{"pause_pointer", "140737488355328"},
                                       {"capture_flags", "+client-showframe-cursor"},
                                       {"capture_offset", "-1915,75"}};
    EXPECT_EQ(set.ExtraOptions, extra);
    // The suffix k counts in thousands, not in 1024s: 2500k is 2500 * 1000.
    EXPECT_EQ(set.BitRate, 2500000);
    EXPECT_DOUBLE_EQ(set.QScale, 6);
}

// Both parsers share the upper limit and its message but differ at zero: the input side accepts -b
// 0 and stores 0, while the output side refuses it. On the output, 0.4 is refused too, because it
// rounds to 0.
TEST(EncoderOptionParser, BitRatesBeyond64BitsAreRefused) {
    // The first row is the fuzzer's input (fuzz/option_string_fuzzer.cpp), with its
    // stray bytes left out: a bit rate past 2^63 used to become a negative one.
    const std::string huge = "128" + std::string(107, '7') + "k";
    // The long figure has 110 digits and k adds three more, yet it is still a finite double, as is
    // 1e300. A check for infinity would therefore let both through. The range has to be checked
    // before the conversion to int64_t, since converting an out-of-range double is undefined in
    // C++. The limit is exclusive: 2^63 itself is refused, and 2^63 - 1024 is accepted.
    const struct {
        std::string text;
        bool output;  // the output side's parser, else the input side's
        bool ok;
        int64_t bitRate;  // the video bit rate (input: "-b") when ok
    } cases[] = {
        {"-f meg4 -acodec aac -qscale 6 -thra aac -b:a " + huge + " -ac 2 -s 282x481 -vol 512", true, false, 0},
        {"-b:v " + huge, true, false, 0},
        {"-b 9223372036854775808", true, false, 0},
        {"-b:v 1e300", true, false, 0},
        {"-b:v 9223372036854774784", true, true, 9223372036854774784},  // the largest double below 2^63
        {"-b:v 2500k", true, true, 2500000},
        // On the output 0 means "not given"; a figure that rounds to it is no bit rate either.
        {"-b:v 0", true, false, 0},
        {"-vb 0.4", true, false, 0},
        {"-b " + huge, false, false, 0},
        {"-b:v 1E19", false, false, 0},
        {"-b 0", false, true, 0},
        {"-b 2500k", false, true, 2500000},
    };
    for (const auto& c : cases) {
        std::string err;
        if (c.output) {
            // A new set for each row, so that a bit rate stored by an earlier row cannot satisfy
            // this one.
            encoder::OutputOptionSet set;
            ASSERT_EQ(encoder::ParseOutputOptions(c.text, set, err), c.ok) << c.text << ": " << err;
            // Only accepted rows compare the field; the 0 in the refused rows is a filler and says
            // nothing about what a failed parse leaves in the set.
            if (c.ok) {
                EXPECT_EQ(set.VideoBitRate, c.bitRate) << c.text;
            }
        } else {
            encoder::InputOptionSet set;
            ASSERT_EQ(encoder::ParseInputOptions(c.text, set, err), c.ok) << c.text << ": " << err;
            if (c.ok) {
                EXPECT_EQ(set.BitRate, c.bitRate) << c.text;
            }
        }
        if (!c.ok) {
            // Overflow and zero share one reason, so a caller sees the same wording whichever
            // limit was broken.
            EXPECT_NE(err.find("not a bit rate"), std::string::npos) << c.text << ": " << err;
        }
    }
}

// Every name an option goes by, alone in the string: it must set its field and
// nothing else, and a bad value must be refused under the name it was given.
template <class Set>
struct AliasCase {
    // Written without the leading dash, which CheckAliases adds when it builds the option string.
    // Each name is parsed in a string of its own, with the same value.
    std::vector<std::string> names;
    std::string value;
    // A plain function pointer, so the lambdas in the tables cannot capture anything; the expected
    // values have to be written out in their bodies.
    void (*expect)(Set&);  // applied to a default set: what the option sets
    std::string bad{};     // a refused value, empty for options that take any text
    std::string refusal{};
};

// Works for either side, as long as Set can be default constructed and compared with ==. The
// parser is passed as a pointer, so both tables go through the same checks and an alias behaves
// alike on input and output.
template <class Set>
void CheckAliases(const std::vector<AliasCase<Set>>& cases, bool (*parse)(const std::string&, Set&, std::string&)) {
    for (const auto& c : cases) {
        for (const std::string& name : c.names) {
            // Both sets start from the defaults and only expected is changed by hand. Comparing
            // them whole then also catches an option that writes a second field by mistake, which
            // a check of the one field would miss.
            Set set, expected;
            c.expect(expected);
            std::string err;
            ASSERT_TRUE(parse("-" + name + " " + c.value, set, err)) << name << ": " << err;
            EXPECT_TRUE(set == expected) << name << " " << c.value;
            // Options kept as free text have no value the parser could refuse, so the check ends
            // here for them.
            if (c.bad.empty()) continue;
            // This parse reuses the set filled just above. That does no harm, because only the
            // return value and the message are looked at afterwards.
            EXPECT_FALSE(parse("-" + name + " " + c.bad, set, err)) << name << " " << c.bad;
            // The full message is compared, with the alias as the user typed it and not a main
            // name. For example, -vb 0 must give: Invalid value '0' for option 'vb': not a bit
            // rate.
            EXPECT_EQ(err, "Invalid value '" + c.bad + "' for option '" + name + "': " + c.refusal);
        }
    }
}

TEST(EncoderOptionParser, EveryOutputAliasSetsItsField) {
    using Set = encoder::OutputOptionSet;
    // Several values are converted: 1.5M becomes 1500000, hd720 becomes 1280 by 720, and
    // 00:01:02.5 is 62.5 seconds or 62500000 microseconds. Some refused values lie just past a
    // limit, such as volume 65537. The rows with -2 and -1k show that the token after an option
    // name is its value even when it starts with a dash.
    const std::vector<AliasCase<Set>> cases = {
        {{"f"}, "avi", [](Set& s) { s.Format = "avi"; }},
        {{"c:v", "vcodec", "codec:v"}, "mpeg4", [](Set& s) { s.VideoCodec = "mpeg4"; }},
        {{"c:a", "acodec", "codec:a"}, "aac", [](Set& s) { s.AudioCodec = "aac"; }},
        {{"vf", "filter:v"}, "hflip", [](Set& s) { s.VideoFilter = "hflip"; }},
        {{"pix_fmt"}, "yuv444p", [](Set& s) { s.PixelFormat = "yuv444p"; }, "yuv999p", "not a pixel format"},
        {{"vol"}, "512", [](Set& s) { s.Volume = 512; }, "65537", "not a volume from 0 to 65536 (256 = unchanged)"},
        {{"b:v", "b", "vb"}, "1.5M", [](Set& s) { s.VideoBitRate = 1500000; }, "0", "not a bit rate"},
        {{"b:a", "ab"}, "96k", [](Set& s) { s.AudioBitRate = 96000; }, "-1k", "not a bit rate"},
        {{"ar"}, "48000", [](Set& s) { s.SampleRate = 48000; }, "0", "not a sample rate"},
        {{"ac"}, "1", [](Set& s) { s.Channels = 1; }, "65", "not a channel count"},
        {{"s"}, "hd720", [](Set& s) { s.Width = 1280, s.Height = 720; }, "0x10", "not a frame size"},
        {{"q", "qscale", "q:v", "qscale:v"}, "4.5", [](Set& s) { s.QScale = 4.5; }, "-1", "not a quantiser"},
        {{"r"}, "30000/1001", [](Set& s) { s.RateNum = 30000, s.RateDen = 1001; }, "-25", "not a frame rate"},
        {{"threads"}, "2", [](Set& s) { s.Threads = "2"; }},
        {{"strict"}, "-2", [](Set& s) { s.Strict = "-2"; }},
        {{"t"}, "00:01:02.5", [](Set& s) { s.DurationUs = 62500000; }, "0", "not a duration above 0"},
    };
    CheckAliases<Set>(cases, encoder::ParseOutputOptions);
}

TEST(EncoderOptionParser, EveryInputAliasSetsItsField) {
    using Set = encoder::InputOptionSet;
    // Rows for the device options have no refused value, because the parser does not read them; a
    // bad one surfaces only when the device is opened. The draw_mouse row shows that an unknown
    // name is no parse error either: it is kept in ExtraOptions for something later to take or
    // refuse.
    const std::vector<AliasCase<Set>> cases = {
        {{"f"}, "x11grab", [](Set& s) { s.Format = "x11grab"; }},
        // The short forms are handed on unread, under the input's own names.
        {{"s"}, "64x48", [](Set& s) { s.DeviceOptions = {{"video_size", "64x48"}}; }},
        {{"r"}, "15", [](Set& s) { s.DeviceOptions = {{"framerate", "15"}}; }},
        {{"ar"}, "8000", [](Set& s) { s.DeviceOptions = {{"sample_rate", "8000"}}; }},
        {{"ac"}, "1", [](Set& s) { s.DeviceOptions = {{"channels", "1"}}; }},
        {{"sample_fmt"}, "flt", [](Set& s) { s.DeviceOptions = {{"sample_fmt", "flt"}}; }},
        {{"b", "b:v"}, "3M", [](Set& s) { s.BitRate = 3000000; }, "3X", "not a bit rate"},
        {{"qscale", "q", "qscale:v"}, "2", [](Set& s) { s.QScale = 2; }, "-0.5", "not a quantiser"},
        {{"draw_mouse"}, "0", [](Set& s) { s.ExtraOptions = {{"draw_mouse", "0"}}; }},
    };
    CheckAliases<Set>(cases, encoder::ParseInputOptions);
}

TEST(EncoderOptionParser, ReadsOutputToolOptions) {
    encoder::OutputOptionSet set;
    std::string err;
    // The codecs are given twice, once as -c:v or -c:a and once as -vcodec or -acodec. A repeated
    // option must be accepted, since both spellings lead to the same field.
    ASSERT_TRUE(encoder::ParseOutputOptions(
        "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 5000k -b:a 128k -threads 4 -c:v libx264 -s 1280x720 -c:a aac -strict "
        "experimental -vcodec libx264 -acodec aac -vf null -g 50",
        set, err))
        << err;
    EXPECT_EQ(set.Format, "mp4");
    EXPECT_EQ(set.Volume, 300);
    EXPECT_EQ(set.Channels, 2);
    EXPECT_EQ(set.SampleRate, 44100);
    EXPECT_EQ(set.VideoBitRate, 5000000);
    EXPECT_EQ(set.AudioBitRate, 128000);
    EXPECT_EQ(set.Threads, "4");
    EXPECT_EQ(set.VideoCodec, "libx264");
    EXPECT_EQ(set.AudioCodec, "aac");
    EXPECT_EQ(set.Width, 1280);
    EXPECT_EQ(set.Height, 720);
    EXPECT_EQ(set.Strict, "experimental");
    EXPECT_EQ(set.VideoFilter, "null");
    // The option g has no field in the set, so it must survive here with its text unchanged to
    // reach the encoder later.
    const encoder::OptionList extra = {{"g", "50"}};
    EXPECT_EQ(set.ExtraOptions, extra);
    // The profile's text when libfaac exists parses too (whether it opens is another matter).
    EXPECT_TRUE(encoder::ParseOutputOptions("-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 1800k -c:a libfaac -s 600x480", set, err));
    // The second parse used the same set, which still held aac, so this also shows that a new
    // value replaces the old one.
    EXPECT_EQ(set.AudioCodec, "libfaac");
}

// The input strings exactly as the recording profile writes them, with the test
// device standing in for the capture device under its own name.
std::string ProfileInput(const std::string& device, int64_t pausePointer, const std::string& flags, const std::string& offset,
                         const std::string& size, const std::string& rate, const std::string& bitRate, bool audio,
                         const std::string& sampleRate = "11025", const std::string& channels = "2") {
    // The blank at the end here and the one at the start of the next piece leave two in a row.
    // They are kept on purpose, since the tokenizer has to cope with the text as the profile
    // builds it.
    std::string s = " -f " + device + " ";
    s += " -pause_pointer " + std::to_string(pausePointer);
    s += " -capture_flags " + flags;
    s += " -capture_offset " + offset;
    s += " -s " + size;
    s += " -r " + rate;
    s += " -b " + bitRate;
    s += " -qscale 6";
    // Without audio, the sampleRate and channels arguments are ignored and the three options are
    // left out, so the device falls back to its own defaults. The registry test relies on that in
    // its row without audio, which expects 44100 and 2 and not the 11025 of the default argument.
    if (audio) {
        s += " -ar " + sampleRate;
        s += " -ac " + channels;
        s += " -sample_fmt s16 ";
    }
    return s;
}

// Googletest builds a new fixture for each test, so every test starts with an encoder of its own.
// The device registry is reached through free functions outside the encoder, and SetUp asks for
// the registration again each time. A failed assertion in SetUp keeps the test body from running.
class EncoderOptionsApi : public ::testing::Test {
protected:
    void SetUp() override {
        media::RegisterTestDevice();
        ASSERT_TRUE(FEncoder.LoadAVLib("")) << FEncoder.LastErrMsg();
    }
    // Returns what AddTask returns: a task index from 0 up, or a negative number with the reason
    // in LastErrMsg. The record is initialised first, so that only the option text and the name
    // differ between calls.
    int AddDevice(const std::string& options, const std::string& name = "video=0:audio=-1") {
        TInputOptions in;
        InitInputOptions(in);
        in.Options = options;
        return FEncoder.AddTask(name, in);
    }
    TFFEncoder FEncoder;
    media::TempDir FDir;
};

// Follows the options all the way: AddTask parses the string, finds the device in the registry and
// opens it, and the test device records the values it received. Reading that record back shows
// what arrived, not just what was parsed.
TEST_F(EncoderOptionsApi, RegistryResolvesDeviceAndDeliversEveryOptionUnderItsName) {
    int32_t pauseFlag = 0;
    // The address travels as decimal text and must come back as the same 64-bit number. A real
    // address is used, so a step that cut it to 32 bits would show up on a 64-bit system.
    const auto address = static_cast<int64_t>(reinterpret_cast<intptr_t>(&pauseFlag));
    struct Case {
        std::string options;
        std::string name;
        media::TestDeviceOptions expect;
    };
    // The expected flags follow from the default 7, seen in the last row. A plus sets a bit and a
    // minus clears it: +client-showframe-cursor leaves 2, and -client-showframe+cursor leaves 4,
    // so showframe is 1. Options missing from a string must show the device's defaults, such as
    // rate 25 and wavebufsize 65536.
    const Case cases[] = {
        {ProfileInput(media::kTestDeviceName, address, "+client-showframe-cursor", "105,75", "600,480", "29.95", "2500k", true),
         "video=0:audio=-1",
         {"600,480", "29.95", "105,75", "s16", address, 2, 11025, 2, 65536, 0, "video=0:audio=-1"}},
        {ProfileInput(media::kTestDeviceName, address, "-client-showframe+cursor", "-1915,75", "693,377", "40", "5000k", true,
                      "44100", "1"),
         "video=0:audio=-1",
         {"693,377", "40", "-1915,75", "s16", address, 4, 44100, 1, 65536, 0, "video=0:audio=-1"}},
        {ProfileInput(media::kTestDeviceName, address, "+client-showframe-cursor", "0,0", "320,240", "25", "1800k", false),
         "video=0",
         {"320,240", "25", "0,0", "s16", address, 2, 44100, 2, 65536, 0, "video=0"}},
        {" -f " + std::string(media::kTestDeviceName) + " -wavebufsize 4096 -s 64x48", "video=0",
         {"64x48", "25", "", "s16", 0, 7, 44100, 2, 4096, 0, "video=0"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(FEncoder.ClearTasks());
        const int index = AddDevice(c.options, c.name);
        ASSERT_GE(index, 0) << c.options << " -> " << FEncoder.LastErrMsg();
        // A copy, taken straight after this row's device was opened and before the next row opens
        // another.
        const media::TestDeviceOptions got = media::LastTestDeviceOptions();
        EXPECT_EQ(got.video_size, c.expect.video_size) << c.options;
        EXPECT_EQ(got.framerate, c.expect.framerate) << c.options;
        EXPECT_EQ(got.capture_offset, c.expect.capture_offset) << c.options;
        EXPECT_EQ(got.sample_fmt, c.expect.sample_fmt) << c.options;
        EXPECT_EQ(got.pause_pointer, c.expect.pause_pointer) << c.options;
        EXPECT_EQ(got.capture_flags, c.expect.capture_flags) << c.options;
        EXPECT_EQ(got.sample_rate, c.expect.sample_rate) << c.options;
        EXPECT_EQ(got.channels, c.expect.channels) << c.options;
        EXPECT_EQ(got.wavebufsize, c.expect.wavebufsize) << c.options;
        EXPECT_EQ(got.input_name, c.expect.input_name) << c.options;
        EXPECT_TRUE(FEncoder.RemoveTask(index));
    }
    EXPECT_EQ(encoder::FindInputDevice(media::kTestDeviceName) != nullptr, true);
    // An unknown name gives a null pointer, which callers have to check before using the result.
    EXPECT_EQ(encoder::FindInputDevice("no_such_device"), nullptr);
}

TEST_F(EncoderOptionsApi, RegisteringANameTwiceKeepsTheFirst) {
    const AVInputFormat* first = encoder::FindInputDevice(media::kTestDeviceName);
    ASSERT_NE(first, nullptr);
    // SetUp has already registered this device, so offering it again is a duplicate. It must be
    // refused with false, and the lookup must go on returning the same pointer.
    EXPECT_FALSE(encoder::RegisterInputDevice(first));
    EXPECT_EQ(encoder::FindInputDevice(media::kTestDeviceName), first);
    // Null is reported by the return value like a duplicate, so it must be checked before the name
    // is read from it.
    EXPECT_FALSE(encoder::RegisterInputDevice(nullptr));
}

// The label serves only the failure messages. The extension matters more: the PowerPoint and iPad
// texts have no -f, so for them the file name is the only thing that tells the container, avi or
// mp4.
struct OutputCase {
    const char* present;
    std::string options;
    const char* extension;
};

// Every output text of the recording profile, blanks as built, for the three
// video qualities, with the audio encoder choice of a system without libfaac.
std::vector<OutputCase> ProfileOutputs() {
    // Gives 20 rows: six presentations for each of three bit rates, and two more with odd sizes.
    std::vector<OutputCase> out;
    // Placed before the size in some texts and after it in others, as the profile does, so the
    // parser must not depend on the order.
    const std::string codec = " -c:a aac -strict experimental";
    // The loop variable is a std::string and not a const char*, because the texts below are joined
    // with +, which does not work on two character pointers.
    for (const std::string rate : {"2500k", "1800k", "5000k"}) {
        out.push_back({"Default", "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v " + rate + codec + " -s 600x480", "mp4"});
        out.push_back({"YouTube(360P)",
                       "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v " + rate + " -b:a 128k -threads 4 -c:v libx264 -s 640x360" + codec, "mp4"});
        out.push_back({"YouTube(480P)",
                       "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v " + rate + " -b:a 128k -threads 4 -c:v libx264 -s 854x480" + codec, "mp4"});
        out.push_back({"YouTube(720P)",
                       "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v " + rate + " -b:a 128k -threads 4 -c:v libx264 -s 1280x720" + codec, "mp4"});
        out.push_back({"PowerPoint", "-vol 300  -ac 2 -ar 48000 -b:v " + rate + " -b:a 128k  -c:v mpeg4" + codec + " -s 600x480", "avi"});
        out.push_back({"iPad", "-ac 2 -ar 48000 -b:v " + rate + " -b:a 128k -threads 4 -c:v libx264 -s 1280x720" + codec, "mp4"});
    }
    // Odd frame sizes reach the component unchanged.
    out.push_back({"Default odd", "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k" + codec + " -s 693x377", "mp4"});
    // Both sides are odd, so together with the row above this puts the encoder's even-size
    // rounding to work for libx264 and for mpeg4.
    out.push_back({"PowerPoint odd", "-vol 300  -ac 2 -ar 48000 -b:v 2500k -b:a 128k  -c:v mpeg4" + codec + " -s 693x377", "avi"});
    return out;
}

TEST_F(EncoderOptionsApi, AcceptsEveryProfileOutputString) {
    const std::string input = " -f " + std::string(media::kTestDeviceName) + "  -s 600,480 -r 29.95 -b 2500k -qscale 6 -ar 11025 -ac 2 -sample_fmt s16 ";
    // The second name has no audio part, yet the input text still carries -ar, -ac and -sample_fmt
    // and the output text still names an audio codec. None of these may be refused just because
    // the task's name asks for video alone.
    for (const char* name : {"video=0:audio=-1", "video=0"}) {
        // Counting restarts for the second device name, so the file names repeat. That works
        // because each task is removed, and its file checked to be gone, before the next round.
        int n = 0;
        for (const auto& c : ProfileOutputs()) {
            ASSERT_TRUE(FEncoder.ClearTasks());
            const int index = AddDevice(input, name);
            ASSERT_GE(index, 0) << FEncoder.LastErrMsg();
            TOutputOptions out;
            InitOutputOptions(out);
            out.Options = c.options;
            // Turns the hook on with the other record fields at their defaults, a combination that
            // must be accepted. The test of refused records starts from the same combination.
            out.VideoOutputHook = true;
            const std::string file = FDir.File("out" + std::to_string(n++) + "." + c.extension);
            EXPECT_GE(FEncoder.SetOutput(index, file, out), 0) << c.present << ": '" << c.options << "' -> " << FEncoder.LastErrMsg();
            // The task that never ran leaves no file behind.
            EXPECT_TRUE(FEncoder.RemoveTask(index));
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
        }
    }
}

// The quotes around a name are part of the search text and pin the exact option: 'b' is not found
// in a message about 'b:v'. The rest of the wording stays free.
struct ErrorCase {
    std::string options;
    std::string named;  // LastErrMsg must contain this
};

TEST_F(EncoderOptionsApi, InputOptionNobodyTakesOrBadValueFailsNamingIt) {
    const std::string dev = " -f " + std::string(media::kTestDeviceName) + " ";
    // The rows fail at different stages. The open quote stops the tokenizer, and fast or a missing
    // value stops the parser, which reports the short name. A bad -ar gets past the parser and is
    // refused by the device, so the message says 'sample_rate', the name it was handed on under.
    const ErrorCase cases[] = {
        {dev + "-bogus 1", "'bogus'"},
        {dev + "-wavebufsize abc", "'wavebufsize'"},
        {dev + "-capture_flags +nosuchflag", "'capture_flags'"},
        {dev + "-ar many", "'sample_rate'"},
        {dev + "-b fast", "'b'"},
        {dev + "-qscale x", "'qscale'"},
        {dev + "-s", "'s'"},
        {dev + "-vf \"null", "quote"},
        {" -f no_such_format ", "'no_such_format'"},
        {dev + "stray", "'stray'"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(AddDevice(c.options), 0) << c.options;
        EXPECT_NE(FEncoder.LastErrMsg().find(c.named), std::string::npos) << c.options << " -> " << FEncoder.LastErrMsg();
    }
}

TEST_F(EncoderOptionsApi, OutputOptionNobodyTakesOrBadValueFailsNamingIt) {
    // A complete, valid text to which each row adds one fault. Where the addition repeats an
    // option, as -s does, the later value is the one that counts; the size messages show this by
    // quoting the added size and not 320x240.
    const std::string base = "-f mp4 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k -c:a aac -strict experimental -s 320x240 ";
    // The two -ar rows fail for different reasons: x is no number, while 12345 parses but is not a
    // rate the AAC encoder offers. Values for -strict and -threads are kept as text by the parser,
    // so they can fail only later. A side of 2147483647 is the largest int and odd, so rounding it
    // up would overflow; hence the size check must come first.
    const ErrorCase cases[] = {
        {base + "-bogus 1", "'bogus'"},
        {base + "-b:v abc", "'b:v'"},
        {base + "-s 12", "'s'"},
        {base + "-r 0", "'r'"},
        {base + "-ar x", "'ar'"},
        {base + "-ac 0", "'ac'"},
        {base + "-vol loud", "'vol'"},
        {base + "-crf abc", "'crf'"},
        {base + "-strict nonsense", "'strict'"},
        {base + "-threads lots", "'threads'"},
        {base + "-vf no_such_filter", "no_such_filter"},
        {base + "-movflags +nosuch", "'movflags'"},
        {"-c:v no_such_codec", "'no_such_codec'"},
        {"-f no_such_muxer", "'no_such_muxer'"},
        {base + "-ar 12345", "'ar'"},
        // Sizes no encoder takes are refused before the even-size rounding and before the encoder opens.
        {base + "-s 2147483647x2147483647", "Frame size 2147483647x2147483647 is larger than video encoder libx264 can take"},
        {base + "-s 99999x99999", "Frame size 99999x99999 is larger than video encoder libx264 can take"},
        {base + "-s 2147483647x2", "Frame size 2147483647x2 is larger than"},
        {"-f avi -c:v mpeg4 -s 99999x99999", "Frame size 99999x99999 is larger than video encoder mpeg4 can take"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(FEncoder.ClearTasks());
        // The input is valid and must open, so a failure below can only come from the output
        // options.
        const int index = AddDevice(" -f " + std::string(media::kTestDeviceName) + " -s 320,240");
        ASSERT_GE(index, 0) << FEncoder.LastErrMsg();
        TOutputOptions out;
        InitOutputOptions(out);
        out.Options = c.options;
        const std::string file = FDir.File("bad" + std::to_string(n++) + ".mp4");
        EXPECT_LT(FEncoder.SetOutput(index, file, out), 0) << c.options;
        EXPECT_NE(FEncoder.LastErrMsg().find(c.named), std::string::npos) << c.options << " -> " << FEncoder.LastErrMsg();
        // Holds for late failures too, such as a bad muxer flag: whatever stage refuses the
        // options, no file may remain.
        EXPECT_FALSE(std::filesystem::exists(file)) << c.options;
    }
}

// What the records may ask for and the encoder does not do is refused with a
// reason, and no file is made; the defaults with the video hook are covered above.
TEST_F(EncoderOptionsApi, RecordsAskingForWhatTheEncoderDoesNotDoAreRefused) {
    const struct {
        // Changes one thing in a record that would otherwise be accepted, so the refusal can be
        // traced to that field alone.
        void (*ask)(TOutputOptions&);
        std::string message;
    } cases[] = {
        {[](TOutputOptions& o) { o.VideoHookBitsPixel = 24; },
         "VideoHookBitsPixel 24 is not supported: the video hook always draws on a 32-bit BGRA bitmap"},
        {[](TOutputOptions& o) { o.VideoHookBitsPixel = 0; },
         "VideoHookBitsPixel 0 is not supported: the video hook always draws on a 32-bit BGRA bitmap"},
        {[](TOutputOptions& o) { o.VideoInputHook = true; },
         "VideoInputHook is not supported: the encoder's only hook is the video output hook (VideoOutputHook)"},
        {[](TOutputOptions& o) { o.AudioInputHook = true; },
         "AudioInputHook is not supported: the encoder's only hook is the video output hook (VideoOutputHook)"},
        {[](TOutputOptions& o) { o.AudioOutputHook = true; },
         "AudioOutputHook is not supported: the encoder's only hook is the video output hook (VideoOutputHook)"},
        {[](TOutputOptions& o) { o.FrameInputHook = true; },
         "FrameInputHook is not supported: the encoder's only hook is the video output hook (VideoOutputHook)"},
        {[](TOutputOptions& o) { o.FrameOutputHook = true; },
         "FrameOutputHook is not supported: the encoder's only hook is the video output hook (VideoOutputHook)"},
        {[](TOutputOptions& o) { o.Join = true; }, "Join is not supported: every task writes a file of its own"},
        {[](TOutputOptions& o) { o.Presets = "libx264-fast"; },
         "Output presets are not supported: give every output option in Options"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(FEncoder.ClearTasks());
        const int index = AddDevice(" -f " + std::string(media::kTestDeviceName) + " -s 320,240");
        ASSERT_GE(index, 0) << FEncoder.LastErrMsg();
        TOutputOptions out;
        InitOutputOptions(out);
        out.Options = "-f mp4 -c:v libx264 -c:a aac";
        out.VideoOutputHook = true;
        // Called after the other fields are set, so that nothing overwrites the change the row
        // asks for.
        c.ask(out);
        const std::string file = FDir.File("refused" + std::to_string(n++) + ".mp4");
        EXPECT_LT(FEncoder.SetOutput(index, file, out), 0) << c.message;
        // Compared for equality, unlike the option errors above, so a change of wording in the
        // encoder has to be made here as well.
        EXPECT_EQ(FEncoder.LastErrMsg(), c.message);
        EXPECT_FALSE(std::filesystem::exists(file)) << c.message;
    }
    TInputOptions in;
    InitInputOptions(in);
    in.Options = " -f " + std::string(media::kTestDeviceName);
    // The input side has its own message for presets and refuses them in AddTask, before there is
    // a task to give an output to.
    in.Presets = "default";
    EXPECT_LT(FEncoder.AddTask("video=0", in), 0);
    EXPECT_EQ(FEncoder.LastErrMsg(), "Input presets are not supported: give every input option in Options");
}

// As with the input, the record's file name wins over the call's argument.
TEST_F(EncoderOptionsApi, OutputRecordNamesTheFile) {
    const int index = AddDevice(" -f " + std::string(media::kTestDeviceName) + " -s 320,240");
    ASSERT_GE(index, 0) << FEncoder.LastErrMsg();
    TOutputOptions out;
    InitOutputOptions(out);
    out.Options = "-f mp4 -c:v libx264 -c:a aac";
    // Differs from the path passed to SetOutput below, so the two checks can tell which of them
    // was used.
    out.FileName = FDir.File("named.mp4");
    ASSERT_GE(FEncoder.SetOutput(index, FDir.File("argument.mp4"), out), 0) << FEncoder.LastErrMsg();
    // The file is there as soon as SetOutput returns, before the task has run. The tests that
    // expect no file depend on a failed or removed task cleaning it up.
    EXPECT_TRUE(std::filesystem::exists(out.FileName));
    EXPECT_FALSE(std::filesystem::exists(FDir.File("argument.mp4")));
}

TEST_F(EncoderOptionsApi, ExtraOptionsReachTheEncoderAndMuxer) {
    const int index = AddDevice(" -f " + std::string(media::kTestDeviceName) + " -s 320,240");
    ASSERT_GE(index, 0) << FEncoder.LastErrMsg();
    TOutputOptions out;
    InitOutputOptions(out);
    // x264's own option, a generic codec option for video only, and a muxer option.
    out.Options = "-f mp4 -c:v libx264 -preset ultrafast -g:v 10 -movflags +faststart -c:a aac";
    // Success is enough as proof, because an option that nobody takes makes SetOutput fail, as the
    // bogus row above shows. Each of the three must therefore have found its taker.
    EXPECT_GE(FEncoder.SetOutput(index, FDir.File("extra.mp4"), out), 0) << FEncoder.LastErrMsg();
}

TEST(EncoderProgressInterval, ClampsToAtLeast100) {
    TFFEncoder encoder;
    EXPECT_EQ(encoder.ProgressInterval(), 500);
    // The values on both sides of the limit matter most: 99 is raised to 100, while 100 and 101
    // stay as they are. Zero and negative values are raised as well and cause no error.
    const std::pair<int, int> cases[] = {{1000, 1000}, {101, 101}, {100, 100}, {99, 100}, {0, 100}, {-5, 100}};
    for (auto [set, expect] : cases) {
        encoder.SetProgressInterval(set);
        EXPECT_EQ(encoder.ProgressInterval(), expect) << set;
    }
}

TEST(EncoderLibraries, LoadAVLibChecksWhatTheProfilesUse) {
    TFFEncoder encoder;
    EXPECT_TRUE(encoder.LoadAVLib(std::string(VISTREL_BIN_DIR) + "/ffmpeglib")) << encoder.LastErrMsg();
    EXPECT_TRUE(encoder.AVLibLoaded());
    // A successful load must leave no message behind, so text in LastErrMsg does not contradict
    // the return value.
    EXPECT_TRUE(encoder.LastErrMsg().empty());
}

// The fields are first filled with values other than their defaults, so an initialiser that skips
// one of them is caught. This matters to callers that use a record again for another task.
TEST(EncoderRecords, InitialisersResetEveryField) {
    TInputOptions in;
    in.FileName = "x";
    in.Options = "y";
    in.Presets = "z";
    in.Tag = 3;
    // Any pointer that is not null would do; the address of the record itself is simply at hand.
    in.Data = &in;
    InitInputOptions(in);
    EXPECT_TRUE(in.FileName.empty() && in.Options.empty() && in.Presets.empty());
    EXPECT_EQ(in.Tag, 0);
    EXPECT_EQ(in.Data, nullptr);
    TOutputOptions out;
    out.Options = "a";
    out.VideoOutputHook = out.AudioInputHook = out.Join = out.FrameOutputHook = true;
    out.VideoHookBitsPixel = 24;
    out.Tag = 9;
    InitOutputOptions(out);
    EXPECT_TRUE(out.Options.empty());
    EXPECT_FALSE(out.VideoOutputHook || out.AudioInputHook || out.Join || out.FrameOutputHook);
    // The reset value is 32 and not zero, since SetOutput refuses other depths. A record that has
    // only been initialised must be acceptable as it stands.
    EXPECT_EQ(out.VideoHookBitsPixel, 32);
    EXPECT_EQ(out.Tag, 0);
}

// A recording's x264 gets the threads its picture needs, not one a core: each
// thread costs about 21 MB at 1080p and holds a frame back, and on many cores
// the extra ones cost CPU time too.
TEST(EncoderRecordingThreads, FollowThePixelRateUpToTheCores) {
    // The thread count grows with pixels per second, not with picture size alone: 3840x2160 at 30
    // is about 249 million and gets 4 threads, and at 60 it gets 8. Small pictures still get 2 if
    // there are as many cores. The 7680x4320 row stops at the 15 cores, and an unknown core count
    // gives 1.
    struct Case {
        int width, height;
        // A fraction, so that rates such as 29.95 stay exact as 2995/100. A zero numerator means
        // no rate is known: 2560x1440 is then counted at 30, about 111 million pixels a second,
        // and gets 2 threads where 60 would give 4.
        AVRational rate;
        unsigned cores;
        int threads;
    } const cases[] = {
        {1920, 1080, {2995, 100}, 15, 2},  // the default profile, many cores
        {2560, 1440, {60, 1}, 15, 4},
        {1280, 720, {2995, 100}, 15, 2},
        {64, 64, {10, 1}, 15, 2},
        {3840, 2160, {30, 1}, 2, 2},  // never more than the cores
        {1920, 1080, {2995, 100}, 1, 1},
        {1920, 1080, {2995, 100}, 0, 1},  // the count unknown
        {3840, 2160, {30, 1}, 15, 4},
        {3840, 2160, {60, 1}, 15, 8},
        {7680, 4320, {60, 1}, 15, 15},
        {2560, 1440, {0, 1}, 15, 2},  // no rate: counted as 30
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoder::RecordingEncoderThreads(c.width, c.height, c.rate, c.cores), c.threads)
            << c.width << "x" << c.height << " at " << c.rate.num << "/" << c.rate.den << " on " << c.cores << " cores";
}

}  // namespace
