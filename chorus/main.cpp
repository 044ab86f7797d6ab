// harmonette: a four-voice spectral chorus of the microphone, played back live.
// The command line comes first: help, version and the file run need neither a
// display nor the sound server. --virtual-mic plays the choir into the
// Harmonette Microphone that other programs record from; --hear-myself plays
// that on the default output as well.
#include "chorus/FileMode.h"
#include "filemode/OptionTable.h"
#include "chorus/MainForm.h"
#include "chorus/RemoteCommands.h"
#include "chorus/RemoteControl.h"
#include "chorus/about.h"
#include "platform/desktop/DisplayWaits.h"
#include "platform/desktop/MessageBox.h"
#include "platform/pulse/PulseWaveAudio.h"
#include "platform/desktop/Registry.h"
#include "platform/desktop/TerminationWatcher.h"
#include "platform/pulse/VirtualMic.h"
#include "platform/pulse/VirtualMicAudio.h"
#include "remote/PresetMenu.h"
#include "remote/ShortcutControl.h"
#include "remote/Tray.h"
#include "remote/RemoteBus.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    // A command for the harmonette already running: nothing of this one starts.
    if (argc > 1 && std::string_view(argv[1]) == "--remote") {
        const std::vector<std::string> words(argv + 2, argv + argc);
        const int status = remote::runRemote("harmonette", remote::BusNames::forProgram(QStringLiteral("Harmonette")),
            chorus::remoteVerbs(), words, stderr);
        // Qt D-Bus's thread may still dispatch while the static objects go,
        // and says so on standard error; nothing is left to tidy up.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // The command line whole, so that a file run refuses the window's options.
    chorus::HarmonetteCommand command;
    if (const std::optional<int> status = chorus::runWithoutWindow(
            argc, argv, filemode::Console::standard(), platform::Registry::defaultFile(), command))
        return *status;
    // The virtual microphone's options; the rest goes on as before.
    const platform::VirtualMicOptions micOptions = platform::takeVirtualMicOptions(argc, argv);

    // The toolkit sees the arguments that are not harmonette's own options.
    filemode::ToolkitArguments toolkit(argc, argv, "harmonette", command.windowArguments);

    platform::keepLoopOffDisplayWaits();
    QApplication app(toolkit.argc(), toolkit.argv());
    QApplication::setApplicationName(QStringLiteral("Harmonette"));
    // Ties the window to its installed menu entry and icon (Wayland's app_id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.harmonette"));
    // First, before any device or box: a termination request (kill, Ctrl-C,
    // logout) at any moment of the start-up ends an open box and waits for
    // the window's normal close.
    platform::TerminationWatcher watcher;
    // Declared before the devices so that it goes after them, which play into it.
    platform::VirtualMic mic(platform::VirtualMicNames::forProgram("harmonette", "Harmonette"));
    mic.setHearMyself(micOptions.hearMyself);
    // Declared first so that it outlives the window, which closes its devices.
    const std::unique_ptr<platform::WaveAudio> real = platform::createSystemWaveAudio();
    // No device lists: output 0 is the microphone's feed while it is there.
    platform::VirtualMicAudio audio(*real, mic, {}, {});
    // Made here, before the window opens its devices, as tweetle does.
    if (micOptions.virtualMic) {
        if (mic.open()) {
            audio.setFeedIsOutputZero(true);
        } else {
            platform::messageBox(nullptr,
                QStringLiteral("The sound server could not make the Harmonette Microphone for other programs. "
                               "Harmonette plays to your sound output instead."),
                QStringLiteral("Error"));
        }
    }
    // TForm1 and TForm2 keep the names harmonette's windows always had.
    TForm1 form1(audio, platform::Registry::defaultFile());
    TForm2 form2;
    form1.setAboutForm(&form2);

    // Presets in the context menu and by name from outside.
    remote::PresetMenu presets(&form1, chorus::makePresets(), platform::Registry::defaultFile(), chorus::kPresetsKey,
        {[&form1] { return chorus::presetText(chorus::presetOf(form1)); },
            [&form1](const std::string& setting) {
                if (const std::optional<chorus::PresetSetting> s = chorus::readPresetSetting(setting))
                    chorus::applyPreset(form1, *s);
            }});
    // Commands from the session bus (harmonette --remote, a desktop's key).
    chorus::RemoteControl remote(form1);
    remote.setPresetRecall([&presets](const std::string& name) { return presets.recall(name); });
    remote.offerInMenu();
    remote.offer();
    // Global shortcuts: none until chosen in their dialog.
    remote::ShortcutControl shortcuts({&form1, &remote, &presets, platform::Registry::defaultFile(),
        chorus::kPresetsKey, chorus::ownShortcuts(), QStringLiteral("harmonette"), {}});
    shortcuts.offerInMenu();
    shortcuts.bindStored();
    // The tray icon where the desktop has a tray.
    remote::Tray tray(&form1, QSystemTrayIcon::isSystemTrayAvailable(), platform::Registry::defaultFile(),
        chorus::kPresetsKey, {presets.menu(), remote.muteEntry(), nullptr, [&form1, &presets, &remote] {
                                  return chorus::trayToolTip(form1, presets, remote.outputGate());
                              }});
    remote.setGateChanged([&tray] { tray.refresh(); });
    presets.setChanged([&tray] { tray.refresh(); });

    // Termination signals and the end of the desktop session close the window
    // like its close button: the devices drain and the sliders are saved.
    watcher.setCloseAction(&form1, [&form1] { form1.close(); });

    form1.show();
    return QApplication::exec();
}
