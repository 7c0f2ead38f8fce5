// The sound inputs' part of the two option strings. A settings file without the
// sound keys (the seed file, and the seed file with each preset) must give the
// very strings the program has always built, blanks included; the chosen
// sources, a second source mixed or kept apart, and a gain each add their words,
// which the encoder's own option parser must take back as meant.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/OptionString.h"
#include "recording/RecordingProfile.h"
#include "settings/IniFile.h"
#include "settings/Options.h"
#include "support/SettingsSandbox.h"
#include "support/TestPaths.h"

using settingstest::ReadTextFile;
using settingstest::WriteTextFile;

namespace {

// The first three tests pass settings text through Loaded, which writes and loads a real file,
// then through Build, which returns the input and output option strings with the changing pointer
// part cut off. They compare those strings either with fixed texts or with a second Build made
// before the sound fields were touched, so a difference can only come from the sound settings. The
// last test leaves Build aside and saves and loads the sound keys themselves. The fixture's
// sandbox holds the files, and the settings must be loaded before a test sets sound fields on
// them, as the load fills those fields.
const base::TRect kFrame{105, 75, 600, 480};

// Answers no for whatever name it is asked, so the expected strings hold "-c:a aac -strict
// experimental" on a machine with or without libfaac.
bool NoLibfaac(const char*) { return false; }

// The option string carries the flag's address as a signed decimal number, so the expected text
// has to be made at run time from the same variable.
std::string Address(const int32_t* flag) {
    return std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(flag)));
}

std::string SeedFileText() { return ReadTextFile(std::string(testpaths::kSourceDir) + "/assets/runtime/Options.ini"); }

// The seed file with one key's value replaced.
std::string WithValue(std::string text, const std::string& key, const std::string& value) {
    // The newline in front ties the match to the start of a line, so "present" cannot match inside
    // a longer key. It also means that a key on the very first line is not found, and then the
    // text comes back unchanged.
    const std::string head = "\n" + key + "=";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return text;
    const std::size_t from = at + head.size();
    // Replaces up to the line's end and keeps the newline: "present=Default" with the value "iPad"
    // becomes "present=iPad". On a last line without a newline the count is huge, and replace
    // stops at the end of the text.
    return text.replace(from, text.find('\n', from) - from, value);
}

struct TBuilt {
    std::string input;   // after " -pause_pointer <address>"
    std::string output;
};

// Runs both builders on the same settings and frame. The pause flag is a local, so its address
// means nothing after the return; cutting the usual head off keeps that address out of the strings
// that tests compare and parse later.
TBuilt Build(const TOptions& settings) {
    TInputOptions input;
    int32_t pauseFlag = 1;
    recording::BuildInputOptions(input, settings, kFrame, &pauseFlag);
    const std::string head = " -f gdicapture  -pause_pointer " + Address(&pauseFlag);
    TOutputOptions output;
    InitOutputOptions(output);
    recording::BuildOutputOptions(output, settings, kFrame, &NoLibfaac);
    // If the head differs, the whole string is kept behind a marker, so a comparison with
    // kSeedInput fails and prints what was really built.
    const bool headAsAlways = input.Options.compare(0, head.size(), head) == 0;
    return {headAsAlways ? input.Options.substr(head.size()) : "<head changed> " + input.Options, output.Options};
}

// The input string of the seed settings after the pause pointer, as it has always been.
constexpr const char* kSeedInput =
    " -capture_flags +client-showframe-cursor -capture_offset 105,75 -s 600,480 -r 29.95 -b 2500k -qscale 6"
    " -ar 11025 -ac 2 -sample_fmt s16 ";
// Expected both for the untouched seed file and for the preset named Default. The frame's 600 and
// 480 appear here joined by "x", while the input string joins them with a comma.
constexpr const char* kDefaultOutput =
    "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k -c:a aac -strict experimental -s 600x480";

class SoundDefaults : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each test gets its own sandbox.
    settingstest::TSettingsSandbox sandbox;

    // The settings as the program loads them from a file with this text.
    TOptions Loaded(const std::string& text) {
        // Repeated calls use the same path, so a loop over cases must finish with one case's file
        // before it loads the next.
        const std::string file = sandbox.Root() + "/Options.ini";
        WriteTextFile(file, text);
        TOptions settings;
        settings.LoadOptions(file);
        return settings;
    }
};

}  // namespace

