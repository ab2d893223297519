#include "Platform/ProcessRunner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>

#include "Platform/Posix/ResourceLimits.h"

namespace Platform::ProcessRunner {

namespace {

constexpr gsize readChunkSize = 64 * 1024;

// Once we have stopped the child and it is gone, a grandchild it left behind may
// still hold the pipes open: whatever it writes is no longer ours to wait for.
// A child that ends on its own is read until its pipes close, as a shell would.
constexpr std::chrono::milliseconds pipeGrace{500};

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

guint toInterval(std::chrono::milliseconds delay)
{
    const auto count = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, std::numeric_limits<guint>::max());
    return static_cast<guint>(count);
}

// A private main context, thread-default in the calling thread for as long as
// the child runs, so every asynchronous GIO call below completes here and the
// application's own main loop never sees any of it.
class PrivateContext {
public:
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateContext()
    {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// A one-shot timer on the private context, removed with its owner so no
// callback can reach a finished run.
class Timer {
public:
    Timer() = default;
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(GMainContext* context, std::chrono::milliseconds delay, GSourceFunc callback, gpointer data)
    {
        cancel();
        source_ = g_timeout_source_new(toInterval(delay));
        g_source_set_callback(source_, callback, data, nullptr);
        g_source_attach(source_, context);
    }

    void cancel()
    {
        if (source_ != nullptr) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
    }

private:
    GSource* source_ = nullptr;
};

// Writing to a child that no longer reads raises SIGPIPE in the writing thread,
// and its default action would end the whole application. Standard input is
// written from this thread only, so SIGPIPE is held back here while the child
// runs and any that was raised is taken off before the mask is restored, leaving
// the failed write to report EPIPE instead. The child was spawned before this,
// so it does not inherit the blocked signal.
class SigpipeHold {
public:
    SigpipeHold()
    {
        const sigset_t pipeOnly = sigpipeSet();
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
    }
    ~SigpipeHold()
    {
        if (sigismember(&previous_, SIGPIPE) == 1) {
            return;
        }
        const sigset_t pipeOnly = sigpipeSet();
        const timespec noWait{};
        for (;;) {
            const int taken = sigtimedwait(&pipeOnly, nullptr, &noWait);
            if (taken != SIGPIPE && !(taken == -1 && errno == EINTR)) {
                break;
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    static sigset_t sigpipeSet()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return set;
    }

    sigset_t previous_;
};

// What the child sets up between fork and exec: only async-signal-safe
// calls, on values copied before the fork.
struct ChildSetup {
    pid_t parent = 0;
    bool diesWithParent = false;
    rlim_t addressSpace = 0;
    rlim_t processorSeconds = 0;

    bool needed() const { return diesWithParent || addressSpace > 0 || processorSeconds > 0; }

    static void run(gpointer data)
    {
        const auto* setup = static_cast<const ChildSetup*>(data);
        if (setup->diesWithParent) {
            ::setpgid(0, 0);
            // The death signal follows the thread that forked, not the
            // process: run() blocks that thread until the child has ended,
            // so it never goes first. A parent gone before the signal was
            // armed is seen here.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != setup->parent) {
                _exit(127);
            }
        }
        if (setup->addressSpace > 0) {
            ResourceLimits::limit(RLIMIT_AS, setup->addressSpace);
        }
        if (setup->processorSeconds > 0) {
            ResourceLimits::limit(RLIMIT_CPU, setup->processorSeconds, setup->processorSeconds + 1);
        }
    }
};

GObjectPtr<GSubprocessLauncher> makeLauncher(const ProcessRequest& request)
{
    // Without input to give, standard input is /dev/null (GSubprocess's default).
    const int input = request.standardInput ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_NONE;
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(input | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    if (request.workingDirectory) {
        g_subprocess_launcher_set_cwd(launcher.get(), request.workingDirectory->c_str());
    }
    for (const auto& [name, value] : request.environment) {
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    }
    auto setup = std::make_unique<ChildSetup>();
    setup->parent = ::getpid();
    setup->diesWithParent = request.diesWithParent;
    setup->addressSpace = rlim_t(request.addressSpaceLimitBytes);
    setup->processorSeconds = rlim_t(std::max<std::chrono::seconds::rep>(request.processorTimeLimit.count(), 0));
    if (setup->needed()) {
        g_subprocess_launcher_set_child_setup(launcher.get(), &ChildSetup::run, setup.release(),
                                              [](gpointer data) { delete static_cast<ChildSetup*>(data); });
    }
    // Set last: output that is parsed must not change with the user's locale,
    // whatever else the caller passed.
    if (request.parsesOutput) {
        g_subprocess_launcher_setenv(launcher.get(), "LC_ALL", "C", TRUE);
    }
    return launcher;
}

ProcessError makeError(ProcessError::Kind kind, std::string detail, ProcessResult partial = {})
{
    return ProcessError{.kind = kind, .detail = std::move(detail), .partial = std::move(partial)};
}

// Which steps of a cancellation's escalation are due, set by the timers
// (on the request's clock, from whatever thread runs them, or on the private
// context) and read by the thread that runs the child. Shared with the timers,
// so one that fires after the run is over touches nothing that is gone.
class DueStopSignals {
public:
    explicit DueStopSignals(GMainContext* context) : context_(g_main_context_ref(context)) {}
    ~DueStopSignals() { g_main_context_unref(context_); }
    DueStopSignals(const DueStopSignals&) = delete;
    DueStopSignals& operator=(const DueStopSignals&) = delete;

    void markDue(std::size_t step)
    {
        due_.fetch_or(std::uint64_t{1} << step);
        g_main_context_wakeup(context_);
    }
    std::uint64_t due() const { return due_.load(); }

private:
    GMainContext* context_;
    std::atomic<std::uint64_t> due_{0};
};

// At most this many escalation steps, one bit each.
constexpr std::size_t maxStopSignals = 64;

// One child from spawn to its end: pumps both output pipes and the input pipe,
// watches the deadline and the stop request, and stops the child when asked.
class ChildRun {
public:
    ChildRun(const ProcessRequest& request, GMainContext* context, GSubprocess* process,
             std::shared_ptr<DueStopSignals> dueStopSignals)
        : request_(request),
          context_(context),
          process_(process),
          io_(g_cancellable_new()),
          dueStopSignals_(std::move(dueStopSignals))
    {
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    void start()
    {
        g_subprocess_wait_async(process_, nullptr, &ChildRun::onExited, this);
        stdout_.begin(this, g_subprocess_get_stdout_pipe(process_), &result_.standardOutput);
        stderr_.begin(this, g_subprocess_get_stderr_pipe(process_), &result_.standardError);
        beginInput();
        if (request_.timeout.count() > 0) {
            deadline_.start(context_, request_.timeout, &ChildRun::onDeadline, this);
        }
    }

    bool finished() const { return exited_ && !stdout_.open && !stderr_.open && !writingInput_; }

    // Called from this thread only; a stop request from elsewhere arrives as a
    // flag that the loop turns into this call.
    void stop(ProcessError::Kind reason)
    {
        if (stopReason_) {
            return;
        }
        stopReason_ = reason;
        if (exited_) {
            giveUpOnPipesSoon();
            return;
        }
        if (reason == ProcessError::Kind::cancelled && !request_.cancellationSignals.empty()) {
            escalate();
            return;
        }
        g_subprocess_send_signal(process_, request_.terminateSignal);
        killTimer_.start(context_, std::max(request_.killGrace, std::chrono::milliseconds{0}),
                         &ChildRun::onKillGraceOver, this);
    }

    // Sends the escalation's signals whose time has come, each once, while
    // the child has not been reaped (so its process id is still its own).
    void sendDueStopSignals()
    {
        const std::uint64_t due = dueStopSignals_->due() & ~sentStopSignals_;
        if (due == 0 || !stopReason_) {
            return;
        }
        for (std::size_t step = 0; step < request_.cancellationSignals.size(); ++step) {
            if ((due & (std::uint64_t{1} << step)) == 0) {
                continue;
            }
            sentStopSignals_ |= std::uint64_t{1} << step;
            if (!exited_) {
                g_subprocess_send_signal(process_, request_.cancellationSignals[step].signal);
            }
        }
    }

    std::expected<ProcessResult, ProcessError> outcome()
    {
        if (g_subprocess_get_if_exited(process_)) {
            result_.exitStatus = g_subprocess_get_exit_status(process_);
        } else if (g_subprocess_get_if_signaled(process_)) {
            result_.terminatingSignal = g_subprocess_get_term_sig(process_);
        }
        if (!stopReason_) {
            return std::move(result_);
        }
        const std::string& program = request_.arguments.front();
        if (*stopReason_ == ProcessError::Kind::timedOut) {
            return std::unexpected(makeError(
                *stopReason_, program + " did not finish within " + std::to_string(request_.timeout.count()) + " ms",
                std::move(result_)));
        }
        return std::unexpected(makeError(*stopReason_, program + " was cancelled", std::move(result_)));
    }

private:
    // The steps due at once are due now; without a clock the later ones are
    // timed on the private context (with one, the stop request timed them).
    void escalate()
    {
        for (std::size_t step = 0; step < request_.cancellationSignals.size(); ++step) {
            const auto after = request_.cancellationSignals[step].after;
            if (after.count() <= 0) {
                dueStopSignals_->markDue(step);
            } else if (request_.cancellationClock == nullptr) {
                auto& timer = escalationTimers_.emplace_back(std::make_unique<EscalationTimer>());
                timer->due = dueStopSignals_;
                timer->step = step;
                timer->timer.start(context_, after, &EscalationTimer::onDue, timer.get());
            }
        }
        sendDueStopSignals();
    }

    struct EscalationTimer {
        std::shared_ptr<DueStopSignals> due;
        std::size_t step = 0;
        Timer timer;

        static gboolean onDue(gpointer data)
        {
            auto* self = static_cast<EscalationTimer*>(data);
            self->due->markDue(self->step);
            return G_SOURCE_REMOVE;
        }
    };

    struct OutputPump {
        ChildRun* run = nullptr;
        GInputStream* stream = nullptr;
        std::string* sink = nullptr;
        bool open = false;
        std::array<char, readChunkSize> buffer{};

        void begin(ChildRun* owner, GInputStream* pipe, std::string* into)
        {
            run = owner;
            stream = pipe;
            sink = into;
            open = true;
            readNext();
        }

        void readNext()
        {
            g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, run->io_.get(),
                                      &OutputPump::onRead, this);
        }

        // Appends what was read, up to the request's limit.
        void keep(std::size_t count)
        {
            const std::size_t limit = run->request_.keptOutputBytes;
            std::size_t kept = count;
            if (limit > 0) {
                kept = std::min(count, limit - std::min(limit, sink->size()));
                if (kept < count) {
                    run->result_.outputTruncated = true;
                }
            }
            sink->append(buffer.data(), kept);
        }

        static void onRead(GObject* source, GAsyncResult* result, gpointer data)
        {
            auto* pump = static_cast<OutputPump*>(data);
            const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
            if (count <= 0) {
                // End of file, a read error or our own cancellation: either
                // way nothing more will come through this pipe.
                pump->open = false;
                return;
            }
            pump->keep(static_cast<std::size_t>(count));
            pump->readNext();
        }
    };

    void beginInput()
    {
        if (!request_.standardInput) {
            return;
        }
        GOutputStream* pipe = g_subprocess_get_stdin_pipe(process_);
        if (request_.standardInput->empty()) {
            g_output_stream_close(pipe, nullptr, nullptr);
            return;
        }
        // A blocking pipe polls writable with a single free page yet blocks the
        // whole write until all of it fits; non-blocking, a write takes what
        // fits and the loop goes back to reading the child's output.
        g_unix_set_fd_nonblocking(g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(pipe)), TRUE, nullptr);
        sigpipeHold_.emplace();
        writingInput_ = true;
        writeInput();
    }

    void writeInput()
    {
        auto* pipe = G_POLLABLE_OUTPUT_STREAM(g_subprocess_get_stdin_pipe(process_));
        const std::string& input = *request_.standardInput;
        while (inputOffset_ < input.size()) {
            GError* rawError = nullptr;
            const gssize written = g_pollable_output_stream_write_nonblocking(
                pipe, input.data() + inputOffset_, input.size() - inputOffset_, io_.get(), &rawError);
            const GErrorPtr error(rawError);
            if (written >= 0) {
                inputOffset_ += static_cast<std::size_t>(written);
                continue;
            }
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                GSource* writable = g_pollable_output_stream_create_source(pipe, io_.get());
                g_source_set_callback(writable, G_SOURCE_FUNC(&ChildRun::onInputWritable), this, nullptr);
                g_source_attach(writable, context_);
                g_source_unref(writable);
                return;
            }
            // The child closed its input (EPIPE) or we gave up on it: the rest
            // of the bytes have nowhere to go.
            break;
        }
        g_output_stream_close(G_OUTPUT_STREAM(pipe), nullptr, nullptr);
        writingInput_ = false;
    }

    static gboolean onInputWritable(GObject*, gpointer data)
    {
        static_cast<ChildRun*>(data)->writeInput();
        return G_SOURCE_REMOVE;
    }

    void giveUpOnPipesSoon() { pipeGraceTimer_.start(context_, pipeGrace, &ChildRun::onPipeGraceOver, this); }

    static void onExited(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* run = static_cast<ChildRun*>(data);
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        run->exited_ = true;
        run->killTimer_.cancel();
        if (run->stopReason_) {
            run->giveUpOnPipesSoon();
        }
    }

    static gboolean onDeadline(gpointer data)
    {
        static_cast<ChildRun*>(data)->stop(ProcessError::Kind::timedOut);
        return G_SOURCE_REMOVE;
    }

    static gboolean onKillGraceOver(gpointer data)
    {
        auto* run = static_cast<ChildRun*>(data);
        if (!run->exited_) {
            g_subprocess_force_exit(run->process_);
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean onPipeGraceOver(gpointer data)
    {
        g_cancellable_cancel(static_cast<ChildRun*>(data)->io_.get());
        return G_SOURCE_REMOVE;
    }

    const ProcessRequest& request_;
    GMainContext* context_;
    GSubprocess* process_;
    GObjectPtr<GCancellable> io_;
    ProcessResult result_;
    OutputPump stdout_;
    OutputPump stderr_;
    std::optional<SigpipeHold> sigpipeHold_;
    std::size_t inputOffset_ = 0;
    bool writingInput_ = false;
    bool exited_ = false;
    std::optional<ProcessError::Kind> stopReason_;
    std::shared_ptr<DueStopSignals> dueStopSignals_;
    std::uint64_t sentStopSignals_ = 0;
    std::vector<std::unique_ptr<EscalationTimer>> escalationTimers_;
    Timer deadline_;
    Timer killTimer_;
    Timer pipeGraceTimer_;
};

}  // namespace

std::expected<ProcessResult, ProcessError> run(const ProcessRequest& request, std::stop_token stopToken)
{
    if (request.arguments.empty() || request.arguments.front().empty()) {
        return std::unexpected(makeError(ProcessError::Kind::couldNotStart, "no program was given"));
    }
    if (request.cancellationSignals.size() > maxStopSignals) {
        return std::unexpected(makeError(ProcessError::Kind::couldNotStart, "too many cancellation signals"));
    }
    if (stopToken.stop_requested()) {
        return std::unexpected(
            makeError(ProcessError::Kind::cancelled, request.arguments.front() + " was cancelled before it started"));
    }

    const PrivateContext context;
    const auto launcher = makeLauncher(request);
    std::vector<const gchar*> argv;
    argv.reserve(request.arguments.size() + 1);
    for (const auto& argument : request.arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);

    GError* rawError = nullptr;
    const GObjectPtr<GSubprocess> process(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &rawError));
    const GErrorPtr spawnError(rawError);
    if (!process) {
        return std::unexpected(makeError(ProcessError::Kind::couldNotStart,
                                         spawnError ? spawnError->message : "the program could not be started"));
    }

    // On the heap: the read buffers are too large for a worker's stack.
    const auto dueStopSignals = std::make_shared<DueStopSignals>(context.get());
    const auto child = std::make_unique<ChildRun>(request, context.get(), process.get(), dueStopSignals);
    child->start();

    // The stop request may come from any thread; only this thread touches the
    // child, so the request is a flag plus a wake-up of the private context.
    // The escalation's later signals are timed on the request's clock from the
    // requesting thread (as a clock is used from one thread) before the flag
    // is raised; the timers go when the run is over.
    std::vector<ClockTimer> escalationTimers;
    std::atomic<bool> stopRequested{false};
    {
        const std::stop_callback onStop(stopToken, [&] {
            if (request.cancellationClock != nullptr) {
                for (std::size_t step = 0; step < request.cancellationSignals.size(); ++step) {
                    const auto after = request.cancellationSignals[step].after;
                    if (after.count() > 0) {
                        escalationTimers.push_back(request.cancellationClock->schedule(
                            after, [dueStopSignals, step] { dueStopSignals->markDue(step); }));
                    }
                }
            }
            stopRequested.store(true);
            g_main_context_wakeup(context.get());
        });
        while (!child->finished()) {
            if (stopRequested.load()) {
                child->stop(ProcessError::Kind::cancelled);
            }
            child->sendDueStopSignals();
            g_main_context_iteration(context.get(), TRUE);
        }
    }
    return child->outcome();
}

}  // namespace Platform::ProcessRunner
