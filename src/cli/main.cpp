// vistrel-cli: records, takes screenshots and runs the encoder without a window.
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "app/ScreenCastSession.h"
#include "cli/CliCommands.h"
#include "platform/Folders.h"
#include "platform/Platform.h"
#include "settings/Options.h"

namespace {

// The program's own settings. Loading ends with saving them back; a file that
// cannot be written costs only that save, so the command goes on with the
// settings as loaded. Null after telling the user, when they cannot be had at all.
TOptions* LoadAppSettings() {
    try {
        return &GetAppOptions();
    } catch (const TSettingsWriteError& e) {
        std::cerr << "vistrel-cli: warning: " << e.File() << " cannot be written: " << e.Reason()
                  << "; settings are not saved" << std::endl;
        return &GetAppOptions();  // the object loaded before the save failed
    } catch (const std::exception& e) {
        std::cerr << "vistrel-cli: cannot load the settings: " << e.what() << std::endl;
        return nullptr;
    }
}

// The commands that capture, or may: a screen-capture choice that cannot work is
// refused before them, since every capture would fail.
bool MayCapture(cli::TCliCommand command) {
    return command == cli::TCliCommand::Record || command == cli::TCliCommand::Screenshot ||
           command == cli::TCliCommand::Encode;
}

int RunCommand(const cli::TCliArguments& arguments, screencast::TRestoreTokenFile& token, int argc, char** argv) {
    // The encoder alone: no settings, no overlay.
    if (arguments.command == cli::TCliCommand::Encode) return cli::RunEncode(arguments, token);
    // The sound server alone: no settings, no display.
    if (arguments.command == cli::TCliCommand::ListAudioSources) return cli::RunListAudioSources();

    // No window: the offscreen platform gives the overlay its fonts.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    TOptions fileSettings;
    TOptions* settings = nullptr;
    std::string error;
    if (!arguments.optionsFile.empty()) {
        if (!cli::LoadSettingsFile(arguments.optionsFile, fileSettings, error)) {
            std::cerr << "vistrel-cli: " << error << std::endl;
            return 2;
        }
        settings = &fileSettings;
    } else if (!(settings = LoadAppSettings())) {
        return 1;
    }

    if (arguments.command == cli::TCliCommand::Record) return cli::RunRecord(arguments, *settings, token);
    return cli::RunScreenshot(arguments, *settings, token);
}

}  // namespace

int main(int argc, char** argv) {
    const screencast::TScreenCastScope screenCast;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "vistrel-cli " << platform::CompiledVersionText() << "\n";
        return std::cout.flush() ? 0 : 1;
    }
    cli::TCliArguments arguments;
    std::string error;
    if (!cli::ParseCliArguments(argc, argv, arguments, error)) {
        std::cerr << "vistrel-cli: " << error << "\n\n" << cli::UsageText();
        return 2;
    }
    if (arguments.command == cli::TCliCommand::Help) {
        std::cout << cli::UsageText();
        return 0;
    }

    screencast::TRestoreTokenFile token;
    if (MayCapture(arguments.command)) {
        if (const std::string& bad = platform::SessionDisplayBackend().error; !bad.empty()) {
            std::cerr << "vistrel-cli: " << bad << std::endl;
            return 2;
        }
        screencast::LogScreenCapture();
        token.HandIn();
    }
    return RunCommand(arguments, token, argc, argv);
}
