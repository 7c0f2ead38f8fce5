#pragma once
// TGBaseDlg: the base of the program's dialogs and the host of its look. One
// instance is made at start-up and never shown; dialogs and message boxes take the
// style sheet from here so the whole program looks the same.
//
// A dialog made with the main window as parent is modal for it, shows no border
// icons (no close, minimise or maximise buttons), opens centred over the main
// window and stays on top: the main window is a stay-on-top window itself, and a
// dialog behind it could not be reached.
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

protected:
    // Centred over the main window (the parent), kept inside its screen.
    void FormCreate();
    void showEvent(QShowEvent* e) override;

private:
    bool FPlaced = false;
};
