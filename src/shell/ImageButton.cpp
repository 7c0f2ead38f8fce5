#include "shell/ImageButton.h"

#include <QPainter>

TImageButton::TImageButton(const QString& base, const QString& objectName, QWidget* parent)
    : QAbstractButton(parent),
      FNormal(QStringLiteral(":/images/%1.png").arg(base)),
      FHot(QStringLiteral(":/images/%1_hot.png").arg(base)),
      FPressed(QStringLiteral(":/images/%1_pressed.png").arg(base)) {
    setObjectName(objectName);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    resize(FNormal.size());
}

void TImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!isEnabled()) {
        p.setOpacity(0.35);
        p.drawPixmap(0, 0, FNormal);
    } else if (isDown()) {
        p.drawPixmap(0, 0, FPressed);
    } else if (underMouse()) {
        p.drawPixmap(0, 0, FHot);
    } else {
        p.drawPixmap(0, 0, FNormal);
    }
}

void TImageButton::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    update();
    emit mouseEntered(this);
}

void TImageButton::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    update();
    emit mouseLeft(this);
}

THeaderPanel::THeaderPanel(const QPixmap& background, QWidget* parent) : QWidget(parent), FBackground(background) {
    setObjectName(QStringLiteral("panelHeader"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void THeaderPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The picture is a vertical gradient, so stretching it sideways keeps its look.
    p.drawPixmap(rect(), FBackground);
}
