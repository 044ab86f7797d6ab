#pragma once
// Causes of failures, on standard error. The stand-ins turn failures into
// result codes and the programs into message boxes with fixed texts; this
// keeps the reason beside them (the sound server's error text, errno's), so
// that a user or a bug report can say why. Plain C++, so that the libraries
// without Qt use it too. Call from the window's thread (or any thread that
// may block briefly), never from the audio thread.

#include <string>
#include <string_view>

namespace platform::log {

// Categories, one per stand-in.
inline constexpr std::string_view kAudio = "ve.audio";
inline constexpr std::string_view kMixer = "ve.mixer";
inline constexpr std::string_view kSettings = "ve.settings";
inline constexpr std::string_view kFile = "ve.file";
inline constexpr std::string_view kShell = "ve.shell";
inline constexpr std::string_view kVirtualMic = "ve.virtualmic";
inline constexpr std::string_view kRemote = "ve.remote";

// "<category>: <what>: <cause>" and a newline; without ": <cause>" when the
// cause is empty. Line breaks inside `what` or `cause` become spaces, so that
// one failure is always one line.
std::string line(std::string_view category, std::string_view what, std::string_view cause);

// Writes line() to standard error in a single write, so that lines of two
// threads never mix.
void failure(std::string_view category, std::string_view what, std::string_view cause);

// strerror's text for an errno value.
std::string errnoText(int error);

}  // namespace platform::log
