/*
 * Simulated devices live in devices_, and a handle is simply the address of one of these objects.
 * Most interface calls first pass injected(), which counts them and may refuse them, then resolve
 * the handle with find() and change that device's state. The test-side methods move bytes into or
 * out of the header at the front of the queue. Every returned buffer ends in complete(), which
 * marks it, logs it and posts the event. Queues hold bare pointers, so a header and its data must
 * stay alive until returned.
 */
#include "platform/audio/FakeWaveAudio.h"

#include "platform/audio/WaveHeaderRules.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

FakeWaveAudio::FakeWaveAudio()
    : inDevices_{DeviceCaps{"Fake Microphone", kAllStandardFormats}}, outDevices_{DeviceCaps{
                                                                          "Fake Speaker", kAllStandardFormats}}
{ }

FakeWaveAudio::~FakeWaveAudio() = default;

// Affects later counts, caps, queries and opens only; devices already open keep their state, and
// the watcher hears nothing until announceDevices() is called.
void FakeWaveAudio::setInDevices(std::vector<DeviceCaps> devices)
{
    inDevices_ = std::move(devices);
}
void FakeWaveAudio::setOutDevices(std::vector<DeviceCaps> devices)
{
    outDevices_ = std::move(devices);
}

void FakeWaveAudio::failCall(Call call, MmResult result, unsigned skip, unsigned count)
{
    rules_[static_cast<std::size_t>(call)] = Rule{skip, count, result};
}

// The call counters are left alone, so callCount() keeps running across this.
void FakeWaveAudio::clearFailures()
{
    rules_.fill(Rule{});
}

unsigned FakeWaveAudio::callCount(Call call) const
{
    return calls_[static_cast<std::size_t>(call)];
}

MmResult FakeWaveAudio::injected(Call call)
{
    const auto i = static_cast<std::size_t>(call);
    ++calls_[i];
    Rule& rule = rules_[i];
    // A default Rule has count 0, so calls with no rule, or with a used-up one, leave here.
    if (rule.count == 0)
        return kNoError;
    // With skip 2 and count 1, the first two calls pass and bring skip to 0, the third returns the
    // result and brings count to 0, and the fourth passes at the test above.
    if (rule.skip > 0) {
        --rule.skip;
        return kNoError;
    }
    if (rule.count != kForever)
        --rule.count;
    return rule.result;
}

// Compares addresses without dereferencing the handle, so a stale or foreign one is harmless and
// gives null. Closed devices stay in devices_ but no longer match. Lost ones still match, which is
// why reset, unprepare and close keep working on them.
FakeWaveAudio::Device* FakeWaveAudio::find(const void* handle, bool input) const
{
    for (const auto& d : devices_)
        if (d.get() == handle && d->input == input && d->open)
            return d.get();
    return nullptr;
}

FakeWaveAudio::Device* FakeWaveAudio::lastOpened(bool input) const
{
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
        if ((*it)->input == input)
            return it->get();
    return nullptr;
}

// Unlike find(), this ignores the open flag, so a test can still inspect a device after closing
// it.
const FakeWaveAudio::Device* FakeWaveAudio::in(HWaveIn device) const
{
    if (device == nullptr)
        return lastOpened(true);
    for (const auto& d : devices_)
        if (d.get() == reinterpret_cast<const void*>(device) && d->input)
            return d.get();
    return nullptr;
}

const FakeWaveAudio::Device* FakeWaveAudio::out(HWaveOut device) const
{
    if (device == nullptr)
        return lastOpened(false);
    for (const auto& d : devices_)
        if (d.get() == reinterpret_cast<const void*>(device) && !d->input)
            return d.get();
    return nullptr;
}

// The caller takes the header off the queue first; this only reports it.
void FakeWaveAudio::complete(Device& d, WaveHeader* header)
{
    detail::markDone(*header);
    const unsigned message = d.input ? MM_WIM_DATA : MM_WOM_DONE;
    // The length is copied because queueBuffer() sets it back to 0 when a record header is queued
    // again.
    completions_.push_back(Completion{message, &d, header, header->bytesRecorded});
    // The event queue takes ownership of the event and delivers it later, so the target's handler
    // never runs inside this call.
    if (d.target != nullptr)
        QCoreApplication::postEvent(d.target, new WaveEvent(message, &d, header));
}

