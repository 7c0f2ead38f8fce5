// TFrmMain: header buttons, main menu, hints, hotkeys and the small commands.
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QWindow>

#include "shell/FlagFrm.h"
#include "shell/GBaseForm.h"
#include "platform/Platform.h"
#include "platform/ShellOpen.h"
#include "settings/Options.h"
#include "app/HotKeyDispatch.h"
#include "shell/ImageButton.h"
#include "shell/KeyEvents.h"
#include "shell/LevelMeter.h"
#include "shell/OptionsDlg.h"
#include "shell/ProductAbout.h"
#include "shell/RingEdges.h"
#include "settings/ShortCut.h"
#include "app/ShellCommands.h"
#include "shell/UIUtils.h"
#include "shell/frmMain.h"
#include "app/GlobalAppLog.h"

void TFrmMain::CreateMenus() {
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    auto item = [this](const char* name, const QString& caption, void (TFrmMain::*handler)()) {
        QAction* a = PopupMenu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        if (handler) connect(a, &QAction::triggered, this, handler);
        return a;
    };
    auto separator = [this](const char* name) {
        QAction* a = PopupMenu->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    // The text after the tab shows as the shortcut; the keys act through the hotkeys.
    ItemHide = item("ItemHide", QStringLiteral("Hide"), &TFrmMain::ItemHideClick);
    ItemRestore = item("ItemRestore", QStringLiteral("Restore"), &TFrmMain::ItemRestoreClick);
    N7 = separator("N7");
    ItemSetting = item("ItemSetting", QStringLiteral("Setting"), &TFrmMain::ItemSettingClick);
    ItemOpenOutput = item("ItemOpenOutput", QStringLiteral("Open output folder"), &TFrmMain::ItemOpenOutputClick);
    N6 = separator("N6");
    ItemPSR = item("ItemPSR", QStringLiteral("Problem Recorder"), &TFrmMain::ItemPSRClick);
    N8 = separator("N8");
    ItemStart = item("ItemStart", QStringLiteral("Record") + MenuKeyText(hotkeys::THotKeyCommand::Record),
                     &TFrmMain::btnStartClick);
    itemPause = item("itemPause", QStringLiteral("Pause") + MenuKeyText(hotkeys::THotKeyCommand::Pause),
                     &TFrmMain::itemPauseClick);
    itemStop = item("itemStop", QStringLiteral("Stop"), &TFrmMain::btnStopClick);
    N3 = separator("N3");
    ItemHome = item("ItemHome", QStringLiteral("Home "), &TFrmMain::ItemHomeClick);
    ItemHelp = item("ItemHelp", QStringLiteral("Help"), &TFrmMain::ItemHelpClick);
    N2 = separator("N2");
    ItemAbout = item("ItemAbout", QStringLiteral("About"), &TFrmMain::ItemAboutClick);
    N4 = separator("N4");
    ItemExit = item("ItemExit", QStringLiteral("Exit"), &TFrmMain::ItemExitClick);

    PopupMenuRS = new QMenu(this);
    PopupMenuRS->setObjectName(QStringLiteral("PopupMenuRS"));
    PopupMenu->setStyleSheet(TGBaseDlg::SkinStyleSheet());
    PopupMenuRS->setStyleSheet(TGBaseDlg::SkinStyleSheet());
    for (const std::string& caption : frame::SizePresetCaptions()) {
        if (caption.empty()) {
            PopupMenuRS->addSeparator();
            continue;
        }
        QAction* a = PopupMenuRS->addAction(QString::fromStdString(caption));
        connect(a, &QAction::triggered, this, [this, a] { SizeMenuItemClick(a); });
    }
}

// ---- hints ----

namespace {
QString HintOf(const QObject* b) {
    const QString n = b ? b->objectName() : QString();
    if (n == QLatin1String("btnFindWnd")) return QStringLiteral("Capture window");
    if (n == QLatin1String("btnFullScreen")) return QStringLiteral("Full screen");
    if (n == QLatin1String("btnRestore")) return QStringLiteral("Restore");
    if (n == QLatin1String("btnCapture")) return QStringLiteral("Capture Screen");
    if (n == QLatin1String("btnStart")) return QStringLiteral("Start record");
    if (n == QLatin1String("btnPause")) return QStringLiteral("Pause");
    if (n == QLatin1String("btnResume")) return QStringLiteral("Resume");
    if (n == QLatin1String("btnStop")) return QStringLiteral("Stop");
    if (n == QLatin1String("btnMenu")) return QStringLiteral("Main Menu");
    return QString();
}
}  // namespace

void TFrmMain::ButtonMouseEnter(QObject* sender) {
    lbHint->setText(HintOf(sender));
    lbRecordInfo->hide();
    lbSoundNotice->hide();  // the hint may be as wide as both
    lbHint->show();
}

void TFrmMain::ButtonMouseLeave(QObject*) {
    lbRecordInfo->show();
    lbHint->hide();
    lbHint->setText(QStringLiteral(" "));
    lbRecordInfo->setText(QString::fromStdString(FRecordInfo));
    ShowSoundNoticeLabel();
    ShowHeaderNotice();
}

void TFrmMain::ShowHeaderNotice() {
    std::string text = FRecordNotice;
    if (!FHotKeyNotice.empty()) text += (text.empty() ? "" : " ") + FHotKeyNotice;
    if (text.empty()) text = FSessionNotice;
    // During a recording the header shows its progress, with the notice as its tip.
    lbRecordInfo->setToolTip(QString::fromStdString(FRecordNotice));
    if (text.empty() || bRecord()) return;
    lbHint->setText(QString::fromStdString(text));
    lbHint->setToolTip(lbHint->text());
    lbRecordInfo->hide();
    lbHint->show();
}

void TFrmMain::ShowNotice(const std::string& text) {
    FRecordNotice = text;
    ShowHeaderNotice();
}

// ---- sound views of a recording ----

void TFrmMain::SetSoundViewsRecording(bool on) {
    FSoundNotices.clear();
    FSoundLevelsText.clear();
    mtSoundLevel->SetLevels({});
    mtSoundLevel->hide();
    ShowSoundNoticeLabel();
    if (on)
        SoundLevelTimer.start();
    else
        SoundLevelTimer.stop();
}

void TFrmMain::ShowHeaderSoundLevels() {
    const recording::TSoundLevelsView view = RecordingControl->SoundLevels();
    std::vector<TMeterLevel> levels;
    for (const recording::TSoundLevelsView::Input& input : view.inputs) levels.push_back({input.peak, input.lost});
    mtSoundLevel->SetLevels(levels);
    // A recording without sound has nothing to show.
    mtSoundLevel->setVisible(bRecord() && !levels.empty());
}

void TFrmMain::ShowSoundNotice(const std::string& text) {
    // The recording control has written it to the log already.
    FSoundNotices.push_back(text);
    ShowSoundNoticeLabel();
}

void TFrmMain::ShowSoundNoticeLabel() {
    // The progress makes room for a notice by moving to its label's right end.
    lbRecordInfo->setAlignment(FSoundNotices.empty() ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
    if (FSoundNotices.empty()) {
        lbSoundNotice->clear();
        lbSoundNotice->setToolTip(QString());
        lbSoundNotice->hide();
        return;
    }
    // The latest notice, cut to the room it has; every one of them in the tip.
    const QString latest = QString::fromStdString(FSoundNotices.back());
    lbSoundNotice->setText(
        lbSoundNotice->fontMetrics().elidedText(latest, Qt::ElideRight, lbSoundNotice->width()));
    QStringList all;
    for (const std::string& notice : FSoundNotices) all << QString::fromStdString(notice);
    lbSoundNotice->setToolTip(all.join(QLatin1Char('\n')));
    // A button's hint has the place while the pointer is on the button.
    lbSoundNotice->setVisible(lbHint->isHidden());
}

// ---- commands ----

void TFrmMain::btnMenuClick() {
    PopupMenu->popup(QPoint(x() + btnMenu->x() + 1, y() + btnMenu->y() + btnMenu->height() + 1));
}

void TFrmMain::ItemHideClick() { HideToTray(); }

void TFrmMain::ItemRestoreClick() {
    if (TrayIcon->isVisible() || isMinimized())
        TrayIconDblClick();
    else
        btnRestoreClick();
}

void TFrmMain::SetStayOnTopHint(bool on) {
    // Changing the widget's flags would re-create the frame's X window (unmapped,
    // its shape lost). The native window changes its stay-on-top state in place and
    // the widget is told without a re-creation.
    Qt::WindowFlags flags = windowFlags();
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == on) return;
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* w = windowHandle()) w->setFlags(flags);
    overrideWindowFlags(flags);
}

