/*
 * Builds a fixed-size modal box whose labels are all placed by pixel coordinates in the
 * constructor. The product name, version and home page are read from the options once, so a later
 * change to the options does not reach an open box. After that only two inputs matter: activating
 * the link passes the stored address to a check before the desktop opens it, and releasing the
 * left button rejects the dialog.
 */
#include "shell/ProductAbout.h"

#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

#include "app/ShellCommands.h"
#include "platform/ShellOpen.h"
#include "settings/Options.h"

TProductAbout::TProductAbout(QWidget* owner, const TOptions& options) : TGBaseDlg(owner) {
    setObjectName(QStringLiteral("ProductAbout"));
    setModal(true);
    setFixedSize(453, 241);
    setWindowTitle(QStringLiteral("About"));

    lbBottom = new QLabel(this);
    lbBottom->setObjectName(QStringLiteral("lbBottom"));
    lbBottom->setGeometry(0, 0, 453, 83);
    lbBottom->setScaledContents(true);
    lbBottom->setPixmap(QPixmap(QStringLiteral(":/images/about_banner.png")));

    lbProductTitle = new QLabel(QString::fromStdString(options.ProductName), this);
    lbProductTitle->setObjectName(QStringLiteral("lbProductTitle"));
    lbProductTitle->setAlignment(Qt::AlignCenter);
    lbProductTitle->setAttribute(Qt::WA_TranslucentBackground);
    lbProductTitle->setStyleSheet(QStringLiteral(
        "QLabel { color: #C8A8FF; font-family: Verdana, 'DejaVu Sans', sans-serif; font-size: 20px; }"));
    lbProductTitle->resize(238, 25);
    // Centres the title over the banner: 0 + (453 - 238) / 2 gives x = 107. It is created after
    // the banner, so it stacks above it.
    lbProductTitle->move(lbBottom->x() + (lbBottom->width() - lbProductTitle->width()) / 2, 26);

    lbVesion = new QLabel(QStringLiteral("Version:") + QString::fromStdString(options.Vesion), this);
    lbVesion->setObjectName(QStringLiteral("lbVesion"));
    lbVesion->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; font-size: 12px; }"));
    // Room for a longer version text than the usual "1.0.0.0", to the frame's edge.
    lbVesion->setGeometry(347, 84, 106, 17);
    // A wider text grows to the left, its right edge staying at 449: a hint of 150 gives x = 299.
    if (lbVesion->sizeHint().width() > lbVesion->width())
        lbVesion->setGeometry(453 - 4 - lbVesion->sizeHint().width(), 84, lbVesion->sizeHint().width(), 17);

    Label4 = new QLabel(QStringLiteral("Home Page:"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    // Ends before the link even where a wider fallback font replaces Tahoma.
    const int labelWidth = Label4->sizeHint().width();
    // Up to 56 pixels wide the label starts at 50. A width of 70 moves it to 36, so it ends at
    // 106, four pixels before the link.
    Label4->setGeometry(std::min(50, 106 - labelWidth), 138, labelWidth, 17);

    const QString home = QString::fromStdString(options.HomePage);
    lbHomePage = new QLabel(this);
    lbHomePage->setObjectName(QStringLiteral("lbHomePage"));
    lbHomePage->setGeometry(110, 138, 335, 17);
    lbHomePage->setTextFormat(Qt::RichText);
    // Both %1 take the same escaped text, so a quote or an ampersand in the address cannot break
    // the markup.
    lbHomePage->setText(QStringLiteral("<a href=\"%1\" style=\"color:#6CB6FF; text-decoration:underline;\">%1</a>")
                            .arg(home.toHtmlEscaped()));
    lbHomePage->setCursor(Qt::PointingHandCursor);
    lbHomePage->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The lambda keeps its own copy of the unescaped address, since the local is gone by the time
    // the link is used.
    connect(lbHomePage, &QLabel::linkActivated, this, [this, home] { lbHomePageClick(home); });

    lbCopInfo = new QLabel(NoticeLine(), this);
    lbCopInfo->setObjectName(QStringLiteral("lbCopInfo"));
    lbCopInfo->setGeometry(50, 172, 395, 24);
    lbCopInfo->setStyleSheet(QStringLiteral("QLabel { color: #AEB6BF; }"));
}

QString TProductAbout::NoticeLine() {
    return QStringLiteral("Free software under the GNU GPL v3, with no warranty.");
}

void TProductAbout::lbHomePageClick(const QString& address) {
    // Only web addresses reach the desktop's opener: the value comes from a file
    // that anyone with write access to it can edit.
    const std::string target = address.toStdString();
    if (shellcmd::IsWebAddress(target)) platform::ShellOpen(target);
}

void TProductAbout::mouseReleaseEvent(QMouseEvent* e) {
    // The box has no buttons and no close icon: a click on it closes it.
    if (e->button() == Qt::LeftButton) reject();
    TGBaseDlg::mouseReleaseEvent(e);
}
