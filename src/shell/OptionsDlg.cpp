#include "shell/OptionsDlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <algorithm>
#include <exception>

#include "app/SoundLevelMonitor.h"
#include "base/Text.h"
#include "platform/AudioInput.h"
#include "platform/AudioSources.h"
#include "platform/Platform.h"
#include "settings/OptionChoices.h"
#include "settings/Options.h"
#include "settings/ShortCut.h"
#include "shell/KeyEvents.h"
#include "shell/LevelMeter.h"
#include "shell/UIUtils.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

bool KeepsDialogMeaning(int key) {
    return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape;
}

QIcon BrowseIcon() { return QIcon(QStringLiteral(":/images/browse.png")); }

// The range a stored gain is read into and the tracks value that is not the mix,
// as the settings store them.
constexpr int kAudioGainMin = 0;
constexpr int kAudioGainMax = 400;
constexpr const char* kSeparateTracks = "separate";

// The Preferences form's pieces, each at its fixed place on its parent.

// Labels stand at their place with the height of the control beside them, so
// the two read as one line. A fallback font wider than Tahoma moves a label
// left rather than under its control (which starts at controlX).
QLabel* AddLabel(QWidget* parent, const char* text, int x, int y, int height = 19, int controlX = 0) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->ensurePolished();
    const int width = l->sizeHint().width();
    if (controlX) x = std::min(x, controlX - 4 - width);
    l->setGeometry(x, y, width, height);
    return l;
}

QCheckBox* AddCheck(QWidget* parent, const char* name, const char* text, QRect r, bool ticked) {
    auto* c = new QCheckBox(QString::fromLatin1(text), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(r);
    c->setChecked(ticked);
    return c;
}

TChoiceBox* AddChoice(QWidget* parent, const char* name, const std::vector<std::string>& items, QRect r,
                      const QString& designText = QString()) {
    auto* c = new TChoiceBox(parent, items, designText);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(r);
    return c;
}

QGroupBox* AddGroup(QWidget* parent, const char* name, const char* title, QRect r) {
    auto* g = new QGroupBox(QString::fromLatin1(title), parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(r);
    return g;
}

// One entry of a sound source list: what it shows and the name it stands for.
struct TSourceItem {
    std::string text, name;
};

// A source list: "Default (<what the default is now>)" or "None" first (standing
// for ""), then every source the server lists by its description, in its order. A
// stored name the server does not list now stays on offer, marked, so that "OK"
// keeps it rather than silently choosing another input.
std::vector<TSourceItem> SourceItems(const std::vector<platform::TAudioSourceInfo>& sources,
                                     const std::string& defaultName, bool second, const std::string& stored) {
    std::vector<TSourceItem> items;
    if (second) {
        items.push_back({"None", ""});
    } else {
        const platform::TAudioSourceInfo* current = platform::FindSource(sources, defaultName);
        const std::string now = current ? current->description : defaultName;
        items.push_back({now.empty() ? "Default" : "Default (" + now + ")", ""});
    }
    for (const platform::TAudioSourceInfo& s : sources) items.push_back({s.description, s.name});
    if (!stored.empty() && !platform::FindSource(sources, stored)) items.push_back({stored + " (not connected)", stored});
    return items;
}

// One drop-down of a group's column with its label; the offsets are the form's own.
struct TChoiceRow {
    TChoiceBox** box;
    const char *name, *caption;
    std::vector<std::string> items;
    int labelY, labelHeight, y;
};

// A group on the Video/Audio page is a column of drop-downs at x 88, 120 wide,
// with their labels to the left at labelX.
void AddChoiceColumn(QGroupBox* parent, int labelX, const std::vector<TChoiceRow>& rows) {
    for (const TChoiceRow& r : rows) {
        AddLabel(parent, r.caption, labelX, r.labelY, r.labelHeight);
        *r.box = AddChoice(parent, r.name, r.items, {88, r.y, 120, 20});
    }
}

}  // namespace

// ---- THotKeyEdit ----

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    SetHotKey(0);
}

