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

namespace korve::host {

namespace {

// What may wait in the queue (a server that takes sound slower than it comes): 5 seconds.
constexpr std::size_t queueLimit = soundSampleRate * 5;
constexpr std::uint64_t leadIn = soundSampleRate * 40 / 1000;
constexpr auto closeLimit = std::chrono::seconds(3);

std::uint32_t bytesOf(std::uint32_t milliseconds) { return soundSampleRate * 2 * milliseconds / 1000; }

// A short buffer, and playing from the first few milliseconds on, so that a sound is heard
// when the program makes it and not seconds later.
pulse::Stream* openStream(const pulse::Library& pa, std::string& error) {
    const pulse::SampleSpec spec{pulse::sampleS16NE, soundSampleRate, 1};
    pulse::BufferAttr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = bytesOf(100);
    buffer.prebuf = bytesOf(5);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    int code = 0;
    pulse::Stream* stream =
        pa.newStream(nullptr, "KORVE", pulse::streamPlayback, nullptr, "speaker", &spec, nullptr, &buffer, &code);
    if (!stream) error = std::string("no sound server answered (") + pa.errorText(code) + ")";
    return stream;
}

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
    pulse::Library pa;
    pulse::Stream* stream = nullptr;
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
            int code = 0;
            if (pa.write(stream, batch.data(), batch.size() * sizeof(std::int16_t), &code) < 0) {
                std::lock_guard lock(mutex);
                const char* error = pa.errorText(code);
                failure = error && *error ? error : "the connection was lost";
                failed.store(true);
                queue.clear();
                queued = 0;
                break;
            }
        }
        int code = 0;
        if (!failed.load()) pa.drain(stream, &code);
        pa.freeStream(stream);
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

std::variant<std::unique_ptr<SoundServer>, std::string> SoundServer::connect(const char* library) {
    const SignalsBlocked blocked;
    auto loaded = pulse::load(library);
    if (auto* reason = std::get_if<std::string>(&loaded)) return *reason;
    std::string error;
    auto shared = std::make_shared<Shared>();
    shared->pa = std::get<pulse::Library>(loaded);
    shared->stream = openStream(shared->pa, error);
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