TEST_F(SoundDefaults, FilesWithoutTheSoundKeysGiveTheStringsOfEveryPresetAsBefore) {
    // Default and PowerPoint take their size from the frame, 600x480, while the YouTube, iPad and
    // iPhone presets bring a fixed one. PowerPoint has no "-f", and iPad and iPhone have neither
    // "-f" nor "-vol". The double blanks are part of the expected text.
    const struct {
        const char* present;  // nullptr: the seed file as shipped
        const char* output;
    } cases[] = {
        {nullptr, kDefaultOutput},
        {"Default", kDefaultOutput},
        {"YouTube(360P)",
         "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 640x360 -c:a aac -strict "
         "experimental"},
        {"YouTube(480P)",
         "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 854x480 -c:a aac -strict "
         "experimental"},
        {"YouTube(720P)",
         "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 1280x720 -c:a aac -strict "
         "experimental"},
        {"PowerPoint", "-vol 300  -ac 2 -ar 48000 -b:v 2500k -b:a 128k  -c:v mpeg4 -c:a aac -strict experimental -s 600x480"},
        {"iPad", "-ac 2 -ar 48000 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 1280x720 -c:a aac -strict experimental"},
        {"iPhone", "-ac 2 -ar 48000 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 1280x720 -c:a aac -strict experimental"},
    };
    const std::string seed = SeedFileText();
    // WithValue leaves the text alone when it finds no key, so the seed file is checked before the
    // presets are put into it.
    ASSERT_NE(seed.find("present=Default"), std::string::npos) << "the seed file is not where it was";
    // With the keys already in the seed file, the loop below would no longer test a file that
    // lacks them.
    ASSERT_EQ(seed.find("audiosource"), std::string::npos) << "the seed file already has the sound keys";
    for (const auto& c : cases) {
        const std::string shown = c.present ? c.present : "the seed file";
        const TOptions settings = Loaded(c.present ? WithValue(seed, "present", c.present) : seed);
        // Proves that the preset reached the settings before the strings are judged; otherwise a
        // failed replacement would look like a wrong option string.
        ASSERT_EQ(settings.Present, c.present ? c.present : "Default");
        const TBuilt built = Build(settings);
        EXPECT_EQ(built.input, kSeedInput) << shown;
        EXPECT_EQ(built.output, c.output) << shown;
        EXPECT_EQ(recording::InputDeviceName(settings), "video=0:audio=-1") << shown;
        // The load's closing save does not add the keys either: the file stays as it was.
        const std::string saved = ReadTextFile(GetOptionsFile());
        // Three searches cover five keys, since "audiosource" and "audiogain" are also found
        // inside "audiosource2" and "audiogain2".
        for (const char* key : {"audiosource", "audiogain", "audiotracks"})
            EXPECT_EQ(saved.find(key), std::string::npos) << shown << ": " << key;
    }
}