void THotKeyEdit::SetHotKey(uint16_t shortcut) {
    FHotKey = shortcut;
    const std::string text = shortcut::ShortCutToText(shortcut);
    setText(text.empty() ? QStringLiteral("None") : Q(text));
    emit hotKeyChanged(FHotKey);
}

bool THotKeyEdit::event(QEvent* e) {
    // Ctrl combinations are ours to take, not the line edit's shortcuts.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (!KeepsDialogMeaning(k->key())) {
            e->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

void THotKeyEdit::keyPressEvent(QKeyEvent* e) {
    if (KeepsDialogMeaning(e->key())) {
        e->ignore();
        return;
    }
    e->accept();
    if (e->key() == Qt::Key_Backspace && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
        SetHotKey(0);
        return;
    }
    if (const unsigned vk = VirtualKeyOf(e)) SetHotKey(shortcut::CtrlOnly(static_cast<uint16_t>(vk)));
}

// ---- TChoiceBox ----

TChoiceBox::TChoiceBox(QWidget* parent, const std::vector<std::string>& items, const QString& designText)
    : QComboBox(parent), FDesignText(designText) {
    for (const std::string& item : items) addItem(Q(item));
    // With nothing selected the box shows, and stands for, its design text.
    setPlaceholderText(FDesignText);
    setCurrentIndex(FDesignText.isEmpty() ? -1 : findText(FDesignText));
}

QString TChoiceBox::Text() const { return currentIndex() >= 0 ? currentText() : FDesignText; }

void TChoiceBox::SelectText(const std::string& value) {
    std::vector<std::string> items;
    for (int i = 0; i < count(); ++i) items.push_back(S(itemText(i)));
    setCurrentIndex(choices::FindChoice(items, value));
}

// ---- TOptionsDlg ----

TOptionsDlg::TOptionsDlg(QWidget* owner, TOptions& options, std::function<std::string(uint16_t)> keyProblem)
    : TGBaseDlg(owner), FOptions(options), FKeyProblem(std::move(keyProblem)) {
    setObjectName(QStringLiteral("OptionsDlg"));
    setModal(true);
    setFixedSize(543, 336);
    CreateControls();
    setWindowTitle(QStringLiteral("Preferences"));
    PageControl->setCurrentWidget(tsGeneral);
    ShowOptions();
    FMeterTimer.setInterval(100);
    connect(&FMeterTimer, &QTimer::timeout, this, &TOptionsDlg::ShowMeters);
    FMeterTimer.start();
}

// The sources are let go with the dialog.
TOptionsDlg::~TOptionsDlg() = default;

void TOptionsDlg::CreateControls() {
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(0, 0, 543, 297);
    tsGeneral = new QWidget;
    tsVideoAudio = new QWidget;
    tsOthers = new QWidget;
    PageControl->addTab(tsGeneral, QStringLiteral("General"));
    PageControl->addTab(tsVideoAudio, QStringLiteral("Video/Audio"));
    PageControl->addTab(tsOthers, QStringLiteral("Others"));

    // ---- General ----
    AddLabel(tsGeneral, "Output Folder:", 71, 32, 21, 156);
    txtOutputFolder = new QLineEdit(tsGeneral);
    txtOutputFolder->setObjectName(QStringLiteral("txtOutputFolder"));
    txtOutputFolder->setGeometry(156, 34, 321, 19);
    txtOutputFolder->setReadOnly(true);  // changed only through the folder picker
    QAction* browseFolder = txtOutputFolder->addAction(BrowseIcon(), QLineEdit::TrailingPosition);
    browseFolder->setToolTip(QStringLiteral("Choose the output folder"));
    connect(browseFolder, &QAction::triggered, this, &TOptionsDlg::BrowseOutputFolder);

    struct HotKeyRow {
        THotKeyEdit** edit;
        QLabel** mark;
        const char *name, *markName, *caption;
        int labelY, y;
        uint16_t design;
    } rows[] = {
        {&HKRecord, &lbHKRecordHeld, "HKRecord", "lbHKRecordHeld", "Record/Stop:", 73, 73, 16500},
        {&HKPause, &lbHKPauseHeld, "HKPause", "lbHKPauseHeld", "Pause/Resume:", 112, 112, 16501},
        {&HKCapture, &lbHKCaptureHeld, "HKCapture", "lbHKCaptureHeld", "Capture:", 149, 151, 16502},
    };
    for (const HotKeyRow& r : rows) {
        AddLabel(tsGeneral, r.caption, 71, r.labelY, 19, 156);
        auto* e = new THotKeyEdit(tsGeneral);
        e->setObjectName(QString::fromLatin1(r.name));
        e->setGeometry(156, r.y, 321, 19);
        e->SetHotKey(r.design);
        // Beside the control: a key another program holds does nothing here.
        auto* mark = new QLabel(QStringLiteral("In use"), tsGeneral);
        mark->setObjectName(QString::fromLatin1(r.markName));
        mark->setStyleSheet(QStringLiteral("color: #F2A541; font-weight: bold;"));
        mark->setGeometry(483, r.y, 50, 19);
        mark->hide();
        *r.edit = e;
        *r.mark = mark;
        connect(e, &THotKeyEdit::hotKeyChanged, this, [this, e, mark] { ShowKeyProblem(e, mark); });
    }

    AddLabel(tsGeneral, "Image:", 71, 191, 20, 156);
    cmbImageFormat = AddChoice(tsGeneral, "cmbImageFormat", choices::ImgFormats(), {156, 191, 321, 20}, "PNG");
    ckbHideMouse = AddCheck(tsGeneral, "ckbHideMouse", "Hide mouse cursor", {156, 225, 141, 25}, true);

    // ---- Video/Audio ----
    // The two groups' rows stand closer than they once did, to leave the page's
    // foot to the sound inputs.
    GroupBoxVideo = AddGroup(tsVideoAudio, "GroupBoxVideo", "Video", {24, 23, 241, 137});
    AddChoiceColumn(GroupBoxVideo, 32,
                    {{&cmbVideoSize, "cmbVideoSize", "Size:", choices::VideoSizes(), 30, 20, 30},
                     {&cmbFormat, "cmbFormat", "Format:", choices::VideoFormats(), 64, 20, 64},
                     {&cmbVideoQuality, "cmbVideoQuality", "Quality:", choices::Qualities(), 98, 20, 98}});
    GroupBoxAudio = AddGroup(tsVideoAudio, "GroupBoxAudio", "", {271, 31, 241, 129});
    AddChoiceColumn(GroupBoxAudio, 27,
                    {{&cmbAudioFormat, "cmbAudioFormat", "Format:", choices::AudioFormats(), 22, 20, 22},
                     {&cmbAudioChannel, "cmbAudioChannel", "Channel:", choices::AudioChannels(), 56, 20, 56},
                     {&cmbAudioQuality, "cmbAudioQuality", "Quality:", choices::Qualities(), 90, 20, 90}});
    // On the page, over the top edge of the audio group, where a caption would be.
    ckbAudio = AddCheck(tsVideoAudio, "ckbAudio", "Recod Sound", {281, 20, 102, 25}, true);
    ckbAudio->setStyleSheet(QStringLiteral("QCheckBox { background-color: #2F353E; padding-left: 3px; }"));
    ckbAudio->raise();

    AddLabel(tsVideoAudio, "Presets:", 51, 172, 21, 112);
    cmbPresets = AddChoice(tsVideoAudio, "cmbPresets", choices::Presets(), {112, 173, 367, 20});
    CreateSoundSourceRows();

    // ---- Others ----
    GroupBox1 = AddGroup(tsOthers, "GroupBox1", "", {40, 59, 461, 105});
    ckbAddLogo = AddCheck(tsOthers, "ckbAddLogo", "Add logo to video", {48, 49, 117, 25}, false);
    ckbAddLogo->setStyleSheet(QStringLiteral("QCheckBox { background-color: #2F353E; padding-left: 3px; }"));
    ckbAddLogo->raise();
    AddLabel(GroupBox1, "Logo file:", 20, 26);
    txtlogofile = new QLineEdit(GroupBox1);
    txtlogofile->setObjectName(QStringLiteral("txtlogofile"));
    txtlogofile->setGeometry(128, 26, 293, 19);
    QAction* browseLogo = txtlogofile->addAction(BrowseIcon(), QLineEdit::TrailingPosition);
    browseLogo->setToolTip(QStringLiteral("Choose a PNG file"));
    connect(browseLogo, &QAction::triggered, this, &TOptionsDlg::BrowseLogoFile);
    AddLabel(GroupBox1, "Logo Position :", 20, 66, 20);
    cmbLogoPosition = AddChoice(GroupBox1, "cmbLogoPosition", choices::LogoPositions(), {128, 66, 293, 20});
    ckbAddTime = AddCheck(tsOthers, "ckbAddTime", "Add Timestamp to video", {48, 180, 169, 25}, false);
    ckbUseWindDC = AddCheck(tsOthers, "ckbUseWindDC", "Use window DC", {336, 180, 117, 25}, false);
    txtDelayTime = new QLineEdit(QStringLiteral("10"), tsOthers);
    txtDelayTime->setObjectName(QStringLiteral("txtDelayTime"));
    txtDelayTime->setGeometry(194, 221, 31, 21);
    txtDelayTime->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), txtDelayTime));
    auto* delayLabel = new QLabel(QStringLiteral("Full screen record delay time:"), tsOthers);
    delayLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    delayLabel->ensurePolished();
    const int delayLabelWidth = delayLabel->sizeHint().width();
    delayLabel->setGeometry(194 - 6 - delayLabelWidth, 221, delayLabelWidth, 21);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(362, 305, 75, 25);
    OKBtn->setDefault(true);
    OKBtn->setAutoDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(451, 305, 75, 25);
    CancelBtn->setAutoDefault(false);
    connect(OKBtn, &QPushButton::clicked, this, &TOptionsDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TOptionsDlg::CancelBtnClick);
}

