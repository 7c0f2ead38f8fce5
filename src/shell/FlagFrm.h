#pragma once
// The countdown window shown before a full-screen recording: a small see-through
// window centred on the primary screen that shows the seconds left in big red digits
// and calls back when it reaches zero.
#include <functional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "recording/Countdown.h"

class QLabel;
class QTimer;

class TfrmFlag : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 155;
    static constexpr int kClientHeight = 100;
    // The colour key 2241854 (R 62, G 53, B 34): pixels of this colour are see-through.
    static constexpr unsigned kTransparentColor = 2241854;

    // delayedTime: the DelayedTime setting; onZero: the main window's StartRecord.
    TfrmFlag(QWidget* owner, const std::string& delayedTime, std::function<void()> onZero);

    // 1 = countdown mode: the digits show and the timer runs.
    void SetFlagTye(int type);
    int waitTime() const { return FWaitTime; }
    bool Counting() const;
    QLabel* lbWaitTime() const { return FLabel; }
    QTimer* Timer() const { return FTimer; }

public slots:
    void TimerTimer();

private:
    void FormCreate(const std::string& delayedTime);
    void UpdateMask();

    QLabel* FLabel = nullptr;
    QTimer* FTimer = nullptr;
    int FWaitTime = 10;
    std::function<void()> FOnZero;
    bool FLeaving = false;  // at zero, gone from the screen, the start still to come (Wayland)
};

// The countdown window as the recording control holds it: dropping it stops the
// count and closes the window.
class TCountdownWindow : public recording::ICountdown {
public:
    TCountdownWindow(QWidget* owner, const std::string& delayedTime, std::function<void()> onZero);
    ~TCountdownWindow() override;
    bool Counting() const override;
    TfrmFlag* Window() const { return FWindow; }

private:
    QPointer<TfrmFlag> FWindow;  // closes itself at zero; a child of the owner
};
