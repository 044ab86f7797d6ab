#pragma once
// Standard input (or a FIFO) for libsndfile, which reads a pipe as it comes
// but only in some formats: a thread copies the source into a pipe of its
// own that libsndfile opens, and keeps a copy of what went through until
// told it is not needed. Where libsndfile cannot open the pipe (FLAC, for
// one), the copy and the rest of the source make a file in memory that it
// reads instead. Plain C++, no Qt; the calls from one thread.

#include "filemode/PosixIo.h"

#include <atomic>
#include <thread>
#include <vector>

namespace filemode {

class InputPump {
public:
    // Starts copying `source`, which stays the caller's, after `head`, the
    // bytes already taken from it. 0 from startError() when it runs.
    explicit InputPump(int source, std::vector<char> head = {});
    // Stops the copying; the pipe's reading end must be closed by then
    // (libsndfile closes it with its file).
    ~InputPump();
    InputPump(const InputPump&) = delete;
    InputPump& operator=(const InputPump&) = delete;

    int startError() const { return startError_; }
    // The pipe's reading end, for libsndfile to take.
    int readEnd() const { return readEnd_.get(); }
    // libsndfile has taken the reading end.
    void handOver() { readEnd_.release(); }
    // libsndfile reads the pipe: the copy may go.
    void keepNoLonger() { keeping_ = false; }
    // Ends the copying and puts all that the source gives, from its start,
    // into `file` (a file in memory). 0, or the error number.
    int takeAll(UniqueFd& file);
    // The error number of a failed read of the source, 0 when none; final
    // once the pipe has ended.
    int sourceError() const { return sourceError_.load(); }

    // Reads the first `want` bytes of `source` into `head` (fewer at its
    // end). 0, or the error number.
    static int readHead(int source, std::vector<char>& head, std::size_t want);

private:
    void run();
    void stop();

    int source_;
    int startError_ = 0;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    UniqueFd wake_[2];
    std::atomic<bool> keeping_{true};
    std::atomic<int> sourceError_{0};
    std::vector<char> kept_;  // the copying thread's until it has ended
    std::thread thread_;
};

}  // namespace filemode
