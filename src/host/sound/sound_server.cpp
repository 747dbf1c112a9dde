#include "host/sound/sound_server.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#ifdef KORVE_PULSE_SIMPLE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

namespace korve::host {

namespace {

// What may wait in the queue (a server that takes sound slower than it comes): 5 seconds.
constexpr std::size_t queueLimit = soundSampleRate * 5;
constexpr std::uint64_t leadIn = soundSampleRate * 40 / 1000;
constexpr auto closeLimit = std::chrono::seconds(3);

#ifdef KORVE_PULSE_SIMPLE
using Stream = pa_simple*;

std::uint32_t bytesOf(std::uint32_t milliseconds) { return soundSampleRate * 2 * milliseconds / 1000; }

// A short buffer, and playing from the first few milliseconds on, so that a sound is heard
// when the program makes it and not seconds later.
Stream openStream(std::string& error) {
    const pa_sample_spec spec{PA_SAMPLE_S16NE, soundSampleRate, 1};
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = bytesOf(100);
    buffer.prebuf = bytesOf(5);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    int code = 0;
    Stream stream = pa_simple_new(nullptr, "KORVE", PA_STREAM_PLAYBACK, nullptr, "speaker", &spec, nullptr, &buffer, &code);
    if (!stream) error = std::string("no sound server answered (") + pa_strerror(code) + ")";
    return stream;
}

bool writeStream(Stream stream, const std::vector<std::int16_t>& samples, std::string& error) {
    int code = 0;
    if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), &code) >= 0) return true;
    error = pa_strerror(code);
    return false;
}

void drainStream(Stream stream) {
    int code = 0;
    pa_simple_drain(stream, &code);
}

void closeStream(Stream stream) { pa_simple_free(stream); }
#else
using Stream = void*;

Stream openStream(std::string& error) {
    error = "this KORVE was built without libpulse-simple, the sound server's library";
    return nullptr;
}
bool writeStream(Stream, const std::vector<std::int16_t>&, std::string&) { return false; }
void drainStream(Stream) {}
void closeStream(Stream) {}
#endif

// The library's threads and ours must not take the signals that the terminal frontend reads
// from its own descriptor: they are started with every signal blocked.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_{};
};

}  // namespace

// What the writer thread and the program share; the thread holds it too, so that a writer
// left waiting on a server at the exit touches nothing that is gone.
struct SoundServer::Shared {
    Stream stream = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::vector<std::int16_t>> queue;
    std::size_t queued = 0;
    bool closing = false;
    bool finished = false;
    std::atomic<bool> failed{false};
    std::string failure;

    void queueSamples(std::vector<std::int16_t> samples) {
        if (failed.load() || samples.empty()) return;
        {
            std::lock_guard lock(mutex);
            if (queued + samples.size() > queueLimit) return;
            queued += samples.size();
            queue.push_back(std::move(samples));
        }
        wake.notify_one();
    }

    // Everything queued, in one piece; empty once closing with nothing left.
    std::vector<std::int16_t> nextBatch() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return closing || !queue.empty(); });
        std::vector<std::int16_t> batch;
        batch.reserve(queued);
        for (const auto& samples : queue) batch.insert(batch.end(), samples.begin(), samples.end());
        queue.clear();
        queued = 0;
        return batch;
    }

    void play() {
        for (std::vector<std::int16_t> batch; !(batch = nextBatch()).empty();) {
            std::string error;
            if (!writeStream(stream, batch, error)) {
                std::lock_guard lock(mutex);
                failure = error.empty() ? "the connection was lost" : error;
                failed.store(true);
                queue.clear();
                queued = 0;
                break;
            }
        }
        if (!failed.load()) drainStream(stream);
        closeStream(stream);
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
};

SoundServer::SoundServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    writer_ = std::thread([shared = shared_] { shared->play(); });
}

std::variant<std::unique_ptr<SoundServer>, std::string> SoundServer::connect() {
    const SignalsBlocked blocked;
    std::string error;
    auto shared = std::make_shared<Shared>();
    shared->stream = openStream(error);
    if (!shared->stream) return error;
    return std::unique_ptr<SoundServer>(new SoundServer(std::move(shared)));
}

SoundServer::~SoundServer() { close(); }

void SoundServer::sound(std::span<const std::int16_t> samples) {
    shared_->queueSamples({samples.begin(), samples.end()});
}

void SoundServer::silence(std::uint64_t samples) {
    shared_->queueSamples(std::vector<std::int16_t>(static_cast<std::size_t>(std::min(samples, leadIn)), 0));
}

bool SoundServer::failed() const { return shared_->failed.load(); }

std::string SoundServer::failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failure;
}

void SoundServer::close() {
    if (!writer_.joinable()) return;
    std::unique_lock lock(shared_->mutex);
    shared_->closing = true;
    shared_->wake.notify_all();
    const bool finished = shared_->done.wait_for(lock, closeLimit, [&] { return shared_->finished; });
    lock.unlock();
    if (finished)
        writer_.join();
    else
        writer_.detach();
}

}  // namespace korve::host
