#pragma once
// Helpers for tests on the real sound server: a private server of our own,
// a feed thread playing a signal into a sink, a capture thread recording a
// source, and the measurements made on what was captured.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "tests/support/Signals.h"

namespace platform::test {

inline const char* sharedServer()
{
    const char* s = std::getenv("PULSE_SERVER");
    return s != nullptr && *s != '\0' ? s : nullptr;
}

// Whether the tests run on PipeWire (scripts/sound-server.sh, VE_SOUND_SERVER).
inline bool onPipeWire()
{
    const char* s = std::getenv("VE_SOUND_SERVER");
    return s != nullptr && std::string(s) == "pipewire";
}

// A server started by scripts/sound-server.sh for one test and stopped with it.
class PrivateServer {
public:
    PrivateServer() : PrivateServer(QProcessEnvironment::systemEnvironment()) { }

    // A PulseAudio server that refuses to load or unload modules once it runs
    // (pipewire-pulse has no such switch, so it is PulseAudio on either pass).
    struct RefusingModules { };
    explicit PrivateServer(RefusingModules) : PrivateServer(refusing()) { }

    explicit PrivateServer(const QProcessEnvironment& env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VE_SOUND_SERVER_SCRIPT), {QStringLiteral("start")});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return;
        // Output: export VE_SOUND_DIR='...'; export PULSE_SERVER='...'
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        dir_ = valueOf(out, "VE_SOUND_DIR");
        server_ = valueOf(out, "PULSE_SERVER");
        pipewireRemote_ = valueOf(out, "PIPEWIRE_REMOTE");
    }
    ~PrivateServer()
    {
        if (dir_.empty())
            return;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VE_SOUND_DIR", QString::fromStdString(dir_));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VE_SOUND_SERVER_SCRIPT), {QStringLiteral("stop")});
        p.waitForFinished(30000);
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool ok() const { return !server_.empty(); }
    const std::string& server() const { return server_; }

    // Kills the server process outright, as a crash would.
    bool kill() const
    {
        QFile file(QString::fromStdString(dir_ + "/server.pid"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const long pid = QString::fromUtf8(file.readAll()).trimmed().toLong();
        return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    }

    // Kills the server as a crash would and starts it again on the same
    // socket with the same devices once `downSeconds` have passed. Returns at
    // once: the caller runs its event loop until the process has finished
    // and then reads answeredAt().
    std::unique_ptr<QProcess> beginRestart(double downSeconds) const
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VE_SOUND_DIR", QString::fromStdString(dir_));
        env.insert("VE_SOUND_DOWN_SECONDS", QString::number(downSeconds));
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VE_SOUND_SERVER_SCRIPT), {QStringLiteral("restart")});
        return p;
    }
    // When the restarted server answered, in seconds since the epoch; 0 when
    // the restart failed.
    static double answeredAt(QProcess& restart)
    {
        if (restart.exitStatus() != QProcess::NormalExit || restart.exitCode() != 0)
            return 0;
        return QString::fromUtf8(restart.readAllStandardOutput()).trimmed().split('\n').last().toDouble();
    }

    // Runs pactl against this server; true on success.
    bool pactl(const QStringList& args) const
    {
        QProcess p;
        p.start("pactl", QStringList{"-s", QString::fromStdString(server_)} + args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Standard output of pactl against this server; empty when it failed.
    QString pactlOutput(const QStringList& args) const
    {
        QProcess p;
        p.start("pactl", QStringList{"-s", QString::fromStdString(server_)} + args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Play streams on the sink `name` (none when there is no such sink).
    int streamsOn(const QString& name) const
    {
        QString index;
        for (const QString& line : pactlOutput({"list", "short", "sinks"}).split('\n')) {
            if (line.section('\t', 1, 1) == name)
                index = line.section('\t', 0, 0);
        }
        if (index.isEmpty())
            return 0;
        int n = 0;
        for (const QString& line : pactlOutput({"list", "short", "sink-inputs"}).split('\n'))
            n += !line.isEmpty() && line.section('\t', 1, 1) == index ? 1 : 0;
        return n;
    }

    // Unloads the module that made the rig's device `name` (ve_speaker,
    // ve_mic, ...), as unplugging it would. The servers make the devices with
    // different modules (see scripts/sound-server.sh), so it is found by the
    // device name in its arguments.
    bool unloadDevice(const QString& name) const
    {
        QProcess p;
        p.start("pactl", {"-s", QString::fromStdString(server_), "list", "short", "modules"});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return false;
        const QRegularExpression owner(QStringLiteral("\\b(sink|source)_name=%1(\\s|$)").arg(name));
        for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
            if (line.contains(owner))
                return pactl({"unload-module", line.section('\t', 0, 0)});
        }
        return false;
    }

    // Keeps the rig's microphone from the streams that record it (`silent`),
    // or lets it reach them again; the streams stay. PulseAudio suspends the
    // source. PipeWire keeps a source that streams record running whatever it
    // is told (suspend-source, or a Suspend or Pause command to its node), so
    // there the links to those streams are taken away and made again.
    bool silenceMicrophone(bool silent)
    {
        if (pipewireRemote_.empty())
            return pactl({"suspend-source", "ve_mic", silent ? "1" : "0"});
        const QString mic = QStringLiteral("ve_mic:capture_MONO");
        if (!silent) {
            bool ok = true;
            for (const QString& port : recorders_)
                ok &= pwLink({mic, port}).has_value();
            recorders_.clear();
            return ok;
        }
        // One port a line, each followed by "  |-> port" for its links out.
        const std::optional<QString> links = pwLink({"--links"});
        if (!links)
            return false;
        QString from;
        for (const QString& line : links->split('\n')) {
            const QString text = line.trimmed();
            if (!line.startsWith(' '))
                from = text;
            else if (from == mic && text.startsWith("|-> ") && !text.startsWith("|-> ve_rig:"))
                recorders_.push_back(text.mid(4));
        }
        bool ok = !recorders_.isEmpty();
        for (const QString& port : recorders_)
            ok &= pwLink({"--disconnect", mic, port}).has_value();
        return ok;
    }

private:
    // pw-link's output on this PipeWire server; nothing when it failed.
    std::optional<QString> pwLink(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PIPEWIRE_REMOTE", QString::fromStdString(pipewireRemote_));
        p.setProcessEnvironment(env);
        p.start("pw-link", args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    static QProcessEnvironment refusing()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VE_SOUND_NO_MODULES", "1");
        env.insert("VE_SOUND_SERVER", "pulseaudio");
        return env;
    }

    static std::string valueOf(const QString& out, const char* name)
    {
        const QString key = QString::fromLatin1(name) + "='";
        const auto at = out.indexOf(key);
        if (at < 0)
            return {};
        const auto from = at + key.size();
        return out.mid(from, out.indexOf('\'', from) - from).toStdString();
    }

    std::string dir_;
    std::string server_;
    std::string pipewireRemote_;  // empty on PulseAudio
    QStringList recorders_;       // ports cut off from the microphone
};

// Plays signed 16-bit mono samples at 44100 Hz into a sink on its own thread.
class Feed {
public:
    Feed(const char* server, const char* sink, std::vector<std::int16_t> samples)
        : samples_(std::move(samples)), thread_([this, server, sink] { run(server, sink); })
    { }
    ~Feed() { thread_.join(); }
    bool failed() const { return failed_; }

private:
    void run(const char* server, const char* sink)
    {
        const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, 44100, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &sampleSpec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        int err = 0;
        pa_simple* s =
            pa_simple_new(server, "test feed", PA_STREAM_PLAYBACK, sink, "feed", &sampleSpec, nullptr, &attr, &err);
        if (s == nullptr) {
            failed_ = true;
            return;
        }
        if (pa_simple_write(s, samples_.data(), samples_.size() * 2, &err) < 0 || pa_simple_drain(s, &err) < 0)
            failed_ = true;
        pa_simple_free(s);
    }

    std::vector<std::int16_t> samples_;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Records `frames` frames of signed 16-bit 44100 Hz audio from a source.
class Capture {
public:
    Capture(const char* server, const char* source, std::uint8_t channels, std::size_t frames)
        : channels_(channels), data_(frames * channels), thread_([this, server, source] { run(server, source); })
    { }
    // Waits for the capture to finish.
    const std::vector<std::int16_t>& samples()
    {
        if (thread_.joinable())
            thread_.join();
        return data_;
    }
    bool failed() const { return failed_; }
    // The capture has ended (all frames read, or failed); samples() will not wait.
    bool done() const { return done_; }
    ~Capture()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run(const char* server, const char* source)
    {
        const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, 44100, channels_};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &sampleSpec));
        int err = 0;
        pa_simple* s = pa_simple_new(
            server, "test capture", PA_STREAM_RECORD, source, "capture", &sampleSpec, nullptr, &attr, &err);
        if (s == nullptr) {
            failed_ = true;
            done_ = true;
            return;
        }
        if (pa_simple_read(s, data_.data(), data_.size() * 2, &err) < 0)
            failed_ = true;
        pa_simple_free(s);
        done_ = true;
    }

    std::uint8_t channels_;
    std::vector<std::int16_t> data_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Silence, then a sine with a 10 ms fade in and out, then silence.
inline std::vector<std::int16_t> toneBurst(double hz, double amplitude, double leadSec, double toneSec, double tailSec)
{
    const double rate = 44100;
    const auto lead = static_cast<std::size_t>(leadSec * rate);
    const auto tone = static_cast<std::size_t>(toneSec * rate);
    const auto tail = static_cast<std::size_t>(tailSec * rate);
    const double fade = 0.010 * rate;
    std::vector<std::int16_t> out(lead + tone + tail, 0);
    for (std::size_t i = 0; i < tone; ++i) {
        const double t = static_cast<double>(i);
        const double gain = std::min({1.0, t / fade, static_cast<double>(tone - i) / fade});
        out[lead + i] =
            static_cast<std::int16_t>(amplitude * 32767 * gain * std::sin(2 * std::numbers::pi * hz * t / rate));
    }
    return out;
}

// Frequency (Hz) of the strongest bin of a Hann-windowed power-of-two FFT.
inline double peakFrequency(const std::vector<double>& x, double rate)
{
    std::size_t n = 1;
    while (n * 2 <= x.size())
        n *= 2;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
    for (std::size_t i = 1, j = 0; i < n; ++i) {  // bit reversal
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const auto w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::size_t best = 1;
    for (std::size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    return static_cast<double>(best) * rate / static_cast<double>(n);
}

using testsupport::onset;

// One channel of interleaved samples, scaled to -1..1.
inline std::vector<double> channel(const std::vector<std::int16_t>& inter, unsigned channels, unsigned which)
{
    std::vector<double> out;
    out.reserve(inter.size() / channels);
    for (std::size_t i = which; i < inter.size(); i += channels)
        out.push_back(inter[i] / 32768.0);
    return out;
}

}  // namespace platform::test
