#pragma once
// A bounded queue of chunks between two threads of a file run, so that
// reading, the effect and writing overlap while the effect's order stays one
// thread's. Either side may close it: the producer when it is done, the
// consumer when it gives up; pushes then fail and pops drain what is left.
// Plain C++, no Qt.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace filemode {

template <class T>
class ChunkQueue {
public:
    explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) { }
    ChunkQueue(const ChunkQueue&) = delete;
    ChunkQueue& operator=(const ChunkQueue&) = delete;

    // Waits while the queue is full; false once it is closed.
    bool push(T item)
    {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }

    // Waits while the queue is empty and open; nothing once closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [this] { return closed_ || !items_.empty(); });
        return takeFront();
    }

    // What is there without waiting; nothing when the queue is empty.
    std::optional<T> tryPop()
    {
        std::lock_guard lock(mutex_);
        return takeFront();
    }

    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

private:
    std::optional<T> takeFront()
    {
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        // A waiting producer is woken once half the room is free, so that it
        // fills several places per wake-up rather than one.
        if (items_.size() <= capacity_ / 2)
            notFull_.notify_one();
        return item;
    }

    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<T> items_;
    std::size_t capacity_;
    bool closed_ = false;
};

}  // namespace filemode
