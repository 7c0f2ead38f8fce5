#pragma once
// Header widgets: a picture button with normal, hot and pressed pictures that
// sizes itself to them, and the header bar that paints its background picture.
#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

class TImageButton : public QAbstractButton {
    Q_OBJECT
public:
    // Pictures ":/images/<base>.png", "<base>_hot.png", "<base>_pressed.png".
    TImageButton(const QString& base, const QString& objectName, QWidget* parent);
    QSize sizeHint() const override { return FNormal.size(); }

signals:
    void mouseEntered(QObject* sender);
    void mouseLeft(QObject* sender);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPixmap FNormal, FHot, FPressed;
};

class THeaderPanel : public QWidget {
    Q_OBJECT
public:
    THeaderPanel(const QPixmap& background, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap FBackground;
};
