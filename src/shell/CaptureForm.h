#pragma once
// TfrmCapture: the region marker. A borderless ring that shows where the frame
// records while the frame itself is hidden in the tray. Its ring colour changes
// every 500 ms. It is placed with its ring just outside the recorded region, so
// our own screen grabs never see it.
#include <QTimer>
#include <QWidget>

#include "base/Rect.h"

class TfrmCapture : public QWidget {
    Q_OBJECT
public:
    TfrmCapture();

    // Places the ring round `region` (the ring's inside is exactly the region).
    void PlaceOver(const base::TRect& region);
    unsigned penColor() const { return FPenColor; }  // 0x00BBGGRR

    void SetTrans();
    void TimerTimer();

    QTimer Timer;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void FormCreate();
    unsigned FPenColor = 0;
};
