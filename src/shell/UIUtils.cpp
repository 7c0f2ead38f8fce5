#include "shell/UIUtils.h"

#include <QMessageBox>

#include "shell/GBaseForm.h"

QString SkinCaption(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
    }
    return QString();
}

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

int RunSkinned(TMsgDlgType type, QWidget* owner, const QString& text, QMessageBox::StandardButtons buttons,
               QMessageBox::StandardButton fallback) {
    QMessageBox box(IconOf(type), SkinCaption(type), text, buttons, owner);
    box.setStyleSheet(TGBaseDlg::SkinStyleSheet());
    // The answer that changes nothing is also the one Enter gives: a question
    // about stopping a recording never ends it by a key pressed in passing.
    box.setDefaultButton(fallback);
    box.setEscapeButton(fallback);
    const int answer = box.exec();
    return answer == QMessageBox::Yes || answer == QMessageBox::No || answer == QMessageBox::Ok ? answer
                                                                                               : int(fallback);
}

}  // namespace

void ShowSkinMessage(TMsgDlgType type, QWidget* owner, const QString& text) {
    RunSkinned(type, owner, text, QMessageBox::Ok, QMessageBox::Ok);
}

int SkinConfirm(const QString& text, QWidget* owner) {
    return RunSkinned(TMsgDlgType::mtConfirmation, owner, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}
