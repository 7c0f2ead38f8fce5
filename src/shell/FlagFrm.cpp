#include "shell/FlagFrm.h"

#include <QBitmap>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "shell/RingEdges.h"

namespace {

// Several frames of the screen-sharing stream (it sends up to 60 a second), with room for a busy machine.
constexpr int kCompositorCatchUpMs = 150;

QColor KeyColor() {
    // 0x00BBGGRR: red 62, green 53, blue 34.
    return QColor(TfrmFlag::kTransparentColor & 0xFF, (TfrmFlag::kTransparentColor >> 8) & 0xFF,
                  (TfrmFlag::kTransparentColor >> 16) & 0xFF);
}

}  // namespace

TfrmFlag::TfrmFlag(QWidget* owner, const std::string& delayedTime, std::function<void()> onZero)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                         Qt::WindowDoesNotAcceptFocus | ring::ExactPlacementFlag()),
      FOnZero(std::move(onZero)) {
    setObjectName(QStringLiteral("frmFlag"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kClientWidth, kClientHeight);

    FLabel = new QLabel(this);
    FLabel->setObjectName(QStringLiteral("lbWaitTime"));
    FLabel->setGeometry(0, 0, kClientWidth, kClientHeight);
    FLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QFont font;
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive))
        font.setFamily(QStringLiteral("Tahoma"));
    else
        font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(48);  // a height in pixels, not a point size
    FLabel->setFont(font);
    FLabel->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
    FLabel->setText(QStringLiteral("10"));

    FTimer = new QTimer(this);
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TfrmFlag::TimerTimer);

    FormCreate(delayedTime);
    FTimer->start();
}

void TfrmFlag::FormCreate(const std::string& delayedTime) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, KeyColor());
    setPalette(palette);
    setAutoFillBackground(true);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - kClientWidth) / 2, area.y() + (area.height() - kClientHeight) / 2);
    }
    FWaitTime = recording::ParseDelayedTime(delayedTime);
    FLabel->setText(QString::number(FWaitTime));
    UpdateMask();
}

void TfrmFlag::SetFlagTye(int type) {
    if (type != 1) return;
    FLabel->setVisible(true);
    FTimer->start();
}

bool TfrmFlag::Counting() const { return FTimer->isActive() || FLeaving; }

void TfrmFlag::TimerTimer() {
    const recording::TCountdownStep step = recording::CountdownTick(FWaitTime);
    FWaitTime = step.waitTime;
    FLabel->setText(QString::number(FWaitTime));
    UpdateMask();
    if (!step.start) return;
    FTimer->stop();
    if (ring::InSeparateWindows()) {
        // The compositor's screen picture lags behind X: a recording started at
        // once would begin with this window (its masked square black) in its
        // first frame. It starts once the compositor has had a few frames to draw
        // the screen without it; a countdown given up meanwhile deletes this
        // window and the start with it.
        FLeaving = true;
        hide();
        QTimer::singleShot(kCompositorCatchUpMs, this, [this] {
            FLeaving = false;
            if (FOnZero) FOnZero();
            close();
        });
        return;
    }
    if (FOnZero) FOnZero();
    close();
}

void TfrmFlag::UpdateMask() {
    // The colour key: every pixel of the key colour is see-through, so only the
    // digits remain. X has no colour-keyed windows; a shape mask made from the
    // window's own rendering does the same.
    QImage picture(size(), QImage::Format_RGB32);
    picture.fill(KeyColor());
    FLabel->render(&picture, FLabel->pos(), QRegion(), QWidget::DrawChildren);
    // Once made a bitmap, this mode's mask leaves exactly the key-coloured pixels
    // out of the shape (checked on a real X server: the other mode cuts out the
    // digits instead).
    const QImage mask = picture.createMaskFromColor(KeyColor().rgb(), Qt::MaskInColor);
    QBitmap bitmap = QBitmap::fromImage(mask);
    if (!bitmap.isNull()) setMask(bitmap);
}

TCountdownWindow::TCountdownWindow(QWidget* owner, const std::string& delayedTime, std::function<void()> onZero)
    : FWindow(new TfrmFlag(owner, delayedTime, std::move(onZero))) {
    FWindow->SetFlagTye(1);
    FWindow->show();
}

TCountdownWindow::~TCountdownWindow() {
    if (!FWindow) return;
    FWindow->Timer()->stop();
    FWindow->hide();
    // Later, since this may run inside the window's own timer tick.
    FWindow->deleteLater();
}

bool TCountdownWindow::Counting() const { return FWindow && FWindow->Counting(); }
