// harmonette: a four-voice spectral chorus of the microphone, played back live.
#include "chorus/Main.h"
#include "chorus/about.h"
#include "platform/PulseWaveAudio.h"
#include "platform/Registry.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harmonette"));
    // Ties the window to its installed menu entry and icon (Wayland's app_id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.harmonette"));
    // Declared first so that it outlives the window, which closes its devices.
    const std::unique_ptr<platform::WaveAudio> audio = platform::createSystemWaveAudio();
    TForm1 form1(*audio, platform::Registry::defaultFile());
    TForm2 form2;
    form1.setAboutForm(&form2);
    form1.show();
    return QApplication::exec();
}
