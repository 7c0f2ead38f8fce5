// Choosing the sound inputs in the Preferences and seeing them heard: the
// "Video/Audio" page lists what the real sound server offers, keeps what it does
// not know, writes the choice to the settings file, and shows a live meter beside
// each chosen source; the header's meter and the tray hint while a recording runs.
// Sources of the test's own (null sinks with a tone or with silence) sit on the
// test desktop's sound server beside its own.
#include <QLabel>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <algorithm>
#include <tuple>
#include <utility>

#include "app/SoundLevelMonitor.h"
#include "shell/ImageButton.h"
#include "shell/LevelMeter.h"
#include "support/InProcessShell.h"
#include "support/SoundSinks.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kMeterGreen = 0x3CC85A;

struct TListedSource {
    std::string name, description;
};

// The sources as the server's own client lists them, in its order.
std::vector<TListedSource> PactlSources() {
    std::string out;
    if (guitest::RunCommand("pactl list sources", &out) != 0) return {};
    std::vector<TListedSource> sources;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line.rfind("Name: ", 0) == 0) sources.push_back({line.substr(6), ""});
        else if (line.rfind("Description: ", 0) == 0 && !sources.empty()) sources.back().description = line.substr(13);
    }
    return sources;
}

std::string PactlDefaultSource() {
    std::string out;
    guitest::RunCommand("pactl get-default-source", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

QStringList Items(QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

size_t CountColour(const std::vector<uint32_t>& pixels, uint32_t rgb) {
    return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), rgb));
}

class SoundSourcesTest : public guitest::TInProcessShellTest {
protected:
    static void SetUpTestSuite() {
        if (testdesktop::HasDisplay() && testdesktop::HasSoundServer()) StartApplication("sound_sources");
    }
    static void TearDownTestSuite() {
        tone.reset();
        silence.reset();
        StopApplication();
    }
    // The test's two sources, made once: a loud 440 Hz tone and digital silence.
    void SetUp() override {
        if (!app) return;
        if (!tone) tone = std::make_unique<soundtest::TToneSink>("Vistrel Tone", 440, 0.5, false);
        if (!silence) silence = std::make_unique<soundtest::TToneSink>("Vistrel Quiet", 440, 0.0, false);
        ASSERT_TRUE(tone->Ready()) << tone->Error();
        ASSERT_TRUE(silence->Ready()) << silence->Error();
    }

    static inline std::unique_ptr<soundtest::TToneSink> tone, silence;
};

TEST_F(SoundSourcesTest, ListsOfferTheDefaultEverySourceAndNone) {
    VISTREL_NEEDS_DESKTOP();
    Start();
    const std::vector<TListedSource> listed = PactlSources();
    ASSERT_FALSE(listed.empty());
    const std::string defaultName = PactlDefaultSource();
    const auto current = std::find_if(listed.begin(), listed.end(), [&](auto& s) { return s.name == defaultName; });
    ASSERT_NE(current, listed.end()) << "the server's default source " << defaultName;
    QStringList descriptions;
    for (const TListedSource& s : listed) descriptions << QString::fromStdString(s.description);

    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        ShowPage(d, 1);
        OnGui([&] {
            EXPECT_EQ(Items(d->cmbAudioSource),
                      QStringList{QString::fromStdString("Default (" + current->description + ")")} + descriptions);
            EXPECT_EQ(Items(d->cmbAudioSource2), QStringList{QStringLiteral("None")} + descriptions);
            EXPECT_EQ(d->cmbAudioSource->currentIndex(), 0) << "nothing stored: the default";
            EXPECT_EQ(d->cmbAudioSource2->currentIndex(), 0) << "nothing stored: none";
            EXPECT_TRUE(descriptions.contains(QString::fromStdString(tone->Description())));
            // Every new control in view on the page, inside the dialog's tested size.
            for (QWidget* c : std::initializer_list<QWidget*>{d->cmbAudioSource, d->cmbAudioSource2, d->spnAudioGain,
                                                              d->spnAudioGain2, d->cmbAudioTracks, d->mtAudioSource,
                                                              d->mtAudioSource2, d->cmbPresets}) {
                EXPECT_TRUE(c->isVisible()) << c->objectName().toStdString();
                EXPECT_TRUE(d->tsVideoAudio->rect().contains(c->geometry())) << c->objectName().toStdString();
            }
            EXPECT_EQ(d->size(), QSize(543, 336));
        });
        Key("Escape");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
}

