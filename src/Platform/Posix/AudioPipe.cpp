#include "Platform/AudioPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "Platform/RealtimeThread.h"

namespace Platform {

namespace {

// The user's runtime folder (a private tmpfs on a desktop), or the user's
// cache folder where none is set. Read afresh each time, unlike GLib's.
std::filesystem::path pipeFolders()
{
    for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(variable);
        if (value && value[0] == '/') {
            return std::filesystem::path(value) / "quorvelai";
        }
    }
    return std::filesystem::path(g_get_home_dir()) / ".cache/quorvelai";
}

constexpr const char* folderPrefix = "eq-";

// A pipe write of at most this many bytes is never split: a frame always
// arrives whole or not at all.
constexpr size_t atomicWriteBytes = PIPE_BUF;

}  // namespace

std::expected<std::unique_ptr<AudioPipeFolder>, std::string> AudioPipeFolder::create()
{
    const auto parent = pipeFolders();
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        return std::unexpected(error.message());
    }
    ::chmod(parent.c_str(), 0700);
    std::string pattern = (parent / (std::string(folderPrefix) + "XXXXXX")).string();
    // mkdtemp makes it 0700, with a random name.
    if (!::mkdtemp(pattern.data())) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return std::unique_ptr<AudioPipeFolder>(new AudioPipeFolder(pattern));
}

AudioPipeFolder::~AudioPipeFolder()
{
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

void AudioPipeFolder::removeLeftover(const std::filesystem::path& folder)
{
    const auto normal = folder.lexically_normal();
    if (normal.parent_path() != pipeFolders().lexically_normal() ||
        !normal.filename().string().starts_with(folderPrefix)) {
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(normal, error);
}

std::expected<std::unique_ptr<AudioPipeThread>, std::string> AudioPipeThread::start(
    const std::filesystem::path& input, const std::filesystem::path& output, uint8_t channels, Process process)
{
    std::unique_ptr<AudioPipeThread> pipe(new AudioPipeThread);
    const auto failed = [&](const std::string& what) {
        return std::unexpected(what + ": " + std::strerror(errno));
    };
    // The server holds both FIFOs open for reading and writing: neither open
    // waits, and neither end sees the other close while it runs.
    pipe->input_ = ::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe->input_ < 0) {
        return failed(input.string());
    }
    pipe->output_ = ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe->output_ < 0) {
        return failed(output.string());
    }
    pipe->stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pipe->stop_ < 0) {
        return failed("eventfd");
    }
    pipe->frameBytes_ = sizeof(float) * channels;
    pipe->process_ = std::move(process);
    pipe->buffer_.resize(readFrames * pipe->frameBytes_);
    std::promise<void> running;
    auto isRunning = running.get_future();
    pipe->thread_ = std::thread([raw = pipe.get(), &running] {
        // Named like the sound connections' threads: one name for every
        // thread of ours that carries audio.
        pthread_setname_np(pthread_self(), "quorvelai-audio");
        // A FIFO whose reader went raises SIGPIPE in the writing thread: here
        // it is an error of the write, never the end of the program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        raw->realtime_ = raiseThreadToRealtime(static_cast<pid_t>(syscall(SYS_gettid)), audioThreadPriority);
        running.set_value();
        raw->run();
    });
    isRunning.wait();
    return pipe;
}

AudioPipeThread::~AudioPipeThread()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // An eventfd write of 8 bytes fails only on overflow, never here.
        if (::write(stop_, &one, sizeof one) != sizeof one) {
            std::abort();
        }
        thread_.join();
    }
    for (int fd : {input_, output_, stop_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void AudioPipeThread::run()
{
    // What the server wrote before we listened is old: it goes unheard.
    while (::read(input_, buffer_.data(), buffer_.size()) > 0) {
    }
    size_t carried = 0;  // bytes of a frame not complete yet
    bool inputOpen = true;
    for (;;) {
        pollfd waits[2] = {{stop_, POLLIN, 0}, {input_, POLLIN, 0}};
        if (::poll(waits, inputOpen ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waits[0].revents) {
            return;
        }
        if (!waits[1].revents) {
            continue;
        }
        const ssize_t got = ::read(input_, buffer_.data() + carried, buffer_.size() - carried);
        if (got == 0) {
            // Every writer is gone (the server unloaded its sink): wait for the stop.
            inputOpen = false;
            continue;
        }
        if (got < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                inputOpen = false;
            }
            continue;
        }
        const size_t bytes = carried + static_cast<size_t>(got);
        const size_t frames = bytes / frameBytes_;
        if (frames > 0) {
            std::lock_guard lock(processing_);
            process_(reinterpret_cast<float*>(buffer_.data()), frames, *this);
        }
        carried = bytes - frames * frameBytes_;
        std::memmove(buffer_.data(), buffer_.data() + frames * frameBytes_, carried);
    }
}

void AudioPipeThread::write(const float* samples, size_t frames)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
    size_t left = frames * frameBytes_;
    const size_t step = atomicWriteBytes - atomicWriteBytes % frameBytes_;
    while (left > 0) {
        const size_t chunk = std::min(left, step);
        const ssize_t written = ::write(output_, bytes, chunk);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written != static_cast<ssize_t>(chunk)) {
            dropped_.fetch_add(left / frameBytes_, std::memory_order_relaxed);
            return;
        }
        bytes += chunk;
        left -= chunk;
    }
}

void AudioPipeThread::withProcessingPaused(const std::function<void()>& change)
{
    std::lock_guard lock(processing_);
    change();
}

}  // namespace Platform