// Leaves the running flag to the caller: inReset() and loseDevice() clear it, outReset() keeps it.
void FakeWaveAudio::returnAll(Device& d)
{
    while (!d.queue.empty()) {
        WaveHeader* h = d.queue.front();
        d.queue.pop_front();
        complete(d, h);
    }
}

std::size_t FakeWaveAudio::record(const void* data, std::size_t bytes, HWaveIn device)
{
    Device* d = const_cast<Device*>(in(device));
    if (d == nullptr || !d->open || !d->running || d->lost)
        return 0;
    const char* src = static_cast<const char*>(data);
    std::size_t taken = 0;
    while (taken < bytes && !d->queue.empty()) {
        WaveHeader* h = d->queue.front();
        // bytesRecorded doubles as the write position. With two empty 100-byte buffers and 150
        // bytes, the first pass copies 100 and returns the first buffer; the second copies 50 and
        // leaves its buffer at the front, where the next call continues at offset 50.
        const std::size_t n = std::min<std::size_t>(bytes - taken, h->bufferLength - h->bytesRecorded);
        std::memcpy(h->data + h->bytesRecorded, src + taken, n);
        h->bytesRecorded += static_cast<std::uint32_t>(n);
        taken += n;
        if (h->bytesRecorded == h->bufferLength) {
            d->queue.pop_front();
            complete(*d, h);
        }
    }
    return taken;
}

bool FakeWaveAudio::completeRecord(const void* data, std::uint32_t bytes, HWaveIn device)
{
    Device* d = const_cast<Device*>(in(device));
    if (d == nullptr || !d->open || d->queue.empty())
        return false;
    WaveHeader* h = d->queue.front();
    if (bytes > h->bufferLength)
        return false;
    // Writes from the start of the buffer, replacing what record() may have put there. With 0
    // bytes the copy is skipped, so data may then be null.
    if (bytes > 0)
        std::memcpy(h->data, data, bytes);
    h->bytesRecorded = bytes;
    d->queue.pop_front();
    complete(*d, h);
    return true;
}

bool FakeWaveAudio::completePlay(HWaveOut device)
{
    Device* d = const_cast<Device*>(out(device));
    if (d == nullptr || !d->open || !d->running || d->queue.empty())
        return false;
    WaveHeader* h = d->queue.front();
    d->queue.pop_front();
    // The full buffer length counts as played. The bytes are copied before the header is handed
    // back, since its owner may then refill it.
    d->played.insert(d->played.end(), h->data, h->data + h->bufferLength);
    complete(*d, h);
    return true;
}

unsigned FakeWaveAudio::completeAllPlay(HWaveOut device)
{
    unsigned n = 0;
    while (completePlay(device))
        ++n;
    return n;
}

void FakeWaveAudio::loseDevices()
{
    serverGone_ = true;
    // Closed devices are in this list too; loseDevice() skips them.
    for (auto& d : devices_)
        loseDevice(d.get());
}

void FakeWaveAudio::restoreServer()
{
    serverGone_ = false;
}

void FakeWaveAudio::loseDevice(const void* handle)
{
    for (auto& d : devices_) {
        if (d.get() != handle || !d->open)
            continue;
        // The device stays open in this state until its owner closes it. Losing it a second time
        // returns nothing, because queueBuffer() has refused buffers since the first.
        d->lost = true;
        d->running = false;
        returnAll(*d);
    }
}

void FakeWaveAudio::watchDevices(std::function<void()> changed)
{
    devicesChanged_ = std::move(changed);
}

void FakeWaveAudio::announceDevices()
{
    if (devicesChanged_)
        devicesChanged_();
}

bool FakeWaveAudio::serverAnswers()
{
    ++serverAsks_;
    return !serverGone_;
}

unsigned FakeWaveAudio::inDeviceCount()
{
    return serverGone_ ? 0 : static_cast<unsigned>(inDevices_.size());
}
unsigned FakeWaveAudio::outDeviceCount()
{
    return serverGone_ ? 0 : static_cast<unsigned>(outDevices_.size());
}

MmResult FakeWaveAudio::inDeviceCaps(unsigned id, DeviceCaps& caps)
{
    // A missing server gives kBadDeviceId here, in line with the device count of 0; caps is left
    // untouched on failure.
    if (serverGone_ || id >= inDevices_.size())
        return kBadDeviceId;
    caps = inDevices_[id];
    return kNoError;
}

