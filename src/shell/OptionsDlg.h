#pragma once
// TOptionsDlg "Preferences": every setting the user may change, on three pages
// ("General", "Video/Audio", "Others") above "OK" and "Cancel". It shows the
// settings object when it opens (ShowOptions); "OK" writes every control back and
// saves the settings file (OKBtnClick); "Cancel" changes nothing. No value is
// checked: the readers of each setting deal with what they find.
//
// The sound inputs are chosen from the sources the sound server lists when the
// dialog opens, each with a live level meter while the dialog is open.
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/GBaseForm.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TLevelMeter;
class TOptions;
namespace platform { struct TAudioSourceInfo; }
namespace soundlevel { class TSoundLevelMonitor; }

// A hotkey control: shows the key as text ("Ctrl+F5", or "None") and takes the
// next key pressed in it. Only Ctrl combinations: whatever the modifiers, the
// value is Ctrl with the pressed key. Backspace alone clears it; Tab, Enter and
// Escape keep their dialog meaning.
class THotKeyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit THotKeyEdit(QWidget* parent = nullptr);
    uint16_t HotKey() const { return FHotKey; }  // 16-bit shortcut value, 0 for none
    void SetHotKey(uint16_t shortcut);

signals:
    void hotKeyChanged(uint16_t shortcut);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent*) override {}

private:
    uint16_t FHotKey = 0;
};

// A drop-down list that takes no typed text. Its text is the selected item's, or,
// with nothing selected, the design text it was made with.
class TChoiceBox : public QComboBox {
public:
    TChoiceBox(QWidget* parent, const std::vector<std::string>& items, const QString& designText = QString());
    QString Text() const;
    // Selects the item equal to value without regard to case; none when no item is.
    void SelectText(const std::string& value);

private:
    QString FDesignText;
};

class TOptionsDlg : public TGBaseDlg {
    Q_OBJECT
public:
    // keyProblem: for a shortcut value, why it cannot be grabbed ("" when it can);
    // the dialog shows it beside the hotkey control. Empty: nothing is checked.
    TOptionsDlg(QWidget* owner, TOptions& options, std::function<std::string(uint16_t)> keyProblem = {});
    ~TOptionsDlg() override;

    void ShowOptions();
    void OKBtnClick();
    // What listens to the source chosen in list `input` (0 or 1); null for "None".
    const soundlevel::TSoundLevelMonitor* Monitor(int input) const { return FMonitors.at(input).get(); }
    void CancelBtnClick();

    QTabWidget* PageControl = nullptr;
    QWidget *tsGeneral = nullptr, *tsVideoAudio = nullptr, *tsOthers = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    // General
    QLineEdit* txtOutputFolder = nullptr;
    THotKeyEdit *HKRecord = nullptr, *HKPause = nullptr, *HKCapture = nullptr;
    QLabel *lbHKRecordHeld = nullptr, *lbHKPauseHeld = nullptr, *lbHKCaptureHeld = nullptr;
    TChoiceBox* cmbImageFormat = nullptr;
    QCheckBox* ckbHideMouse = nullptr;
    // Video/Audio
    QGroupBox *GroupBoxVideo = nullptr, *GroupBoxAudio = nullptr;
    TChoiceBox *cmbVideoSize = nullptr, *cmbFormat = nullptr, *cmbVideoQuality = nullptr;
    QCheckBox* ckbAudio = nullptr;
    TChoiceBox *cmbAudioFormat = nullptr, *cmbAudioChannel = nullptr, *cmbAudioQuality = nullptr;
    TChoiceBox* cmbPresets = nullptr;
    // The sound inputs: item data is the source's name ("" the default, or none).
    QComboBox *cmbAudioSource = nullptr, *cmbAudioSource2 = nullptr;
    QSpinBox *spnAudioGain = nullptr, *spnAudioGain2 = nullptr;
    TChoiceBox* cmbAudioTracks = nullptr;
    TLevelMeter *mtAudioSource = nullptr, *mtAudioSource2 = nullptr;
    // Others
    QCheckBox* ckbAddLogo = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* txtlogofile = nullptr;
    TChoiceBox* cmbLogoPosition = nullptr;
    QCheckBox *ckbAddTime = nullptr, *ckbUseWindDC = nullptr;
    QLineEdit* txtDelayTime = nullptr;

private:
    void CreateControls();
    void BrowseOutputFolder();
    void BrowseLogoFile();
    void ShowKeyProblem(THotKeyEdit* edit, QLabel* mark);
    void CreateSoundSourceRows();
    // Fills both source lists from the server's listing, the stored names chosen.
    void ShowSoundSources(const std::string& first, const std::string& second);
    // Listens to the source chosen in list `input` (0 or 1); none for "None".
    void ListenToChoice(int input);
    void ShowMeters();

    TOptions& FOptions;
    std::function<std::string(uint16_t)> FKeyProblem;
    std::array<std::unique_ptr<soundlevel::TSoundLevelMonitor>, 2> FMonitors;
    QTimer FMeterTimer;  // 10 Hz while the dialog is open
};
