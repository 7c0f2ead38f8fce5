#include "shell/GBaseForm.h"

namespace {
TGBaseDlg* gInstance = nullptr;
}

TGBaseDlg::TGBaseDlg(QWidget* parent) : QDialog(parent) {
    setStyleSheet(SkinStyleSheet());
    if (!gInstance) gInstance = this;
}

TGBaseDlg::~TGBaseDlg() {
    if (gInstance == this) gInstance = nullptr;
}

TGBaseDlg* TGBaseDlg::Instance() { return gInstance; }

QString TGBaseDlg::SkinStyleSheet() {
    return QStringLiteral(
        "QDialog, QMessageBox { background-color: #2A2F37; }"
        "QLabel { color: #E9EEF3; font-family: Tahoma, 'DejaVu Sans', sans-serif; font-size: 12px; }"
        "QPushButton { color: #E9EEF3; background-color: #3A414C; border: 1px solid #4A525E;"
        "  border-radius: 3px; padding: 4px 16px; min-width: 64px; }"
        "QPushButton:hover { background-color: #465060; }"
        "QPushButton:pressed, QPushButton:default:pressed { background-color: #3F7FA0; }"
        "QPushButton:default { border: 1px solid #3F7FA0; }"
        "QPushButton:focus { outline: none; border: 1px solid #5FA3C6; }"
        "QMenu { background-color: #2A2F37; color: #E9EEF3; border: 1px solid #3F7FA0; padding: 3px; }"
        "QMenu::item { padding: 4px 24px 4px 18px; }"
        "QMenu::item:selected { background-color: #3F7FA0; }"
        "QMenu::item:disabled { color: #7A828C; }"
        "QMenu::separator { height: 1px; background: #444B56; margin: 3px 6px; }"
        "QLineEdit, QComboBox, QSpinBox { color: #E9EEF3; background-color: #1E2127;"
        "  border: 1px solid #4A525E; border-radius: 2px; padding: 2px 4px; }"
        "QCheckBox { color: #E9EEF3; }");
}