void TOptionsDlg::CreateSoundSourceRows() {
    // Source list, its meter and its gain on each row; the tracks choice beside the
    // second input, the one that makes it a choice.
    const struct {
        QComboBox** list;
        TLevelMeter** meter;
        QSpinBox** gain;
        const char *caption, *listName, *meterName, *gainName;
        int y;
    } rows[] = {
        {&cmbAudioSource, &mtAudioSource, &spnAudioGain, "Sound:", "cmbAudioSource", "mtAudioSource", "spnAudioGain",
         206},
        {&cmbAudioSource2, &mtAudioSource2, &spnAudioGain2, "Second:", "cmbAudioSource2", "mtAudioSource2",
         "spnAudioGain2", 234},
    };
    for (int i = 0; i < 2; ++i) {
        const auto& r = rows[i];
        AddLabel(tsVideoAudio, r.caption, 51, r.y, 20, 112);
        auto* list = new QComboBox(tsVideoAudio);
        list->setObjectName(QString::fromLatin1(r.listName));
        list->setGeometry(112, r.y, 216, 20);
        // Descriptions may be long: the open list may be wider than the box.
        list->view()->setMinimumWidth(320);
        connect(list, &QComboBox::currentIndexChanged, this, [this, i] { ListenToChoice(i); });
        auto* meter = new TLevelMeter(r.meterName, tsVideoAudio);
        meter->setGeometry(334, r.y + 5, 40, 10);
        auto* gain = new QSpinBox(tsVideoAudio);
        gain->setObjectName(QString::fromLatin1(r.gainName));
        gain->setGeometry(380, r.y, 60, 20);
        gain->setRange(kAudioGainMin, kAudioGainMax);
        gain->setSuffix(QStringLiteral(" %"));
        // The skin draws no spin buttons; typing, the arrow keys and the wheel change it.
        gain->setButtonSymbols(QAbstractSpinBox::NoButtons);
        gain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gain->setToolTip(QStringLiteral("Gain, 0 to 400 %"));
        *r.list = list;
        *r.meter = meter;
        *r.gain = gain;
    }
    cmbAudioTracks = AddChoice(tsVideoAudio, "cmbAudioTracks", {"Mixed", "Separate"}, {446, 234, 74, 20}, "Mixed");
    cmbAudioTracks->setToolTip(QStringLiteral("Both inputs mixed into one sound track, or a track each (MP4)"));
}

