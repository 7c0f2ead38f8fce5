/*
 * Draws a coloured ring round a region and changes its colour on a timer. The constructor picks
 * one of two modes for the window's lifetime: without FEdges this window is the whole ring, its
 * middle masked out; with FEdges it is only the top band, and placing, colour and visibility are
 * passed on to the edge windows.
 */
#include "shell/CaptureForm.h"

#include <QPainter>
#include <QRegion>

#include "app/FrameGeometry.h"
#include "shell/RingEdges.h"

TfrmCapture::TfrmCapture()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint) {
    setObjectName(QStringLiteral("frmCapture"));
    setWindowTitle(QStringLiteral("frmCapture"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(112, 75);
    // Must come before FormCreate, whose SetTrans call tests FEdges to decide on the mask.
    if (ring::InSeparateWindows()) FEdges = std::make_unique<ring::TRingEdges>(nullptr);
    FormCreate();
}

// Defined here because unique_ptr needs the complete TRingEdges, which the header only declares.
TfrmCapture::~TfrmCapture() = default;

void TfrmCapture::FormCreate() {
    FPenColor = frame::kRingColor;
    SetTrans();
    Timer.setInterval(500);
    connect(&Timer, &QTimer::timeout, this, &TfrmCapture::TimerTimer);
    Timer.start();
}

void TfrmCapture::PlaceOver(const base::TRect& region) {
    const base::TRect r = frame::MarkerRectFor(region);
    if (FEdges) {
        // Kept for showEvent, which places the edges again.
        FOuter = r;
        FRegion = region;
        const base::TRect top = ring::TopBand(r, region);
        setGeometry(top.x, top.y, top.width, top.height);
        FEdges->Place(r, region);
        return;
    }
    setGeometry(r.x, r.y, r.width, r.height);
    // A hidden widget gets its resize event only when shown, so the mask is renewed here too.
    SetTrans();
}

void TfrmCapture::SetTrans() {
    // Separate edge windows leave no hole to cut out of this one.
    if (FEdges) return;
    const int w = width(), h = height(), k = frame::kRingWidth;
    setMask(QRegion(0, 0, w, h).subtracted(QRegion(k, k, w - 2 * k, h - 2 * k)));
}

void TfrmCapture::TimerTimer() {
    // The colour moves on even while the window is hidden.
    FPenColor = frame::NextMarkerColor(FPenColor);
    if (FEdges) FEdges->SetColour(FPenColor);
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

void TfrmCapture::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!FEdges) return;
    FEdges->Place(FOuter, FRegion);
    FEdges->SetVisible(true);
}

void TfrmCapture::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (FEdges) FEdges->SetVisible(false);
}
