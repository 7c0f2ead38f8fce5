#pragma once
// TGBaseDlg: the base of the program's dialogs and the host of its look. One
// instance is made at start-up and never shown; dialogs and message boxes take the
// style sheet from here so the whole program looks the same.
#include <QDialog>
#include <QString>

class TGBaseDlg : public QDialog {
public:
    explicit TGBaseDlg(QWidget* parent = nullptr);
    ~TGBaseDlg() override;

    // The one style sheet (dark slate with the frame's blue as accent).
    static QString SkinStyleSheet();
    // The instance made at start-up, or null before it exists.
    static TGBaseDlg* Instance();
};
