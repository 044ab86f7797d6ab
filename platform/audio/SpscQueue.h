#pragma once
// Fixed-capacity lock-free queue for one producer thread and one consumer
// thread. Push and pop never allocate, lock or wait, so an audio thread may
// use either end. The storage is allocated once, at construction.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace platform {

template <typename T>
class SpscQueue {
public:
    // Holds up to `capacity` elements.
    explicit SpscQueue(std::size_t capacity) : size_(capacity + 1), slots_(std::make_unique<T[]>(capacity + 1)) { }

    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer only. False when full.
    bool push(const T& value)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = tail + 1 == size_ ? 0 : tail + 1;
        if (next == head_.load(std::memory_order_acquire))
            return false;
        slots_[tail] = value;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer only. Empty when nothing is queued.
    std::optional<T> pop()
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return std::nullopt;
        T value = slots_[head];
        head_.store(head + 1 == size_ ? 0 : head + 1, std::memory_order_release);
        return value;
    }

    // Consumer only: whether a pop would give nothing.
    bool empty() const { return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire); }

    std::size_t capacity() const { return size_ - 1; }

private:
    const std::size_t size_;
    std::unique_ptr<T[]> slots_;
    // Apart, so that the two threads do not share a cache line.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace platform
