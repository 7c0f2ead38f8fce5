#pragma once
// The program's modal message boxes, all in the one look of the skin host
// (settings/GBaseForm). Owned by `owner` (the main window), so the window manager
// keeps them above it even though it stays on top.
#include <QString>

class QWidget;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// A box of `type` with the single button OK; returns when it is closed. The caption
// is the type's default ("Error", "Warning", "Information", "Confirm").
void ShowSkinMessage(TMsgDlgType type, QWidget* owner, const QString& text);

// Yes/No; returns QMessageBox::Yes or QMessageBox::No (No when the box is closed
// any other way).
int SkinConfirm(const QString& text, QWidget* owner);

// The caption each type's box carries.
QString SkinCaption(TMsgDlgType type);
