#pragma once
// A program's output offered to the rest of the desktop as a microphone: a
// null sink that the program plays into and a source remapped from that sink's
// monitor (browsers and chat programs hide monitor sources). Optionally a
// loopback from the monitor to the default output, so that the user hears
// what the others hear. All three are modules of the sound server, loaded
// through libpulse; PulseAudio and PipeWire's PulseAudio server both take them.
//
// Every device and stream of the set carries the owner property with the
// program's name, and the connection that holds the set carries it too, so a
// later start tells a set left by a crashed run (nobody holds it) from one in
// use by a running program. Each VirtualMic also marks the modules it loads
// with an instance property of its own. Other clients may make devices with
// the same names and property, and a server may give a module's number to
// another module after an outside unload, even to one that another copy of
// the program loaded with the same arguments, so:
//  - a leftover set is taken over only when nobody holds it and each of its
//    modules has exactly the arguments this program writes (the source's
//    master included) with any instance mark or none; such a set that is not
//    whole is removed and made anew, so there is never a second set;
//  - any other device or module with the program's names, or a loopback with
//    its owner property, is left alone, and open() fails saying which;
//  - a module is unloaded only when open() loaded or took it over, and only
//    while the module at that number still has exactly the arguments it had
//    then, instance mark included;
//  - a set is held by a running copy of the program only as checkHolder()
//    tells; a client that merely carries the property (PULSE_PROP) holds
//    nothing.
//
// Plain C++, no Qt. Not thread-safe: one instance per program, all calls from
// one thread; each call waits for the server (at most a few seconds when the
// server hangs). libpulse runs its own thread for the connection.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace pulse {
class ServerConnection;
}

// Property naming the owning program on the devices, the loopback's streams
// and the holding connection.
inline constexpr const char* kVirtualMicOwnerProperty = "virtual-mic.owner";
// Property beside it in the modules' arguments that tells the VirtualMic that
// loaded them from another copy of the program: "<process id>.<random>".
inline constexpr const char* kVirtualMicInstanceProperty = "virtual-mic.instance";

struct VirtualMicNames {
    std::string owner;        // the program, as in the owner property ("tweetle")
    std::string sinkName;     // the null sink the program plays into ("tweetle_voice")
    std::string sourceName;   // the microphone other programs choose ("tweetle_mic")
    std::string description;  // the microphone's name in device lists ("Tweetle Microphone")

    // The names for a program: `owner` in lower case, `title` as shown.
    static VirtualMicNames forProgram(std::string_view owner, std::string_view title);
    // Description of the null sink, which other programs list as an output:
    // a user who picks it there would send a call's sound into the microphone.
    std::string sinkDescription() const { return description + " Feed (not a speaker, do not choose)"; }
};

// What a server holds of one program's set; read without changing anything.
struct VirtualMicState {
    bool reachable = false;
    int sinks = 0;      // devices named sinkName with the owner property
    int sources = 0;    // devices named sourceName with the owner property
    int loopbacks = 0;  // hear-myself loopbacks loaded as this program loads them
    // Modules loaded exactly as this program loads them: loopbacks, then
    // sources, then sinks (the order they can be unloaded in).
    std::vector<std::uint32_t> modules;
    bool foreignName = false;  // a device or module with the names, not as this program makes it
    int holders = 0;           // clients that hold the set: running copies of the program
    int claimants = 0;         // other clients with the owner property
};

// Whether a client of the sound server that carries the owner property of
// program `owner` is a running copy of that program, from what libpulse
// reports of the client's process. The property alone proves nothing (any
// client can set it with PULSE_PROP), so:
//  - on this machine (the client's machine id is this machine's, or either
//    is unknown) the process `processId` must be alive and run an executable
//    file named `owner` or named as this process's own executable;
//  - on another machine, whose processes cannot be looked at, the process's
//    binary name as the client reports it (`processBinary`) must be one of
//    those two names;
//  - a local process that cannot be looked at (no id, gone from /proc, or
//    another user's) may be a copy: it is counted as one, since taking over a
//    set that a running copy uses would end that copy's microphone.
enum class HolderCheck { kRunningCopy, kCannotTell, kNotACopy };
HolderCheck checkHolder(
    std::string_view owner, std::string_view processId, std::string_view processBinary, std::string_view machineId);