TEST_F(SoundSourcesTest, TheChosenSourcesGainsAndTracksAreWrittenOnOk) {
    VISTREL_NEEDS_DESKTOP();
    Start();
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        ShowPage(d, 1);
        ChooseItem(d->cmbAudioSource, QString::fromStdString(tone->Description()));
        ChooseItem(d->cmbAudioSource2, QString::fromStdString(silence->Description()));
        ChooseItem(d->cmbAudioTracks, QStringLiteral("Separate"));
        for (const auto& [gain, typed, shown] : {std::tuple{d->spnAudioGain, "1 5 0", "150 %"},
                                                  std::tuple{d->spnAudioGain2, "8 0", "80 %"}}) {
            Click(gain);
            Key(std::string("ctrl+a ") + typed);
            EXPECT_TRUE(WaitOnGui([&] { return gain->text() == QString::fromLatin1(shown); }))
                << OnGui([&] { return gain->text().toStdString(); });
        }
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    const std::pair<const char*, std::string> expected[] = {{"audiosource", tone->SourceName()},
                                                            {"audiosource2", silence->SourceName()},
                                                            {"audiogain", "150"},
                                                            {"audiogain2", "80"},
                                                            {"audiotracks", "separate"}};
    for (const auto& [key, value] : expected) EXPECT_EQ(IniValue(key), value) << key;
}

TEST_F(SoundSourcesTest, AStoredSourceTheServerDoesNotListIsKept) {
    VISTREL_NEEDS_DESKTOP();
    Start("audiosource=vistrel_unplugged.monitor\naudiosource2=" + silence->SourceName() + "\n");
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        ShowPage(d, 1);
        OnGui([&] {
            EXPECT_EQ(d->cmbAudioSource->currentText(), QStringLiteral("vistrel_unplugged.monitor (not connected)"));
            EXPECT_EQ(d->cmbAudioSource2->currentText(), QString::fromStdString(silence->Description()));
        });
        // Nothing can be heard from it: its meter says so.
        EXPECT_TRUE(WaitOnGui([&] {
            const auto& levels = d->mtAudioSource->Levels();
            return levels.size() == 1 && levels[0].lost;
        }));
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    EXPECT_EQ(IniValue("audiosource"), "vistrel_unplugged.monitor");
    EXPECT_EQ(IniValue("audiosource2"), silence->SourceName());
}

TEST_F(SoundSourcesTest, TheMeterBesideASoundingSourceMovesAndBesideASilentOneStaysDark) {
    VISTREL_NEEDS_DESKTOP();
    Start("audiosource=" + silence->SourceName() + "\naudiosource2=" + tone->SourceName() + "\n");
    guitest::TDisplay display;
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        ShowPage(d, 1);
        // The tone's peak is 0.5 (-6 dBFS); more than -20 dBFS is a meter that moves.
        EXPECT_TRUE(WaitOnGui([&] { return d->mtAudioSource2->Peak(0) > 0.1f; }))
            << "the tone's meter reads " << OnGui([&] { return d->mtAudioSource2->Peak(0); });
        EXPECT_TRUE(guitest::WaitUntil([&] { return CountColour(ScreenPixels(display, d->mtAudioSource2), kMeterGreen) > 0; },
                                       guitest::kShowTimeout))
            << "no green on the tone's meter on the screen";
        // Silence is known only once it has been heard: wait for pieces, then every
        // reading of the silent source's meter is zero.
        ASSERT_TRUE(WaitOnGui([&] { return d->Monitor(0) && d->Monitor(0)->Pieces() >= 10; }))
            << "the silent source delivered nothing";
        OnGui([&] {
            EXPECT_TRUE(d->Monitor(0)->Listening());
            ASSERT_EQ(d->mtAudioSource->Levels().size(), 1u);
            EXPECT_FALSE(d->mtAudioSource->Levels()[0].lost);
            EXPECT_EQ(d->mtAudioSource->Peak(0), 0.0f);
        });
        EXPECT_EQ(CountColour(ScreenPixels(display, d->mtAudioSource), kMeterGreen), 0u);

        // Choosing "None" for the second input stops listening to it.
        ChooseItem(d->cmbAudioSource2, QStringLiteral("None"));
        OnGui([&] {
            EXPECT_EQ(d->Monitor(1), nullptr);
            EXPECT_TRUE(d->mtAudioSource2->Levels().empty());
        });
        Key("Escape");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
}

