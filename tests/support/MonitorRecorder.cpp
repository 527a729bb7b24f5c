#include "tests/support/MonitorRecorder.h"

#include <pulse/pulseaudio.h>
#include <stdexcept>
#include <thread>

namespace sonrel::test {
namespace {

constexpr pa_usec_t FragmentUs = 10'000; // delivered every 10 ms, so little lies unrecorded
constexpr auto ConnectTimeout = std::chrono::seconds(5);

void Signal(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_signal(loop, 0);
}

} // namespace

struct MonitorRecorder::Connection {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string recorded; // guarded by the main loop's lock

    // Holds the main loop's lock for its lifetime.
    struct Locked {
        explicit Locked(pa_threaded_mainloop* loop) : loop(loop) {
            pa_threaded_mainloop_lock(loop);
        }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        pa_threaded_mainloop* loop;
    };

    static void Read(pa_stream* stream, std::size_t /*bytes*/, void* self) {
        auto* connection = static_cast<Connection*>(self);
        const void* data = nullptr;
        std::size_t size = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0) {
            if (size == 0)
                break;
            if (data == nullptr)
                connection->recorded.append(size, '\0'); // a hole in the recording is silence
            else
                connection->recorded.append(static_cast<const char*>(data), size);
            pa_stream_drop(stream);
        }
        Signal(connection->loop);
    }

    // Waits (with the lock held) until ready() is true; throws if failed() becomes true first.
    template <typename Ready, typename Failed>
    void WaitFor(Ready ready, Failed failed, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + ConnectTimeout;
        while (!ready()) {
            if (failed() || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(std::string("cannot record the monitor: ") + what + ": " +
                                         pa_strerror(pa_context_errno(context)));
            // Polled, so a server that never answers cannot hold the test past the deadline.
            pa_threaded_mainloop_unlock(loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pa_threaded_mainloop_lock(loop);
        }
    }

    void Start() {
        if (loop == nullptr || pa_threaded_mainloop_start(loop) < 0)
            throw std::runtime_error("cannot start a sound server main loop");
        const Locked lock(loop);
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Sonrel test recorder");
        pa_context_set_state_callback(
            context, [](pa_context*, void* l) { Signal(static_cast<pa_threaded_mainloop*>(l)); },
            loop);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw std::runtime_error(std::string("cannot reach the sound server: ") +
                                     pa_strerror(pa_context_errno(context)));
        WaitFor([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }, "connecting");

        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        stream = pa_stream_new(context, "Sonrel monitor recording", &spec, nullptr);
        pa_stream_set_read_callback(stream, &Connection::Read, this);
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FragmentUs, &spec));
        if (pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &buffer,
                                     PA_STREAM_ADJUST_LATENCY) < 0)
            throw std::runtime_error(std::string("cannot record the monitor: ") +
                                     pa_strerror(pa_context_errno(context)));
        WaitFor([&] { return !recorded.empty(); },
                [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); },
                "waiting for the first bytes");
    }

    void Stop() {
        if (loop == nullptr)
            return;
        {
            const Locked lock(loop);
            if (stream != nullptr) {
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            if (context != nullptr) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
            }
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

MonitorRecorder::MonitorRecorder() : connection_(std::make_unique<Connection>()) {
    try {
        connection_->Start();
    } catch (...) {
        connection_->Stop();
        throw;
    }
}

MonitorRecorder::~MonitorRecorder() {
    connection_->Stop();
}

std::string MonitorRecorder::Bytes() const {
    const Connection::Locked lock(connection_->loop);
    return connection_->recorded;
}

std::size_t MonitorRecorder::Size() const {
    const Connection::Locked lock(connection_->loop);
    return connection_->recorded.size();
}

bool MonitorRecorder::WaitForSize(std::size_t bytes, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Size() < bytes) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace sonrel::test
