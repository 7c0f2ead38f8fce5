#include "shell/GBaseForm.h"

#include <QScreen>
#include <algorithm>
#include <QShowEvent>

namespace {
TGBaseDlg* gInstance = nullptr;
}

TGBaseDlg::TGBaseDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setStyleSheet(SkinStyleSheet());
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    setFont(f);
    if (!gInstance) gInstance = this;
}

TGBaseDlg::~TGBaseDlg() {
    if (gInstance == this) gInstance = nullptr;
}

TGBaseDlg* TGBaseDlg::Instance() { return gInstance; }

void TGBaseDlg::FormCreate() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* s = owner ? owner->screen() : screen();
    const QRect over = owner ? owner->geometry() : (s ? s->availableGeometry() : QRect());
    if (over.isEmpty()) return;
    QPoint topLeft = over.center() - QPoint(width() / 2, height() / 2);
    if (s) {
        // A main window at the edge of the screen must not push the dialog off it.
        const QRect room = s->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), room.left(), std::max(room.left(), room.right() + 1 - width())));
        topLeft.setY(std::clamp(topLeft.y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
    }
    move(topLeft);
}

void TGBaseDlg::showEvent(QShowEvent* e) {
    // Placed once, when the size is final; the user may move it afterwards.
    if (!FPlaced && !e->spontaneous()) {
        FPlaced = true;
        FormCreate();
    }
    QDialog::showEvent(e);
}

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
        "  border: 1px solid #4A525E; border-radius: 2px; padding: 0px 4px; font-size: 12px;"
        "  selection-background-color: #3F7FA0; }"
        "QLineEdit:hover, QComboBox:hover { border-color: #5A6676; }"
        "QLineEdit:focus, QComboBox:focus { border-color: #5FA3C6; }"
        "QLineEdit:read-only { color: #C9D0D8; background-color: #23272E; }"
        "QComboBox::drop-down { border: none; width: 18px; }"
        "QComboBox::down-arrow { image: url(:/images/combo_arrow.png); width: 9px; height: 6px; }"
        "QComboBox QAbstractItemView { color: #E9EEF3; background-color: #1E2127; border: 1px solid #3F7FA0;"
        "  selection-background-color: #3F7FA0; outline: none; }"
        "QCheckBox { color: #E9EEF3; spacing: 6px; font-size: 12px; }"
        "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid #5A6370; border-radius: 2px;"
        "  background-color: #1E2127; }"
        "QCheckBox::indicator:hover { border-color: #5FA3C6; }"
        "QCheckBox::indicator:checked { background-color: #3F7FA0; border-color: #3F7FA0;"
        "  image: url(:/images/check.png); }"
        "QTabWidget::pane { border: 1px solid #444B56; background-color: #2F353E; top: -1px; }"
        "QTabWidget::tab-bar { left: 8px; }"
        "QTabBar::tab { color: #AEB6BF; background-color: #2A2F37; border: 1px solid #444B56;"
        "  border-bottom: none; border-top-left-radius: 3px; border-top-right-radius: 3px;"
        "  padding: 5px 16px; margin-right: 2px; margin-top: 3px; font-size: 12px; }"
        "QTabBar::tab:selected { color: #E9EEF3; background-color: #2F353E; border-top: 2px solid #3F7FA0;"
        "  margin-top: 0px; }"
        "QTabBar::tab:hover:!selected { color: #E9EEF3; background-color: #343A44; }"
        "QGroupBox { color: #E9EEF3; border: 1px solid #444B56; border-radius: 3px; font-size: 12px; }"
        "QGroupBox::title { subcontrol-origin: border; subcontrol-position: top left; left: 10px;"
        "  top: -8px; padding: 0px 4px; background-color: #2F353E; }"
        "QToolTip { color: #E9EEF3; background-color: #1E2127; border: 1px solid #3F7FA0; }");
}
