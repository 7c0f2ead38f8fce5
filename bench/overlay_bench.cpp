// Cost of the frame overlay per 1080p frame, the way the encoder calls it: once
// per output frame on the worker thread, both items on. Side by side: the frame
// untouched (items off) and each item alone.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>

#include "recording/FrameOverlay.h"
#include "settings/Options.h"

namespace {

// Created on first use and kept until the process ends. argc and argv are static because Qt holds
// on to them for as long as the application object lives.
QGuiApplication& App() {
    static QGuiApplication* app = [] {
        // Lets the benchmark run without a display, yet respects a platform chosen in the
        // environment.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "bench_overlay";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

std::string LogoFile() {
    static const std::string path = [] {
        QImage logo(200, 80, QImage::Format_ARGB32);
        // Alpha 160 of 255 makes the logo partly transparent, so drawing it needs real blending
        // rather than a plain copy.
        logo.fill(qRgba(255, 255, 255, 160));
        const std::string file = (std::filesystem::temp_directory_path() / "vistrel-bench-logo.png").string();
        logo.save(QString::fromStdString(file), "PNG");
        return file;
    }();
    return path;
}

void RunOverlay(benchmark::State& state, bool timestamp, bool logo) {
    // The application object has to exist before the overlay is built, as Qt's font and text
    // drawing depend on it.
    App();
    TOptions settings;
    settings.AddTimestample = timestamp ? "1" : "0";
    settings.AddLogo = logo ? "1" : "0";
    settings.LogoFile = LogoFile();
    settings.LogoPosition = "Top Right Corner";
    recording::TFrameOverlay overlay(settings, 96);

    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(qRgb(30, 90, 160));
    // The bitmap points straight at the pixels of the QImage, so frame must outlive the loop.
    TBitmap bitmap{frame.bits(), 1920, 1080, static_cast<int>(frame.bytesPerLine())};
    THookInfo hook;
    hook.Bitmap = &bitmap;
    // The frame is not repainted between iterations; each call works on what the previous one
    // left.
    for (auto _ : state) {
        overlay.FFEncoderVideoOutputHook(&hook);
        benchmark::DoNotOptimize(bitmap.Bits);
        // Makes the compiler treat the pixels as read, so writes to them are not dropped.
        benchmark::ClobberMemory();
    }
}

void BM_Overlay_Off(benchmark::State& state) { RunOverlay(state, false, false); }
void BM_Overlay_Timestamp(benchmark::State& state) { RunOverlay(state, true, false); }
void BM_Overlay_Logo(benchmark::State& state) { RunOverlay(state, false, true); }
void BM_Overlay_Both(benchmark::State& state) { RunOverlay(state, true, true); }

}  // namespace

BENCHMARK(BM_Overlay_Off)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Overlay_Timestamp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Overlay_Logo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Overlay_Both)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
