#pragma once
// The threads of both programs' file runs: one reads the input in chunks,
// the calling thread runs the program's effect over them in order, one
// writes what the effect hands on. Chunks go round between the threads, so
// a run allocates them once. Plain C++, no Qt.
//
// An effect is a class of the program's own with
//   void feed(const Sample* frames, std::size_t count, std::vector<std::int16_t>& out);
//   void finish(std::vector<std::int16_t>& out);
// feed takes `count` more input frames (interleaved, the input's channels)
// and appends interleaved output frames (the writer's channels) to `out`;
// finish appends the rest once the input is over. Both run on the calling
// thread only.

#include "filemode/ChunkQueue.h"
#include "filemode/ProgressBar.h"
#include "filemode/SoundReader.h"
#include "filemode/SoundWriter.h"
#include "filemode/TempFile.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace filemode {

// Reads all of `reader` through `effect` into `writer` and commits it; the
// progress goes to `bar`. Input chunks hold `chunkFrames` frames. A failure
// of reading or writing is rethrown here once both threads have ended (a
// read failure first); nothing more is written after either. An input that
// ended before its header said is written as far as it goes, and `program`
// says so on `err`.
template <class Sample, class Effect>
void runPipeline(SoundReader& reader, Effect& effect, SoundWriter& writer, ProgressBar& bar, std::size_t chunkFrames,
    const char* program, std::FILE* err)
{
    constexpr std::size_t kQueued = 4;
    // Every chunk is in a queue or in one thread's hands: the pools never fill.
    constexpr std::size_t kPool = kQueued + 3;
    struct InChunk {
        std::vector<Sample> samples;
        std::size_t frames = 0;
    };
    using OutChunk = std::vector<std::int16_t>;

    const std::size_t inChannels = static_cast<std::size_t>(reader.format().channels);
    const std::size_t outChannels = static_cast<std::size_t>(writer.channels());
    const double rate = reader.format().rate;
    ChunkQueue<InChunk> filled(kQueued);
    ChunkQueue<InChunk> emptied(kPool);
    ChunkQueue<OutChunk> toWrite(kQueued);
    ChunkQueue<OutChunk> written(kPool);
    std::exception_ptr readError;
    std::exception_ptr writeError;
    std::atomic<bool> writeFailed{false};

    std::thread readerThread([&] {
        keepCleanupSignalsOffThisThread();
        try {
            for (;;) {
                std::optional<InChunk> chunk = emptied.tryPop();
                if (!chunk)
                    chunk.emplace(InChunk{std::vector<Sample>(chunkFrames * inChannels), 0});
                chunk->frames = reader.read(chunk->samples.data(), chunkFrames);
                if (chunk->frames == 0)
                    break;
                if (!filled.push(std::move(*chunk)))
                    break;
            }
        } catch (...) {
            readError = std::current_exception();
        }
        filled.close();
    });
    std::thread writerThread([&] {
        keepCleanupSignalsOffThisThread();
        try {
            while (std::optional<OutChunk> chunk = toWrite.pop()) {
                writer.write16(chunk->data(), chunk->size() / outChannels);
                chunk->clear();
                written.push(std::move(*chunk));
            }
        } catch (...) {
            writeError = std::current_exception();
            writeFailed = true;
            toWrite.close();
            filled.close();
        }
    });
    // Both threads end before anything they use goes, on every way out.
    struct Joiner {
        ChunkQueue<InChunk>& in;
        ChunkQueue<OutChunk>& out;
        std::thread& reading;
        std::thread& writing;
        void joinReader()
        {
            in.close();
            if (reading.joinable())
                reading.join();
        }
        void join()
        {
            out.close();
            if (writing.joinable())
                writing.join();
            joinReader();
        }
        ~Joiner() { join(); }
    } joiner{filled, toWrite, readerThread, writerThread};

    const auto handOn = [&](OutChunk& out) {
        if (!out.empty())
            toWrite.push(std::move(out));
    };
    std::uint64_t read = 0;
    while (std::optional<InChunk> chunk = filled.pop()) {
        read += chunk->frames;
        std::optional<OutChunk> out = written.tryPop();
        if (!out)
            out.emplace();
        effect.feed(chunk->samples.data(), chunk->frames, *out);
        emptied.push(std::move(*chunk));
        handOn(*out);
        bar.update(static_cast<double>(read) / rate);
    }
    if (!writeFailed) {
        // Read to the end, unless reading failed: then nothing more is written.
        joiner.joinReader();
        if (!readError) {
            OutChunk out;
            effect.finish(out);
            handOn(out);
        }
    }
    joiner.join();
    if (readError)
        std::rethrow_exception(readError);
    if (writeError)
        std::rethrow_exception(writeError);
    writer.commit();
    bar.finish();
    if (const std::optional<SoundReader::Shortfall> cut = reader.shortfall())
        std::fprintf(err, "%s: %s is cut short (%lld of %lld frames); the output ends with it\n", program,
            reader.name().c_str(), static_cast<long long>(cut->read), static_cast<long long>(cut->promised));
}

}  // namespace filemode
