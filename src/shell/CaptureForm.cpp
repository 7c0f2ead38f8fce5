#include "shell/CaptureForm.h"

#include <QPainter>
#include <QRegion>

#include "app/FrameGeometry.h"

TfrmCapture::TfrmCapture()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint) {
    setObjectName(QStringLiteral("frmCapture"));
    setWindowTitle(QStringLiteral("frmCapture"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(112, 75);
    FormCreate();
}

void TfrmCapture::FormCreate() {
    FPenColor = frame::kRingColor;
    SetTrans();
    Timer.setInterval(500);
    connect(&Timer, &QTimer::timeout, this, &TfrmCapture::TimerTimer);
    Timer.start();
}

void TfrmCapture::PlaceOver(const base::TRect& region) {
    const base::TRect r = frame::MarkerRectFor(region);
    setGeometry(r.x, r.y, r.width, r.height);
    SetTrans();
}

void TfrmCapture::SetTrans() {
    const int w = width(), h = height(), k = frame::kRingWidth;
    setMask(QRegion(0, 0, w, h).subtracted(QRegion(k, k, w - 2 * k, h - 2 * k)));
}

void TfrmCapture::TimerTimer() {
    FPenColor = frame::NextMarkerColor(FPenColor);
    if (isVisible()) repaint();
}

void TfrmCapture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(QRgb(frame::ToRgb(FPenColor))));
}

void TfrmCapture::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    SetTrans();
}
