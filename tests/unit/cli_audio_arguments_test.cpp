// vistrel-cli's sound words, called directly: which sources and track choice
// the record command takes, the exact refusals, how they override the settings,
// and the sound keys a settings file given with --options may hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "settings/Options.h"
#include "support/CliParse.h"
#include "support/SettingsSandbox.h"

using clitest::Line;
using clitest::Parse;
using clitest::TParse;

// Each row goes through the whole parser, and the result is compared field by field. Repeated
// --audio-source words add up in the order given, even with another option between them: mic, then
// --seconds 2, then desk.monitor gives {mic, desk.monitor}. A repeated --audio-tracks replaces the
// earlier one instead, so separate followed by mixed leaves mixed.
TEST(CliAudioArguments, RecordTakesUpToTwoSourcesAndATrackChoice) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> sources;
        // Empty when the command line names no track choice. An explicit "mixed" stays a word at
        // this stage, which keeps "not given" apart from "mixed was asked for" until the settings
        // are overridden.
        std::string tracks;
    } cases[] = {
        {{"record"}, {}, ""},
        {{"record", "--audio-source", "desk.monitor"}, {"desk.monitor"}, ""},
        {{"record", "--audio-source", "mic", "--seconds", "2", "--audio-source", "desk.monitor"},
         {"mic", "desk.monitor"},
         ""},
        // A name is the server's, whatever it looks like.
        {{"record", "--audio-source", "-odd name"}, {"-odd name"}, ""},
        {{"record", "--audio-tracks", "separate", "--audio-source", "a", "--audio-source", "b"}, {"a", "b"}, "separate"},
        {{"record", "--audio-tracks", "separate", "--audio-tracks", "mixed"}, {}, "mixed"},
    };
    for (const auto& c : cases) {
        const TParse parse = Parse(c.words);
        // A row that is refused ends the test here, because the fields compared below mean nothing
        // after a failed parse. The rows after it are then not run.
        ASSERT_TRUE(parse.ok) << Line(c.words) << ": " << parse.error;
        EXPECT_EQ(parse.arguments.command, cli::TCliCommand::Record) << Line(c.words);
        EXPECT_EQ(parse.arguments.audioSources, c.sources) << Line(c.words);
        EXPECT_EQ(parse.arguments.audioTracks, c.tracks) << Line(c.words);
    }
}

// The whole message is compared, not a part of it, so rewording a refusal in the parser means
// changing its row here too. The rows also fix that a third source is refused rather than dropped,
// that the track words are case-sensitive, and that --list-audio-sources refuses company whether
// the other option stands before or after it.
TEST(CliAudioArguments, RefusalsSayWhatIsWrong) {
    const struct {
        std::vector<std::string> words;
        std::string says;
    } cases[] = {
        {{"record", "--audio-source", "a", "--audio-source", "b", "--audio-source", "c"},
         "--audio-source is given at most twice"},
        {{"record", "--audio-source"}, "--audio-source needs a value"},
        {{"record", "--audio-source", ""}, "--audio-source wants the name of a sound source (see --list-audio-sources)"},
        {{"record", "--audio-tracks", "both"}, "--audio-tracks wants mixed or separate, not \"both\""},
        {{"record", "--audio-tracks", "Separate"}, "--audio-tracks wants mixed or separate, not \"Separate\""},
        {{"record", "--audio-tracks"}, "--audio-tracks needs a value"},
        {{"screenshot", "--audio-source", "a"}, "unknown option \"--audio-source\" for screenshot"},
        {{"screenshot", "--audio-tracks", "mixed"}, "unknown option \"--audio-tracks\" for screenshot"},
        {{"screenshot", "--list-audio-sources"}, "unknown option \"--list-audio-sources\" for screenshot"},
        {{"record", "--list-audio-sources", "--seconds", "2"}, "--list-audio-sources takes no other option"},
        {{"record", "--audio-source", "a", "--list-audio-sources"}, "--list-audio-sources takes no other option"},
    };
    for (const auto& c : cases) {
        const TParse parse = Parse(c.words);
        EXPECT_FALSE(parse.ok) << Line(c.words);
        EXPECT_EQ(parse.error, c.says) << Line(c.words);
    }
}

