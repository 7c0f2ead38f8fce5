#pragma once
// The countdown window shown before a full-screen recording: a small see-through
// window centred on the primary screen that shows the seconds left in big red digits
// and calls back when it reaches zero.
#include <functional>
#include <string>

#include <QWidget>

class QLabel;
class QTimer;

namespace recording {

// DelayedTime read as a decimal integer; 10 when it is no integer.
int ParseDelayedTime(const std::string& delayedTime);

// One countdown step: the value after a tick, and whether the recording starts now.
struct TCountdownStep {
    int waitTime = 0;
    bool start = false;
};
inline TCountdownStep CountdownTick(int waitTime) { return {waitTime - 1, waitTime - 1 < 1}; }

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
};

}  // namespace recording