void TOptionsDlg::ShowSoundSources(const std::string& first, const std::string& second) {
    std::vector<platform::TAudioSourceInfo> sources;
    std::string defaultName, error;
    // Without a server the lists still offer the default and the stored names.
    if (!platform::MakeAudioSystem()->ListSources(&sources, &defaultName, &error)) sources.clear();
    const std::pair<QComboBox*, const std::string*> lists[] = {{cmbAudioSource, &first}, {cmbAudioSource2, &second}};
    for (int i = 0; i < 2; ++i) {
        QComboBox* list = lists[i].first;
        const QSignalBlocker quiet(list);
        list->clear();
        for (const TSourceItem& item : SourceItems(sources, defaultName, i == 1, *lists[i].second)) {
            list->addItem(Q(item.text), Q(item.name));
            list->setItemData(list->count() - 1, Q(item.name.empty() ? item.text : item.name), Qt::ToolTipRole);
        }
        list->setCurrentIndex(std::max(0, list->findData(Q(*lists[i].second))));
        list->setToolTip(Q(error));
    }
    for (int i = 0; i < 2; ++i) ListenToChoice(i);
}

void TOptionsDlg::ListenToChoice(int input) {
    QComboBox* list = input == 0 ? cmbAudioSource : cmbAudioSource2;
    TLevelMeter* meter = input == 0 ? mtAudioSource : mtAudioSource2;
    std::unique_ptr<soundlevel::TSoundLevelMonitor>& monitor = FMonitors[input];
    const std::string name = S(list->currentData().toString());
    if (input == 1 && name.empty()) {  // "None"
        monitor.reset();
        meter->SetLevels({});
        meter->setToolTip(QString());
        return;
    }
    if (!monitor) monitor = std::make_unique<soundlevel::TSoundLevelMonitor>();
    std::string error;
    const bool listening = monitor->Open(name, error);
    meter->setToolTip(listening ? list->currentText() : Q(error));
    ShowMeters();
}