class VirtualMic {
public:
    // `server`: empty for libpulse's default (PULSE_SERVER, the user's server).
    explicit VirtualMic(VirtualMicNames names, std::string server = {});
    // Unloads the set (close()). Each object is an instance of its own.
    ~VirtualMic();
    VirtualMic(const VirtualMic&) = delete;
    VirtualMic& operator=(const VirtualMic&) = delete;

    // Makes the sink and the source, or takes over a whole set left by a run
    // that did not end cleanly. Also loads the loopback when hear-myself is
    // on. False with lastError() when the server is out of reach, a running
    // copy of the program holds the set, a device or module that this
    // program did not make has one of the names, or the server refused a
    // module; nothing is left loaded then.
    bool open();
    // Unloads what open() loaded or took over and lets go; the sink's
    // streams end with it. A module whose number now holds anything else is
    // left loaded, and the log says so. Does nothing when not open.
    void close();
    bool isOpen() const;
    // After the server went away the set went with it: forgets it, unloading
    // nothing (a new server may have given its numbers to others), and makes
    // it anew, the loopback too when hear-myself is on. Does nothing while
    // the set's connection is alive, or when the set was not open (or was
    // closed) before. A failed renewal is tried again by the next call.
    // True when the set is there afterwards.
    bool renew();

    // Hear the set's sound on the default output as well. Applied at once
    // while open (false with lastError() when refused; the setting is then
    // off), otherwise at the next open().
    bool setHearMyself(bool on);
    bool hearMyself() const { return hearMyself_; }

    const VirtualMicNames& names() const { return names_; }
    // The reason for the last failure, the server's where it gave one. Each
    // failure is also logged (platform/log/Log.h, category ve.virtualmic).
    const std::string& lastError() const { return lastError_; }

    // The module arguments this instance loads the set with (checked by the
    // tests).
    std::string sinkArguments() const;
    std::string sourceArguments() const;
    std::string loopbackArguments() const;

    static VirtualMicState inspect(const std::string& server, const VirtualMicNames& names);

private:
    friend struct VirtualMicTestAccess;  // tests: the remembered module numbers

    bool takeOrMakeSet(pulse::ServerConnection& c);
    bool loadLoopback(pulse::ServerConnection& c);
    void unloadLoopback(pulse::ServerConnection& c);
    // Unloads module `index` only while it is `name` with exactly
    // `argument`; otherwise leaves it and logs why.
    void unloadOwn(pulse::ServerConnection& c, std::uint32_t index, const char* name, const std::string& argument);
    // Logs `why` and keeps it as lastError(); false.
    bool refuse(std::string why);

    VirtualMicNames names_;
    std::string server_;
    std::string instance_;                                 // the instance mark
    std::unique_ptr<pulse::ServerConnection> connection_;  // while open
    std::uint32_t sinkModule_ = 0;
    std::uint32_t sourceModule_ = 0;
    // Their arguments when loaded or taken over (with that instance's mark).
    std::string sinkArgument_;
    std::string sourceArgument_;
    std::uint32_t loopbackModule_ = 0;
    bool haveLoopback_ = false;
    bool hearMyself_ = false;
    bool renewing_ = false;  // the set went with its server and is not back yet
    std::string lastError_;
};

// The command-line options of the virtual microphone.
struct VirtualMicOptions {
    bool virtualMic = false;  // --virtual-mic: play into the program's microphone
    bool hearMyself = false;  // --hear-myself: and hear it on the default output
};

// Takes the options above out of argv (argv[0] is the program), keeping the
// other arguments in their order, and lowers argc to match.
VirtualMicOptions takeVirtualMicOptions(int& argc, char** argv);

}  // namespace platform
