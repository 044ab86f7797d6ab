#pragma once
// Progress of a file run on a terminal: one line on standard error, redrawn in
// place at most ten times a second, with the share done, the speed in times
// real time and the time left. Silent when its stream is not a terminal.
// Plain C++, no Qt; one thread.

#include <cstdio>
#include <functional>
#include <string>

namespace filemode {

class ProgressBar {
public:
    // Seconds on a steady clock; tests pass their own.
    using Clock = std::function<double()>;
    static double steadySeconds();

    // `soundSeconds`: length of the input in seconds of sound (0 when unknown).
    ProgressBar(std::FILE* out, bool enabled, double soundSeconds, Clock clock = steadySeconds);
    // Ends a line that is still open, so that a message after it starts on its own.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `doneSeconds` of sound have been handled.
    void update(double doneSeconds);
    // Draws the full bar and ends its line.
    void finish();

    // The line for the figures given, without the carriage return.
    static std::string line(double done, double total, double elapsed);

private:
    void draw(double done);
    void endLine();

    std::FILE* out_;
    bool enabled_;
    double total_;
    Clock clock_;
    double start_;
    double lastDraw_ = -1.0;
    double lastDone_ = 0.0;
    bool lineOpen_ = false;
};

}  // namespace filemode