void TFrmMain::ItemSettingClick() {
    // The keys are let go while the dialog is open: a grab would take them before
    // its hotkey controls could, and the dialog checks each key it shows against
    // the other programs. They are grabbed again afterwards, as stored.
    UngrabHotKeys();
    SetStayOnTopHint(false);
    {
        TOptionsDlg dialog(this, GetAppOptions(), [this](uint16_t key) { return HotKeyProblem(key); });
        dialog.exec();
    }
    SetStayOnTopHint(true);
    ApplyHotKeys();
}

void TFrmMain::ItemAboutClick() {
    SetStayOnTopHint(false);
    {
        TProductAbout dialog(this, GetAppOptions());
        dialog.exec();
    }
    SetStayOnTopHint(true);
}

void TFrmMain::ItemOpenOutputClick() { OpenFolder(GetAppOptions().OutPutFolder); }

void TFrmMain::ItemHomeClick() { OpenWebPage(GetAppOptions().ProductPage); }

void TFrmMain::ItemHelpClick() { OpenWebPage(GetAppOptions().HelpPage); }

void TFrmMain::ItemPSRClick() {
    // Our own steps recorder, beside this program, is started with its words as
    // they are: no parameter text is built and split again and no shell sees
    // them, so an output folder named with quotes, blanks or a leading dash stays
    // one path. The recorder runs on by itself; whether it started is not the
    // menu's business.
    const std::string folder = GetAppOptions().OutPutFolder;
    const std::string program = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/vistrel-steps";
    std::string error;
    if (!platform::StartProgram(program, shellcmd::PsrArguments(folder), &error))
        AppLog("Problem Recorder: " + program + " " + shellcmd::PsrParameters(folder) + " did not start: " + error);
}