MmResult FakeWaveAudio::outDeviceCaps(unsigned id, DeviceCaps& caps)
{
    if (serverGone_ || id >= outDevices_.size())
        return kBadDeviceId;
    caps = outDevices_[id];
    return kNoError;
}

// The server is checked before the index and the index before the format, so the first failing
// check decides the code.
MmResult FakeWaveAudio::query(const std::vector<DeviceCaps>& list, unsigned id, const WaveFormat& format) const
{
    if (serverGone_)
        return kNoDriver;
    if (id >= list.size())
        return kBadDeviceId;
    return isSupportedPcm(format) ? kNoError : kBadFormat;
}

MmResult FakeWaveAudio::inQuery(unsigned id, const WaveFormat& format)
{
    // This pattern, repeated in the calls below, relies on kNoError converting to false: a call
    // that is not refused falls through to its own checks.
    if (const MmResult r = injected(Call::InQuery))
        return r;
    return query(inDevices_, id, format);
}

MmResult FakeWaveAudio::outQuery(unsigned id, const WaveFormat& format)
{
    if (const MmResult r = injected(Call::OutQuery))
        return r;
    return query(outDevices_, id, format);
}

MmResult FakeWaveAudio::open(void*& handle, bool input, unsigned id, const WaveFormat& format, QObject* target)
{
    // Calls query() directly, so an open neither counts as a query call nor triggers a failure set
    // for one.
    if (const MmResult r = query(input ? inDevices_ : outDevices_, id, format))
        return r;
    // Input and output with the same index do not block each other. A lost device still blocks its
    // index until it is closed.
    for (const auto& d : devices_)
        if (d->open && d->input == input && d->id == id)
            return kAllocated;
    auto d = std::make_unique<Device>();
    d->input = input;
    d->id = id;
    d->format = format;
    d->target = target;
    d->running = !input;  // output plays as soon as it has data; input waits for start
    d->lowDelayBlock = lowDelayBlock_;
    // The address stays valid when devices_ grows, because the vector moves only the owning
    // pointers.
    handle = d.get();
    devices_.push_back(std::move(d));
    return kNoError;
}

MmResult FakeWaveAudio::inOpen(HWaveIn& device, unsigned id, const WaveFormat& format, QObject* target)
{
    if (const MmResult r = injected(Call::InOpen))
        return r;
    // A local handle keeps the caller's device unchanged when the open fails.
    void* handle = nullptr;
    const MmResult r = open(handle, true, id, format, target);
    if (r == kNoError)
        device = static_cast<HWaveIn>(handle);
    return r;
}

MmResult FakeWaveAudio::outOpen(HWaveOut& device, unsigned id, const WaveFormat& format, QObject* target)
{
    if (const MmResult r = injected(Call::OutOpen))
        return r;
    void* handle = nullptr;
    const MmResult r = open(handle, false, id, format, target);
    if (r == kNoError)
        device = static_cast<HWaveOut>(handle);
    return r;
}

MmResult FakeWaveAudio::inPrepare(HWaveIn device, WaveHeader& header)
{
    if (const MmResult r = injected(Call::InPrepare))
        return r;
    Device* d = find(device, true);
    // The device pointer ties the header to this device; queueBuffer() passes the same pointer to
    // its check.
    return d ? detail::prepareHeader(d, header) : kInvalidHandle;
}

MmResult FakeWaveAudio::outPrepare(HWaveOut device, WaveHeader& header)
{
    if (const MmResult r = injected(Call::OutPrepare))
        return r;
    Device* d = find(device, false);
    return d ? detail::prepareHeader(d, header) : kInvalidHandle;
}

MmResult FakeWaveAudio::inUnprepare(HWaveIn device, WaveHeader& header)
{
    if (const MmResult r = injected(Call::InUnprepare))
        return r;
    Device* d = find(device, true);
    return d ? detail::unprepareHeader(d, header) : kInvalidHandle;
}

MmResult FakeWaveAudio::outUnprepare(HWaveOut device, WaveHeader& header)
{
    if (const MmResult r = injected(Call::OutUnprepare))
        return r;
    Device* d = find(device, false);
    return d ? detail::unprepareHeader(d, header) : kInvalidHandle;
}