TEST_F(SoundDefaults, ChosenSourcesGainsAndTracksAddTheirWords) {
    // Gains in percent become factors with two decimals: 100 gives 1.00 and 50 gives 0.50. With
    // normalize=0 amix adds the sources without scaling them down, so two full-scale peaks could
    // reach 1.50; the limiter after it holds the sum at 1.
    const std::string mixed100_50 =
        " -filter_complex \"[0:a:0]volume=1.00[s0];[0:a:1]volume=0.50[s1];[s0][s1]amix=inputs=2:normalize=0:"
        "duration=longest,alimiter=limit=1:level=0:latency=1[mix]\" -map 0:v -map [mix]";
    const struct {
        const char* what;
        // An empty source adds no option and leaves the default device. "separate" gives two
        // tracks only with a second source and a preset that allows it: PowerPoint still gets the
        // mix.
        std::string source, source2, tracks, present;
        // Without a second source, a gain of 100 adds nothing, another value adds "-af", and gain2
        // is ignored. With a second source both volumes are written, even 1.00.
        int gain, gain2;
        // Begins with a blank although the seed string ends with one, so two blanks meet there. A
        // name with blanks is put in single quotes, and a quote inside it is written by closing
        // the quotes, adding an escaped quote and opening them again.
        std::string inputTail;   // after the seed input string
        std::string outputTail;  // after the preset's output string
    } cases[] = {
        {"one source", "desk.monitor", "", "", "Default", 100, 100, " -audio_source desk.monitor", ""},
        {"one source, a gain", "mic", "", "", "Default", 80, 100, " -audio_source mic", " -af volume=0.80"},
        {"the default source, a gain", "", "", "", "Default", 250, 100, "", " -af volume=2.50"},
        {"a second gain alone changes nothing", "", "", "", "Default", 100, 30, "", ""},
        {"two sources, mixed", "mic", "desk.monitor", "", "Default", 100, 50,
         " -audio_source mic -audio_source2 desk.monitor", mixed100_50},
        {"the default source and a second", "", "desk.monitor", "", "Default", 100, 50,
         " -audio_source2 desk.monitor", mixed100_50},
        {"two sources, separate", "mic", "desk.monitor", "separate", "YouTube(720P)", 0, 400,
         " -audio_source mic -audio_source2 desk.monitor",
         " -filter_complex \"[0:a:0]volume=0.00[t0];[0:a:1]volume=4.00[t1]\" -map 0:v -map [t0] -map [t1]"},
        {"AVI keeps one mixed track", "mic", "desk.monitor", "separate", "PowerPoint", 100, 50,
         " -audio_source mic -audio_source2 desk.monitor", mixed100_50},
        {"a name with blanks and quotes", "my 'own' mic", "", "", "Default", 100, 100,
         " -audio_source 'my '\\''own'\\'' mic'", ""},
    };
    const std::string seed = SeedFileText();
    for (const auto& c : cases) {
        TOptions settings = Loaded(WithValue(seed, "present", c.present));
        // Built before the sound fields are set, so the tails are measured against the same
        // preset's own strings.
        const TBuilt before = Build(settings);
        settings.AudioSource = c.source;
        settings.AudioSource2 = c.source2;
        settings.AudioTracks = c.tracks;
        settings.AudioGain = c.gain;
        settings.AudioGain2 = c.gain2;
        const TBuilt built = Build(settings);
        EXPECT_EQ(built.input, before.input + c.inputTail) << c.what;
        EXPECT_EQ(built.output, before.output + c.outputTail) << c.what;

        // The encoder's parsers take the words back as meant.
        encoder::InputOptionSet input;
        std::string error;
        ASSERT_TRUE(encoder::ParseInputOptions(built.input, input, error)) << c.what << ": " << error;
        // Looks through both lists, as the test does not care which one the parser used. The
        // marker tells a missing option from one with an empty value.
        const auto optionValue = [&input](const char* name) {
            for (const encoder::OptionList* list : {&input.ExtraOptions, &input.DeviceOptions})
                for (const auto& [key, value] : *list)
                    if (key == name) return value;
            return std::string("<absent>");
        };
        EXPECT_EQ(optionValue("audio_source"), c.source.empty() ? "<absent>" : c.source) << c.what;
        EXPECT_EQ(optionValue("audio_source2"), c.source2.empty() ? "<absent>" : c.source2) << c.what;
        encoder::OutputOptionSet output;
        ASSERT_TRUE(encoder::ParseOutputOptions(built.output, output, error)) << c.what << ": " << error;
        // Only a second source needs a filter graph; a gain on a single source goes through "-af"
        // and needs no maps.
        const bool graph = !c.source2.empty();
        EXPECT_EQ(output.FilterComplex.empty(), !graph) << c.what;
        if (graph) {
            EXPECT_EQ(output.FilterComplex.find('"'), std::string::npos) << "the quotes group, and go";
        }
        // A mix maps 0:v and [mix], which makes 2; separate tracks map 0:v, [t0] and [t1], which
        // makes 3. The test asks the expected tail and not c.tracks, because the PowerPoint case
        // asks for separate tracks and still has 2.
        EXPECT_EQ(output.Maps.size(), !graph ? 0u : c.outputTail.find("[t1]") != std::string::npos ? 3u : 2u)
            << c.what;
    }
}

