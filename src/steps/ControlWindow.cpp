/*
 * Builds the recorder's window and turns its buttons into calls on the session. Pausing and
 * resuming go through one method, which keeps the session and the two buttons in step. Stopping,
 * by button or by closing the window, is handed to the callback, and the window stays open until
 * the owner disposes of it. The session is held by reference and must outlive the window.
 */
#include "steps/ControlWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "steps/StepsSession.h"

namespace steps {

// onStop must hold a callable: an empty std::function throws when invoked. It can be called more
// than once, since the Stop button is not disabled after a click.
TControlWindow::TControlWindow(TStepsSession& session, std::function<void()> onStop)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), session_(session), onStop_(std::move(onStop)) {
    setObjectName(QStringLiteral("StepsControlWindow"));
    setWindowTitle(QStringLiteral("Problem Steps Recorder"));
    // The buttons' row, and under it a notice line that shows only when there is one.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(layout);
    auto button = [this, layout](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        layout->addWidget(b);
        return b;
    };
    btnStart_ = button("btnStart", QStringLiteral("&Start"));
    btnPause_ = button("btnPause", QStringLiteral("&Pause"));
    // The shortcut letter is T because Start already uses S.
    btnStop_ = button("btnStop", QStringLiteral("S&top"));
    btnComment_ = button("btnComment", QStringLiteral("&Add comment"));
    lbSteps_ = new QLabel(this);
    lbSteps_->setObjectName(QStringLiteral("lbSteps"));
    lbSteps_->setMinimumWidth(70);
    layout->addWidget(lbSteps_);
    lbNotice_ = new QLabel(this);
    lbNotice_->setObjectName(QStringLiteral("lbNotice"));
    lbNotice_->setWordWrap(true);
    lbNotice_->hide();
    column->addWidget(lbNotice_);

    connect(btnStart_, &QPushButton::clicked, this, [this] { SetPaused(false); });
    connect(btnPause_, &QPushButton::clicked, this, [this] { SetPaused(true); });
    connect(btnStop_, &QPushButton::clicked, this, [this] { onStop_(); });
    // A cancelled dialog leaves ok false, and text of spaces alone is dropped, so neither adds a
    // step.
    connect(btnComment_, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("Add comment"), QStringLiteral("Comment:"),
                                                   QLineEdit::Normal, {}, &ok);
        if (ok && !text.trimmed().isEmpty()) session_.AddComment(text.trimmed().toStdString());
    });
    // Needs the buttons to exist, and also sets the session itself to not paused.
    SetPaused(false);  // recording from the start
    UpdateCount();
}

// Exactly one of Start and Pause is enabled afterwards; Start here means resume.
void TControlWindow::SetPaused(bool paused) {
    session_.SetPaused(paused);
    btnStart_->setEnabled(paused);
    btnPause_->setEnabled(!paused);
}

// After the constructor nothing in this class calls this, so whoever adds steps must ask for it,
// on the GUI thread.
void TControlWindow::UpdateCount() {
    const int n = session_.StepCount();
    lbSteps_->setText(QStringLiteral("Steps: %1").arg(n));
}

// A later notice replaces the earlier one; the line is not hidden again.
void TControlWindow::ShowNotice(const QString& text) {
    lbNotice_->setText(text);
    lbNotice_->setToolTip(text);
    lbNotice_->show();
}

// Ignoring the event keeps Qt from hiding the window.
void TControlWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends the recording as Stop does, with the archive written.
    event->ignore();
    onStop_();
}

}  // namespace steps