MmResult FakeWaveAudio::queueBuffer(Device* d, WaveHeader& header)
{
    if (d == nullptr)
        return kInvalidHandle;
    // Header errors take precedence over kNoDriver, even on a lost device.
    if (const MmResult r = detail::checkQueueable(d, header, d->format.blockAlign))
        return r;
    if (d->lost)
        return kNoDriver;
    // record() appends at this position, so a reused buffer must start again at 0.
    if (d->input)
        header.bytesRecorded = 0;
    detail::markQueued(header);
    d->queue.push_back(&header);
    return kNoError;
}

MmResult FakeWaveAudio::inAddBuffer(HWaveIn device, WaveHeader& header)
{
    if (const MmResult r = injected(Call::InAddBuffer))
        return r;
    return queueBuffer(find(device, true), header);
}

MmResult FakeWaveAudio::outWrite(HWaveOut device, WaveHeader& header)
{
    if (const MmResult r = injected(Call::OutWrite))
        return r;
    return queueBuffer(find(device, false), header);
}

MmResult FakeWaveAudio::run(Device* d)
{
    if (d == nullptr)
        return kInvalidHandle;
    if (d->lost)
        return kNoDriver;
    d->running = true;
    return kNoError;
}

MmResult FakeWaveAudio::inStart(HWaveIn device)
{
    if (const MmResult r = injected(Call::InStart))
        return r;
    return run(find(device, true));
}

MmResult FakeWaveAudio::inStop(HWaveIn device)
{
    if (const MmResult r = injected(Call::InStop))
        return r;
    Device* d = find(device, true);
    if (d == nullptr)
        return kInvalidHandle;
    // A 100-byte buffer holding 40 bytes goes back with length 40, while the empty ones behind it
    // stay queued for the next start.
    if (d->running && !d->queue.empty() && d->queue.front()->bytesRecorded > 0) {
        WaveHeader* h = d->queue.front();
        d->queue.pop_front();
        complete(*d, h);
    }
    d->running = false;
    return kNoError;
}

MmResult FakeWaveAudio::inReset(HWaveIn device)
{
    if (const MmResult r = injected(Call::InReset))
        return r;
    Device* d = find(device, true);
    if (d == nullptr)
        return kInvalidHandle;
    d->running = false;
    returnAll(*d);
    return kNoError;
}

MmResult FakeWaveAudio::outPause(HWaveOut device)
{
    if (const MmResult r = injected(Call::OutPause))
        return r;
    Device* d = find(device, false);
    if (d == nullptr)
        return kInvalidHandle;
    d->running = false;
    return kNoError;
}

MmResult FakeWaveAudio::outRestart(HWaveOut device)
{
    if (const MmResult r = injected(Call::OutRestart))
        return r;
    return run(find(device, false));
}

MmResult FakeWaveAudio::outReset(HWaveOut device)
{
    if (const MmResult r = injected(Call::OutReset))
        return r;
    Device* d = find(device, false);
    if (d == nullptr)
        return kInvalidHandle;
    // These buffers bypass completePlay(), so their bytes are not added to played.
    returnAll(*d);
    return kNoError;
}

MmResult FakeWaveAudio::close(Device* d)
{
    if (d == nullptr)
        return kInvalidHandle;
    // A refused close leaves the device open; the caller can reset it to empty the queue and then
    // close again.
    if (!d->queue.empty())
        return kStillPlaying;
    d->open = false;
    d->running = false;
    return kNoError;
}

MmResult FakeWaveAudio::inClose(HWaveIn device)
{
    if (const MmResult r = injected(Call::InClose))
        return r;
    return close(find(device, true));
}

MmResult FakeWaveAudio::outClose(HWaveOut device)
{
    if (const MmResult r = injected(Call::OutClose))
        return r;
    return close(find(device, false));
}

std::uint32_t FakeWaveAudio::outWaitingBytes(HWaveOut device)
{
    const Device* d = find(device, false);
    if (d == nullptr)
        return 0;
    std::uint32_t bytes = 0;
    // Buffers count whole: two of 400 bytes give 800, then 400 after one completePlay(). An
    // invalid handle also reads as 0, since there is no error code to return.
    for (const WaveHeader* h : d->queue)
        bytes += h->bufferLength;
    return bytes;
}

}  // namespace platform