TEST(CliAudioArguments, ListingIsACommandOfItsOwn) {
    // The listing is written under the record verb, yet the parsed command is ListAudioSources and
    // not Record, so code that branches on the command does not take it for a recording.
    const TParse parse = Parse({"record", "--list-audio-sources"});
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.arguments.command, cli::TCliCommand::ListAudioSources);
    // The usage text tells of every sound word.
    for (const char* word : {"--list-audio-sources", "--audio-source NAME", "--audio-tracks mixed|separate"})
        EXPECT_NE(cli::UsageText().find(word), std::string::npos) << word;
}

// The settings start with a distinct value in each sound field, which makes an untouched field
// tell itself from an overridden one. Naming only "a" must also clear the second source: were
// "old2" left in place, the recording would still carry a source the user did not name. A track
// choice alone leaves AllowAudio at "0", and "mixed" is stored in the settings as an empty string.
TEST(CliAudioArguments, NamedSourcesAndTracksOverrideTheSettings) {
    TOptions base;
    base.AllowAudio = "0";
    base.AudioSource = "old";
    base.AudioSource2 = "old2";
    base.AudioTracks = "separate";
    const struct {
        std::vector<std::string> words;
        std::string allow, source, source2, tracks;
    } cases[] = {
        // Nothing named: the settings stand, sound off included.
        {{"record"}, "0", "old", "old2", "separate"},
        // One source named: that one alone, and sound on.
        {{"record", "--audio-source", "a"}, "1", "a", "", "separate"},
        {{"record", "--audio-source", "a", "--audio-source", "b", "--audio-tracks", "mixed"}, "1", "a", "b", ""},
        {{"record", "--audio-tracks", "separate"}, "0", "old", "old2", "separate"},
    };
    for (const auto& c : cases) {
        const TParse parse = Parse(c.words);
        ASSERT_TRUE(parse.ok) << Line(c.words) << ": " << parse.error;
        // A fresh copy for each row, since ApplySoundArguments changes the settings in place and
        // one row's sources would otherwise show up in the next.
        TOptions settings = base;
        cli::ApplySoundArguments(parse.arguments, settings);
        EXPECT_EQ(settings.AllowAudio, c.allow) << Line(c.words);
        EXPECT_EQ(settings.AudioSource, c.source) << Line(c.words);
        EXPECT_EQ(settings.AudioSource2, c.source2) << Line(c.words);
        EXPECT_EQ(settings.AudioTracks, c.tracks) << Line(c.words);
    }
}

TEST(CliAudioArguments, AnOptionsFileMayHoldTheSoundKeys) {
    settingstest::TSettingsSandbox sandbox;
    const std::string file = sandbox.Root() + "/sound.ini";
    settingstest::WriteTextFile(file,
                                "[Options]\naudiosource= mic \naudiosource2=desk.monitor\naudiogain=80\n"
                                "audiogain2=900\naudiotracks=separate\n");
    TOptions settings;
    std::string error;
    ASSERT_TRUE(cli::LoadSettingsFile(file, settings, error)) << error;
    // The file has blanks around this value, "audiosource= mic ", and they are trimmed on reading.
    EXPECT_EQ(settings.AudioSource, "mic");
    EXPECT_EQ(settings.AudioSource2, "desk.monitor");
    EXPECT_EQ(settings.AudioGain, 80);
    EXPECT_EQ(settings.AudioGain2, 400) << "a gain beyond the range is clamped";
    EXPECT_EQ(settings.AudioTracks, "separate");
    // The clamped 400 exists only in memory: after loading, the text on disk must still say 900.
    EXPECT_NE(settingstest::ReadTextFile(file).find("audiogain2=900"), std::string::npos) << "the file is only read";

    // A file without them leaves what the settings had.
    settingstest::WriteTextFile(file, "[Options]\npresent=iPad\naudiogain=x\n");
    // Starts with values already set, to tell a missing key from an unreadable one. The file has
    // no audiosource, so "before" survives, while audiogain=x is present and therefore replaces 55
    // with the fallback.
    TOptions kept;
    kept.AudioSource = "before";
    kept.AudioGain = 55;
    ASSERT_TRUE(cli::LoadSettingsFile(file, kept, error)) << error;
    EXPECT_EQ(kept.AudioSource, "before");
    EXPECT_EQ(kept.AudioGain, 100) << "a gain that is no number reads as 100";
    EXPECT_EQ(kept.Present, "iPad");
}
