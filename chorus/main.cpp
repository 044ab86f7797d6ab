// harmonette: a four-voice spectral chorus of the microphone, played back live.
// The command line comes first: help, version and the file run need neither a
// display nor the sound server.
#include "chorus/FileMode.h"
#include "chorus/Main.h"
#include "chorus/about.h"
#include "platform/PulseWaveAudio.h"
#include "platform/Registry.h"
#include "platform/TerminationWatcher.h"

#include <QApplication>
#include <QSessionManager>

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    chorus::HarmonetteCommand command;
    if (const std::optional<int> status = chorus::runWithoutWindow(
            argc, argv, filemode::Console::standard(), platform::Registry::defaultFile(), command))
        return *status;

    // The toolkit sees the arguments that are not harmonette's own options.
    std::vector<std::string> kept{argc > 0 ? argv[0] : "harmonette"};
    kept.insert(kept.end(), command.windowArguments.begin(), command.windowArguments.end());
    std::vector<char*> qtArgv;
    for (std::string& arg : kept)
        qtArgv.push_back(arg.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(kept.size());

    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("Harmonette"));
    // Ties the window to its installed menu entry and icon (Wayland's app_id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.harmonette"));
    // Set up before the devices open, so that no termination request can end
    // the program past its close; one arriving early waits for the loop.
    platform::TerminationWatcher watcher;
    // Declared first so that it outlives the window, which closes its devices.
    const std::unique_ptr<platform::WaveAudio> audio = platform::createSystemWaveAudio();
    TForm1 form1(*audio, platform::Registry::defaultFile());
    TForm2 form2;
    form1.setAboutForm(&form2);

    // Termination signals and the end of the desktop session close the window
    // like its close button: the devices drain and the sliders are saved.
    QObject::connect(&watcher, &platform::TerminationWatcher::requested, &form1, [&form1](int) { form1.close(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form1, [&form1](QSessionManager&) { form1.close(); });

    form1.show();
    return QApplication::exec();
}