void TFrmMain::ItemExitClick() { close(); }

void TFrmMain::FormKeyDown(int key) {
    if (key != 27) return;
    // Escape ends what is in progress first: a window pick is given up, and the
    // frame stays where it was; only then does it close the program.
    if (mhook) {
        StopPick();
        return;
    }
    close();
}

void TFrmMain::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        FormKeyDown(27);
        return;
    }
    // While the frame holds the keyboard (a Wayland desktop) the root window's
    // key grabs do not act: a hotkey comes here as a key like any other.
    if (FFocusOnPress && FFocusOnPress->Holds() && !e->isAutoRepeat()) {
        const unsigned vk = VirtualKeyOf(e);
        if (vk && hotkeys::Dispatch(FHotKeyTable, HotKeyModifiersOf(e), vk) != hotkeys::THotKeyCommand::None) {
            const unsigned modifiers = HotKeyModifiersOf(e);
            // As a grabbed key is: after the event returns, since a command may open a modal box.
            QMetaObject::invokeMethod(this, [this, modifiers, vk] { WMHotKey(modifiers, vk); }, Qt::QueuedConnection);
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

void TFrmMain::btnStartClick() { RecordingControl->btnStartClick(); }
void TFrmMain::btnStopClick() { RecordingControl->btnStopClick(); }
void TFrmMain::btnPauseClick() { RecordingControl->btnPauseClick(); }
void TFrmMain::itemPauseClick() { RecordingControl->itemPauseClick(); }

std::unique_ptr<recording::ICountdown> TFrmMain::OpenCountdown(const std::string& delayedTime,
                                                                std::function<void()> onZero) {
    return std::make_unique<TCountdownWindow>(this, delayedTime, std::move(onZero));
}

// ---- hotkeys ----

void TFrmMain::RegisterHotKeys() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    FHotKeys = platform::MakeHotKeys(x11 ? x11->connection() : nullptr);
    if (!FHotKeys) return;  // no display connection (e.g. the offscreen platform): no global keys
    HotKeyIdCP = FHotKeys->MakeId("HKCapture");
    HotKeyIdRC = FHotKeys->MakeId("HKRecord");
    HotKeyIdPS = FHotKeys->MakeId("HKPause");
    ApplyHotKeys();
    qApp->installNativeEventFilter(this);
}

QString TFrmMain::MenuKeyText(hotkeys::THotKeyCommand command) const {
    for (const hotkeys::THotKeyBinding& b : FHotKeyTable)
        if (b.command == command) return QStringLiteral("\t") + QString::fromStdString(b.text);
    return {};
}

void TFrmMain::ApplyHotKeys() {
    if (!FHotKeys || FClosed) return;
    const TOptions& options = GetAppOptions();
    FHotKeyTable = hotkeys::StoredHotKeys(options.HotKeyRecord, options.HotKeyPause, options.HotKeyCapture);
    // The menu names the keys in force.
    ItemStart->setText(QStringLiteral("Record") + MenuKeyText(hotkeys::THotKeyCommand::Record));
    const QString pauseCaption = itemPause->text().section(QLatin1Char('\t'), 0, 0);
    itemPause->setText(pauseCaption + MenuKeyText(hotkeys::THotKeyCommand::Pause));
    std::string held;
    for (const hotkeys::THotKeyBinding& b : FHotKeyTable) {
        const uint32_t id = b.command == hotkeys::THotKeyCommand::Capture  ? HotKeyIdCP
                            : b.command == hotkeys::THotKeyCommand::Record ? HotKeyIdRC
                                                                           : HotKeyIdPS;
        std::string error;
        if (!FHotKeys->Register(id, b.modifiers, b.virtualKey, &error)) {
            AppLog("Hotkey " + b.text + " not registered: " + error);
            held += (held.empty() ? "" : ", ") + b.text;
        }
    }
    // Said where the user looks, not only in the log: such a key does nothing here.
    const bool hadNotice = !FHotKeyNotice.empty();
    FHotKeyNotice = held.empty() ? std::string() : held + " held by another program";
    if (!FHotKeyNotice.empty() || !FRecordNotice.empty())
        ShowHeaderNotice();
    else if (hadNotice && !bRecord())
        ButtonMouseLeave(nullptr);
}

void TFrmMain::UngrabHotKeys() {
    if (!FHotKeys) return;
    FHotKeys->Unregister(HotKeyIdCP);
    FHotKeys->Unregister(HotKeyIdRC);
    FHotKeys->Unregister(HotKeyIdPS);
}

std::string TFrmMain::HotKeyProblem(uint16_t key) {
    if (!FHotKeys) return {};
    unsigned modifiers = 0, vk = 0;
    hotkeys::FromShortCut(key, &modifiers, &vk);
    // A trial grab, let go at once: the one way to learn whether X gives us the key.
    const uint32_t probe = FHotKeys->MakeId("HKProbe");
    std::string error;
    const bool free = FHotKeys->Register(probe, modifiers, vk, &error);
    FHotKeys->Unregister(probe);
    return free ? std::string() : shortcut::ShortCutToText(key) + " cannot be used here: " + error;
}

void TFrmMain::UnregisterHotKeys() {
    if (!FHotKeys) return;
    UngrabHotKeys();
    FHotKeys.reset();
}

bool TFrmMain::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!FHotKeys || eventType != "xcb_generic_event_t") return false;
    unsigned modifiers = 0, vk = 0;
    if (!FHotKeys->TranslateEvent(message, &modifiers, &vk)) return false;
    // Handle it after the native event returns: a command may open a modal box.
    QMetaObject::invokeMethod(this, [this, modifiers, vk] { WMHotKey(modifiers, vk); }, Qt::QueuedConnection);
    return true;
}

void TFrmMain::WMHotKey(unsigned modifiers, unsigned virtualKey) {
    switch (hotkeys::Dispatch(FHotKeyTable, modifiers, virtualKey)) {
    case hotkeys::THotKeyCommand::Record: btnStartClick(); break;
    case hotkeys::THotKeyCommand::Pause: btnPauseClick(); break;
    case hotkeys::THotKeyCommand::Capture: btnCaptureClick(); break;
    case hotkeys::THotKeyCommand::None: break;
    }
}