void TOptionsDlg::ShowMeters() {
    const std::pair<TLevelMeter*, const soundlevel::TSoundLevelMonitor*> meters[] = {
        {mtAudioSource, FMonitors[0].get()}, {mtAudioSource2, FMonitors[1].get()}};
    for (const auto& [meter, monitor] : meters) {
        if (!monitor) continue;
        // A source that cannot be heard (gone, never there) shows as lost.
        meter->SetLevels({TMeterLevel{monitor->Peak(), !monitor->Listening()}});
    }
}

void TOptionsDlg::ShowOptions() {
    const TOptions& o = FOptions;
    txtOutputFolder->setText(Q(o.OutPutFolder));
    HKRecord->SetHotKey(shortcut::TextToShortCut(o.HotKeyRecord));
    HKCapture->SetHotKey(shortcut::TextToShortCut(o.HotKeyCapture));
    HKPause->SetHotKey(shortcut::TextToShortCut(o.HotKeyPause));
    cmbImageFormat->SelectText(o.ImgFormat);
    cmbVideoSize->SelectText(o.VideoSize);
    cmbVideoQuality->SelectText(o.VideoQuality);
    cmbFormat->SelectText(o.VideoFormat);
    cmbAudioFormat->SelectText(o.AudioFormat);
    cmbAudioQuality->SelectText(o.AudioQuality);
    cmbAudioChannel->SelectText(o.AuduioChannel);
    cmbPresets->SelectText(o.Present);
    const std::pair<QCheckBox*, const std::string*> flags[] = {{ckbAudio, &o.AllowAudio},
                                                               {ckbAddLogo, &o.AddLogo},
                                                               {ckbAddTime, &o.AddTimestample},
                                                               {ckbHideMouse, &o.HideMouse},
                                                               {ckbUseWindDC, &o.UseWindowDC}};
    for (const auto& [box, value] : flags) {
        box->setChecked(false);
        box->setChecked(choices::FlagTicked(*value));
    }
    txtlogofile->setText(Q(o.LogoFile));
    cmbLogoPosition->SelectText(o.LogoPosition);
    txtDelayTime->setText(Q(o.DelayedTime));
    ShowSoundSources(o.AudioSource, o.AudioSource2);
    spnAudioGain->setValue(o.AudioGain);
    spnAudioGain2->setValue(o.AudioGain2);
    cmbAudioTracks->SelectText(base::SameText(o.AudioTracks, kSeparateTracks) ? "Separate" : "Mixed");
}

