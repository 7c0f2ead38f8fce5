// TFrmMain: the tray icon, hiding into it and coming back.
#include <QMenu>

#include "recording/SoundLevelText.h"
#include "settings/Options.h"
#include "shell/CaptureForm.h"
#include "app/ShellCommands.h"
#include "shell/frmMain.h"

// Must run before the other tray methods, which use TrayIcon without a null check. The icon stays
// invisible until HideToTray shows it, and PopupMenu must already exist.
void TFrmMain::CreateTray() {
    for (int i = 0; i < shellcmd::kTrayImageCount; ++i)
        ImageList.emplace_back(QStringLiteral(":/images/tray%1.png").arg(i));
    setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.png")));
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setContextMenu(PopupMenu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) TrayIconDblClick();
    });
    // Only the interval is set here; the timer is not started.
    TrayAnimationTimer.setInterval(1000);
    connect(&TrayAnimationTimer, &QTimer::timeout, this, &TFrmMain::TrayIconAnimate);
}

void TFrmMain::ShowSoundLevels(const recording::TSoundLevelsView& levels) {
    FSoundLevelsText = recording::SoundLevelsText(levels);
    UpdateTrayHint();
}

// The line break is added only when there are sound levels, so the hint never ends in an empty
// line.
void TFrmMain::UpdateTrayHint() {
    std::string hint = FRecordInfo;
    if (!FSoundLevelsText.empty()) hint += "\n" + FSoundLevelsText;
    TrayIcon->setToolTip(QString::fromStdString(hint));
}

void TFrmMain::HideToTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        TrayIcon->setToolTip(QString::fromStdString(GetAppOptions().ProductName));
        TrayIcon->show();
    } else {
        // Without a tray a hidden window could not be brought back: minimise instead
        // (a window manager keeps it reachable; without one it simply stays shown).
        showMinimized();
    }
    // The animation begins again from its first step each time the window is hidden.
    fIconIndex = 0;
    // Shown only while a region is being recorded; TrayIconDblClick hides it again.
    if (bRecord() && !bFullScreen) frmCapture->show();
}

// With the icon hidden the counter does not advance, so ticks have no effect.
void TFrmMain::TrayIconAnimate() {
    if (!TrayIcon->isVisible()) return;
    const shellcmd::TTrayStep step = shellcmd::TrayAnimationStep(fIconIndex);
    fIconIndex = step.counter;
    SetTrayIconIndex(step.image);
}

// Undoes either way of hiding. Clearing just the minimised bit keeps other window states, such as
// maximised.
void TFrmMain::TrayIconDblClick() {
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    frmCapture->hide();
    TrayIcon->hide();
    raise();
    activateWindow();
}