TEST_F(SoundSourcesTest, WhileRecordingTheHeaderMeterAndTheTrayHintShowTheLevels) {
    VISTREL_NEEDS_DESKTOP();
    Start("audiosource=" + tone->SourceName() + "\naudiosource2=" + silence->SourceName() + "\n");
    guitest::TDisplay display;
    EXPECT_FALSE(w->mtSoundLevel->isVisible()) << "no meter while idle";
    RunUser([&] {
        Click(w->btnStart);
        ASSERT_TRUE(WaitOnGui([&] { return w->bRecord(); })) << "the recording did not start";
        ASSERT_TRUE(WaitOnGui([&] { return w->mtSoundLevel->isVisible() && w->mtSoundLevel->Levels().size() == 2; }))
            << "no meter with two inputs in the header";
        EXPECT_TRUE(WaitOnGui([&] { return w->mtSoundLevel->Peak(0) > 0.1f; }));
        EXPECT_TRUE(guitest::WaitUntil([&] { return CountColour(ScreenPixels(display, w->mtSoundLevel), kMeterGreen) > 0; },
                                       guitest::kShowTimeout))
            << "the header's meter is dark on the screen";
        OnGui([&] { EXPECT_EQ(w->mtSoundLevel->Peak(1), 0.0f) << "the silent input"; });
        // The tray hint: the progress, then both inputs by name with their levels.
        EXPECT_TRUE(WaitOnGui([&] {
            const QString hint = w->TrayIcon->toolTip();
            return hint.startsWith(QStringLiteral("Recording[")) &&
                   hint.contains(QString::fromStdString("\n" + tone->Description() + " -")) &&
                   hint.contains(QString::fromStdString(silence->Description()));
        })) << OnGui([&] { return w->TrayIcon->toolTip().toStdString(); });
        OnGui([&] { EXPECT_TRUE(w->lbRecordInfo->text().startsWith(QStringLiteral("Recording["))); });
        // The silent input is named in the header once its first seconds were silence.
        const QString notice = QString::fromStdString("No sound from '" + silence->Description() + "'");
        EXPECT_TRUE(WaitOnGui([&] { return w->lbSoundNotice->isVisible() && w->lbSoundNotice->toolTip() == notice; }))
            << OnGui([&] { return w->lbSoundNotice->toolTip().toStdString(); });
        OnGui([&] { EXPECT_FALSE(w->lbSoundNotice->toolTip().contains(QString::fromStdString(tone->Description()))); });
        // Stopped as a closing window stops it: the stop button would also open
        // the output folder in whatever the desktop opens folders with.
        OnGui([&] { w->RecordingControl->FormClose(); });
        ASSERT_TRUE(WaitOnGui([&] { return !w->bRecord(); }, 30s)) << "the recording did not stop";
    });
    EXPECT_FALSE(w->mtSoundLevel->isVisible()) << "the meter goes with the recording";
    EXPECT_FALSE(w->lbSoundNotice->isVisible());
}

}  // namespace