void TOptionsDlg::OKBtnClick() {
    TOptions& o = FOptions;
    o.OutPutFolder = S(txtOutputFolder->text());
    o.HotKeyRecord = shortcut::ShortCutToText(HKRecord->HotKey());
    o.HotKeyCapture = shortcut::ShortCutToText(HKCapture->HotKey());
    o.HotKeyPause = shortcut::ShortCutToText(HKPause->HotKey());
    o.ImgFormat = S(cmbImageFormat->Text());
    o.VideoSize = S(cmbVideoSize->Text());
    o.VideoQuality = S(cmbVideoQuality->Text());
    o.VideoFormat = S(cmbFormat->Text());
    o.AudioFormat = S(cmbAudioFormat->Text());
    o.AudioQuality = S(cmbAudioQuality->Text());
    o.AuduioChannel = S(cmbAudioChannel->Text());
    o.Present = S(cmbPresets->Text());
    o.LogoPosition = S(cmbLogoPosition->Text());
    o.LogoFile = S(txtlogofile->text());
    o.DelayedTime = S(txtDelayTime->text());
    o.AllowAudio = choices::FlagText(ckbAudio->isChecked());
    o.AddLogo = choices::FlagText(ckbAddLogo->isChecked());
    o.AddTimestample = choices::FlagText(ckbAddTime->isChecked());
    o.HideMouse = choices::FlagText(ckbHideMouse->isChecked());
    o.UseWindowDC = choices::FlagText(ckbUseWindDC->isChecked());
    o.AudioSource = S(cmbAudioSource->currentData().toString());
    o.AudioSource2 = S(cmbAudioSource2->currentData().toString());
    o.AudioGain = spnAudioGain->value();
    o.AudioGain2 = spnAudioGain2->value();
    o.AudioTracks = cmbAudioTracks->Text() == QStringLiteral("Separate") ? kSeparateTracks : "";
    try {
        o.SaveOptions();
    } catch (const std::exception& e) {
        // The fields hold the new values already; the dialog stays open so the
        // user can try again or cancel.
        ShowSkinMessage(TMsgDlgType::mtError, this, QString::fromStdString(e.what()));
        return;
    }
    accept();
}

void TOptionsDlg::CancelBtnClick() { reject(); }

void TOptionsDlg::BrowseOutputFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Output Folder"),
                                                             txtOutputFolder->text());
    if (!folder.isEmpty()) txtOutputFolder->setText(QDir::toNativeSeparators(folder));
}

void TOptionsDlg::BrowseLogoFile() {
    // "PNG File|*.PNG"; file names on Linux keep their case, so both spellings.
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Logo file"), txtlogofile->text(),
                                                      QStringLiteral("PNG File (*.PNG *.png)"));
    if (!file.isEmpty()) txtlogofile->setText(file);
}

void TOptionsDlg::ShowKeyProblem(THotKeyEdit* edit, QLabel* mark) {
    const std::string problem = FKeyProblem && edit->HotKey() ? FKeyProblem(edit->HotKey()) : std::string();
    mark->setVisible(!problem.empty());
    mark->setToolTip(Q(problem));
}
