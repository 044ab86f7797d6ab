// Entry of tweetle: the command line first (help, version and the file run
// need neither a display nor the sound server), then the termination watcher,
// the starting pitch, the devices on the desktop's sound server and the
// virtual microphone, the window, and the message loop.

#include "voicechanger/CommandLine.h"
#include "voicechanger/FileMode.h"
#include "filemode/OptionTable.h"
#include "voicechanger/MainWindow.h"
#include "voicechanger/RemoteCommands.h"
#include "voicechanger/RemoteControl.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/ShellServices.h"
#include "voicechanger/VoiceSwitch.h"
#include "voicechanger/Strings.h"

#include "platform/desktop/DisplayWaits.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Registry.h"
#include "platform/pulse/PulseWaveAudio.h"
#include "platform/desktop/TerminationWatcher.h"
#include "platform/pulse/VirtualMic.h"
#include "platform/pulse/VirtualMicAudio.h"
#include "remote/PresetMenu.h"
#include "remote/ShortcutControl.h"
#include "remote/Tray.h"
#include "remote/RemoteBus.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    using namespace tweetle;

    // A command for the tweetle already running: nothing of this one starts.
    if (argc > 1 && std::string_view(argv[1]) == "--remote") {
        const std::vector<std::string> words(argv + 2, argv + argc);
        const int status = remote::runRemote(
            "tweetle", remote::BusNames::forProgram(QStringLiteral("Tweetle")), remoteVerbs(), words, stderr);
        // Qt D-Bus's thread may still dispatch while the static objects go,
        // and says so on standard error; nothing is left to tidy up.
        std::fflush(nullptr);
        std::_Exit(status);
    }

    // The command line whole, so that a file run refuses the window's options.
    TweetleCommand command;
    if (const std::optional<int> status = runWithoutWindow(argc, argv, filemode::Console::standard(), command))
        return *status;
    // The virtual microphone's options; the rest goes on as before.
    const platform::VirtualMicOptions micOptions = platform::takeVirtualMicOptions(argc, argv);

    // One engine for the whole run, made before the window and gone after it.
    // The voice: the command line's, else the one last chosen in the window.
    const std::filesystem::path settingsFile = platform::Registry::defaultFile();
    const Voice voice = command.voice.value_or(storedVoice(settingsFile).value_or(Voice::Classic));
    const std::unique_ptr<VoiceSwitch> engine = std::make_unique<VoiceSwitch>(voice);

    // The toolkit sees the arguments that are not tweetle's own options.
    filemode::ToolkitArguments toolkit(argc, argv, "tweetle", command.windowArguments);

    platform::keepLoopOffDisplayWaits();
    QApplication app(toolkit.argc(), toolkit.argv());
    // The class name; on X11 it becomes the window's WM_CLASS class.
    QApplication::setApplicationName(loadString(IDS_CLASS_NAME));
    // Ties the window to its installed menu entry and icon (Wayland's app_id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.tweetle"));
    // The window ends the loop itself once the devices are drained.
    QApplication::setQuitOnLastWindowClosed(false);
    // First, before any device or box: a termination request (kill, Ctrl-C,
    // logout) at any moment of the start-up ends an open box and waits for
    // the window's normal close.
    platform::TerminationWatcher watcher;

    // Qt has taken its own options out of argv by now.
    const int pitch = command.pitch ? *command.pitch : startingPitch(commandLineTail(toolkit.argc(), toolkit.argv()));

    // The engine's first splices hand out up to 16 ms less than a block's
    // worth; a cushion before the first block keeps that from being a gap.
    // The loop wins the cushion back at the splices once it is not needed.
    platform::PulseWaveAudio::Options audioOptions;
    audioOptions.startMarginMs = 25;
    // Made before the devices so that it goes after them, which play into it.
    platform::VirtualMic mic(platform::VirtualMicNames::forProgram("tweetle", "Tweetle"));
    mic.setHearMyself(micOptions.hearMyself);
    const std::unique_ptr<platform::WaveAudio> real = std::make_unique<platform::PulseWaveAudio>(audioOptions);
    platform::VirtualMicAudio audio(*real, mic, {mic.names().sinkName}, {mic.names().sourceName});
    // Chosen on the command line: made here, before the window, as harmonette
    // does, so that other programs can pick it before the voice starts.
    if (micOptions.virtualMic && !mic.open())
        platform::messageBox(nullptr, loadString(IDS_VIRTUAL_MIC_FAILED), QStringLiteral("Error"));
    MainWindow window(audio, *engine, WindowOptions{pitch, modulePath(), &mic, mic.isOpen()});
    window.offerVoices(voice, [&engine, &settingsFile](Voice chosen) {
        engine->setVoice(chosen);
        static_cast<void>(storeVoice(settingsFile, chosen));
    });

    // Presets in the context menu and by name from outside.
    remote::PresetMenu presets(&window, makePresets(), settingsFile, kPresetsKey,
        {[&window, &engine] { return presetText(presetOf(window, engine->voice())); },
            [&window](const std::string& setting) {
                if (const std::optional<PresetSetting> s = readPresetSetting(setting))
                    applyPreset(window, *s);
            }});
    // Commands from the session bus (tweetle --remote, a desktop's key).
    RemoteControl remote(window);
    remote.setPresetRecall([&presets](const std::string& name) { return presets.recall(name); });
    remote.offerInMenu();
    remote.offer();
    // Global shortcuts: none until chosen in their dialog.
    remote::ShortcutControl shortcuts(
        {&window, &remote, &presets, settingsFile, kPresetsKey, ownShortcuts(), QStringLiteral("tweetle"), {}});
    shortcuts.offerInMenu();
    shortcuts.bindStored();
    // The tray icon where the desktop has a tray.
    remote::Tray tray(&window, QSystemTrayIcon::isSystemTrayAvailable(), settingsFile, kPresetsKey,
        {presets.menu(), remote.muteEntry(), remote.talkEntry(),
            [&window, &remote] { return trayToolTip(window.pitchSemitones(), remote.outputGate()); }});
    remote.setGateChanged([&tray] { tray.refresh(); });
    presets.setChanged([&tray] { tray.refresh(); });

    // Termination signals and the end of the desktop session close the window
    // like its close button: the devices drain, the recording is finished and
    // the microphone mute put back.
    watcher.setCloseAction(&window, [&window] { window.postMessage(WM_CLOSE); });

    window.show();
    return app.exec();
}
