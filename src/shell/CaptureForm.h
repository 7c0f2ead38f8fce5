#pragma once
// TfrmCapture: the region marker. A borderless ring that shows where the frame
// records while the frame itself is hidden in the tray. Its ring colour changes
// every 500 ms. It is placed with its ring just outside the recorded region, so
// our own screen grabs never see it. On a Wayland desktop its window is the top
// band alone and the other three are ring::TRingEdges, so nothing of ours lies
// over the region (a cut-out hole would come out black in the recording there).
#include <QTimer>
#include <QWidget>
#include <memory>

#include "base/Rect.h"

namespace ring { class TRingEdges; }

class TfrmCapture : public QWidget {
    Q_OBJECT
public:
    TfrmCapture();
    ~TfrmCapture() override;

    // Places the ring round `region` (the ring's inside is exactly the region).
    void PlaceOver(const base::TRect& region);
    unsigned penColor() const { return FPenColor; }  // 0x00BBGGRR

    void SetTrans();
    void TimerTimer();

    QTimer Timer;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void FormCreate();
    unsigned FPenColor = 0;
    std::unique_ptr<ring::TRingEdges> FEdges;  // Wayland desktops only
    base::TRect FOuter, FRegion;               // where the edges go there
};
