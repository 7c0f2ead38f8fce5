#pragma once
// The program as the GUI tests meet it: bin/vistrel in a temporary home whose
// settings the test chooses, on screen before the test goes on (its frame mapped
// and its ring drawn), stopped at the end the way a logout stops it, and what it
// printed at hand for every failure message. Built on TTempHome, TProgram and
// TDisplay; the waits below are the things the GUI tests look for after a key
// press or a click, each failing with what it waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/GuiTestSupport.h"

namespace guitest {

// The ring's colour while the frame is idle.
inline constexpr uint32_t kIdleRingRgb = 0x3F7FA0;
// Long enough that a busy machine is only slow, never a failure.
inline constexpr std::chrono::seconds kShowTimeout{10};

class TRunningProgram {
public:
    // The home is made at once, so a test can change it before Start.
    explicit TRunningProgram(TDisplay& display, const std::string& imgFormat = "PNG",
                             const std::string& extraOptions = "");
    // Stops a program still running and fails the test when it does not end cleanly.
    ~TRunningProgram();
    TRunningProgram(const TRunningProgram&) = delete;
    TRunningProgram& operator=(const TRunningProgram&) = delete;

    // Starts the program (another copy of it when `executable` is given) and waits
    // until its frame is mapped and its ring drawn.
    ::testing::AssertionResult Start(const std::string& executable = "");
    // A stop signal, as at a logout: the program finishes what it records and
    // exits by itself; success when it ended with status 0 in time. One that does
    // not end is killed.
    ::testing::AssertionResult Stop();

    TTempHome& Home() { return *FHome; }
    TProgram& Process() { return *FProcess; }
    pid_t Pid() const { return FProcess ? FProcess->Pid() : -1; }
    uint32_t Frame() const { return FFrame; }  // the main window
    // What the program printed, for failure messages.
    std::string Output() const { return FProcess ? FProcess->Output() : std::string(); }

    // The pictures in the screenshot folder, sorted: whole files only (a picture
    // being written has a hidden name of its own until it is complete).
    std::vector<std::string> Pictures() const;
    std::string PicturePath(const std::string& name) const { return FHome->ImagesFolder() + "/" + name; }
    // Waits until the screenshot folder holds `count` pictures and nothing else.
    ::testing::AssertionResult WaitForPictures(size_t count, std::chrono::milliseconds timeout = kShowTimeout);

    // The files in the output folder, sorted: recordings, whole or being written.
    std::vector<std::string> Outputs() const;
    std::string OutputPath(const std::string& name) const { return FHome->OutputFolder() + "/" + name; }
    // Waits until the output folder holds `files` files and the newest has data:
    // the recording that began last is being written.
    ::testing::AssertionResult WaitForRecordingData(size_t files = 1);

    // Runs `click` and waits until the program maps a window more than it had
    // (a menu or a box): keys reach a menu only once it is up.
    ::testing::AssertionResult OpenMenu(const std::function<void()>& click);

private:
    ::testing::AssertionResult WaitForFirstPaint();
    ::testing::AssertionResult Failure(const std::string& what) const;

    TDisplay& FDisplay;
    std::unique_ptr<TTempHome> FHome;
    std::unique_ptr<TProgram> FProcess;
    uint32_t FFrame = 0;
};

}  // namespace guitest
