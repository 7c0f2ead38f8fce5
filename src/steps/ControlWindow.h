#pragma once
// The recorder's small always-on-top window: Start (after a pause), Pause, Stop,
// "Add comment" and the number of steps so far. It only drives the session; Stop
// asks the program to finish through `onStop`.
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace steps {

class TStepsSession;

class TControlWindow : public QWidget {
    Q_OBJECT
public:
    TControlWindow(TStepsSession& session, std::function<void()> onStop);

    // Shows the session's step count; any thread may ask through a queued call.
    void UpdateCount();
    // A line below the buttons about what this desktop lets the recorder see;
    // hidden until one is given.
    void ShowNotice(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetPaused(bool paused);

    TStepsSession& session_;
    std::function<void()> onStop_;
    QPushButton* btnStart_ = nullptr;
    QPushButton* btnPause_ = nullptr;
    QPushButton* btnStop_ = nullptr;
    QPushButton* btnComment_ = nullptr;
    QLabel* lbSteps_ = nullptr;
    QLabel* lbNotice_ = nullptr;
};

}  // namespace steps