TEST_F(SoundDefaults, SoundOffIgnoresTheChosenSources) {
    TOptions settings = Loaded(WithValue(SeedFileText(), "allowAudio", "0"));
    const TBuilt before = Build(settings);
    // With sound on, these values would add both source options and a filter graph, so equal
    // strings show that the sound switch comes first.
    settings.AudioSource = "mic";
    settings.AudioSource2 = "desk.monitor";
    settings.AudioGain = 50;
    const TBuilt built = Build(settings);
    EXPECT_EQ(built.input, before.input);
    EXPECT_EQ(built.output, before.output);
    // Looks at the string built before the changes, to show that allowAudio=0 really took the
    // sound options out.
    EXPECT_EQ(before.input.find("-ar"), std::string::npos) << "no sound at all";
}

TEST_F(SoundDefaults, TheSoundKeysGoRoundTheFileAndBadGainsAreMended) {
    TOptions chosen = Loaded(SeedFileText());
    chosen.AudioSource = "alsa_input.usb-Headset-00.mono";
    chosen.AudioSource2 = "desk.monitor";
    // 0 and 400 are the ends of the allowed range and must come back unchanged.
    chosen.AudioGain = 0;
    chosen.AudioGain2 = 400;
    chosen.AudioTracks = "separate";
    const std::string file = sandbox.Root() + "/chosen.ini";
    chosen.SaveOptions(file);
    const std::string text = ReadTextFile(file);
    // After today's last key, in their order.
    const std::size_t last = text.find("\ndelaytime=");
    const std::size_t source = text.find("\naudiosource=alsa_input.usb-Headset-00.mono\n");
    ASSERT_NE(last, std::string::npos);
    ASSERT_NE(source, std::string::npos) << text;
    EXPECT_LT(last, source);
    EXPECT_LT(source, text.find("\naudiosource2=desk.monitor\naudiogain=0\naudiogain2=400\naudiotracks=separate\n"));

    TOptions loaded;
    loaded.LoadOptions(file);
    EXPECT_EQ(loaded.AudioSource, chosen.AudioSource);
    EXPECT_EQ(loaded.AudioSource2, chosen.AudioSource2);
    EXPECT_EQ(loaded.AudioGain, 0);
    EXPECT_EQ(loaded.AudioGain2, 400);
    EXPECT_EQ(loaded.AudioTracks, "separate");

    // Back to the defaults: the file says so, and loads them.
    loaded.AudioSource = loaded.AudioSource2 = loaded.AudioTracks = "";
    loaded.AudioGain = loaded.AudioGain2 = 100;
    loaded.SaveOptions(file);
    // Reads the file directly, with a marker as the fallback, because a load would give the same
    // defaults for a missing key. Keys that are already in the file are written with their default
    // values, not dropped.
    const settings::TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Options", "audiosource", "<absent>"), "");
    EXPECT_EQ(ini.ReadString("Options", "audiogain2", "<absent>"), "100");
    TOptions again;
    // Neither value is a default, so the checks pass only if the load overwrites what the object
    // held.
    again.AudioSource = "stale";
    again.AudioGain = 7;
    again.LoadOptions(file);
    EXPECT_EQ(again.AudioSource, "");
    EXPECT_EQ(again.AudioGain, 100);

    // Whole decimal numbers are accepted with blanks around them, a sign or leading zeros, then
    // held within 0 to 400: "401" and the twenty-digit number give 400, "-5" gives 0. Text that is
    // not entirely such a number gives the default 100, so "12.5" does not become 12, nor "50%"
    // 50.
    const struct {
        const char* stored;
        int gain;
    } gains[] = {
        {"100", 100}, {"0", 0},     {"400", 400},   {" 73 ", 73},  {"401", 400},        {"99999999999999999999", 400},
        {"-5", 0},    {"+20", 20},  {"abc", 100},   {"", 100},     {"12.5", 100},       {"50%", 100},
        {"-", 100},   {"0x10", 100}, {"007", 7},
    };
    for (const auto& g : gains) {
        WriteTextFile(file, "[Options]\naudiogain=" + std::string(g.stored) + "\naudiogain2=" + g.stored + "\n");
        // A new object for each text, so that a gain from the previous case cannot pass for this
        // one's.
        TOptions o;
        o.LoadOptions(file);
        EXPECT_EQ(o.AudioGain, g.gain) << "audiogain=" << g.stored;
        EXPECT_EQ(o.AudioGain2, g.gain) << "audiogain2=" << g.stored;
    }
}
