#pragma once
// TProductAbout "About": the product name over a banner, the program's version,
// the maker's home page as a link and a notice line. No buttons: Escape or a
// click on the box closes it.
#include "shell/GBaseForm.h"

class QLabel;
class TOptions;

class TProductAbout : public TGBaseDlg {
    Q_OBJECT
public:
    TProductAbout(QWidget* owner, const TOptions& options);

    QLabel* lbBottom = nullptr;        // the banner
    QLabel* lbProductTitle = nullptr;
    QLabel* lbVesion = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lbHomePage = nullptr;
    QLabel* lbCopInfo = nullptr;

    // The notice line under the home page.
    static QString NoticeLine();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void lbHomePageClick(const QString& address);
};
