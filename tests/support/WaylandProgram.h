#pragma once
// The real program on the Wayland test desktop, as TRunningProgram is on Xvfb:
// bin/vistrel in a temporary home whose settings the test chooses, on screen
// before the test goes on, stopped with SIGTERM at the end. What is on the screen
// is asked of the compositor (grim): Xwayland's root window does not show it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/GuiTestSupport.h"

namespace waylandtest {

class TWaylandProgram {
public:
    explicit TWaylandProgram(guitest::TDisplay& display, const std::string& extraOptions = "");
    // Stops a program still running; fails the test when it does not end cleanly.
    ~TWaylandProgram();
    TWaylandProgram(const TWaylandProgram&) = delete;
    TWaylandProgram& operator=(const TWaylandProgram&) = delete;

    // Starts it and waits until its header is mapped and the compositor shows the ring.
    ::testing::AssertionResult Start();
    // SIGTERM, as at a logout; success when it ended with status 0 in time.
    ::testing::AssertionResult Stop();

    guitest::TTempHome& Home() { return *home_; }
    guitest::TProgram& Process() { return *process_; }
    uint32_t Frame() const { return frame_; }  // the header window
    std::string Output() const { return process_ ? process_->Output() : std::string(); }

    // Whole files of the output and the screenshot folders, sorted.
    std::vector<std::string> Outputs() const;
    std::string OutputPath(const std::string& name) const { return home_->OutputFolder() + "/" + name; }
    std::vector<std::string> Pictures() const;
    std::string PicturePath(const std::string& name) const { return home_->ImagesFolder() + "/" + name; }
    // Waits until the output folder holds `files` files, the newest with data.
    ::testing::AssertionResult WaitForRecordingData(size_t files = 1);
    ::testing::AssertionResult WaitForPictures(size_t count);

private:
    ::testing::AssertionResult Failure(const std::string& what) const;

    guitest::TDisplay& display_;
    std::unique_ptr<guitest::TTempHome> home_;
    std::unique_ptr<guitest::TProgram> process_;
    uint32_t frame_ = 0;
};

}  // namespace waylandtest
