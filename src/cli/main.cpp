// vistrel-cli: records, takes screenshots and runs the encoder without a window.
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "cli/CliCommands.h"
#include "platform/Folders.h"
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

}  // namespace

int main(int argc, char** argv) {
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

    // The encoder alone: no settings, no overlay.
    if (arguments.command == cli::TCliCommand::Encode) return cli::RunEncode(arguments);
    // The sound server alone: no settings, no display.
    if (arguments.command == cli::TCliCommand::ListAudioSources) return cli::RunListAudioSources();

    // No window: the offscreen platform gives the overlay its fonts.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    TOptions fileSettings;
    TOptions* settings = nullptr;
    if (!arguments.optionsFile.empty()) {
        if (!cli::LoadSettingsFile(arguments.optionsFile, fileSettings, error)) {
            std::cerr << "vistrel-cli: " << error << std::endl;
            return 2;
        }
        settings = &fileSettings;
    } else if (!(settings = LoadAppSettings())) {
        return 1;
    }

    if (arguments.command == cli::TCliCommand::Record) return cli::RunRecord(arguments, *settings);
    return cli::RunScreenshot(arguments, *settings);
}
