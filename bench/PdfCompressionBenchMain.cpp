// The shelf's PDF compression beside qpdf and Ghostscript, alone
// (PdfCompressionBench.h): scripts/bench pdf_compression_bench [options].
//
// --only=WORD[,WORD...] keeps the documents whose file name holds one of the
// words (photos, jpeg, screenshots, scanned, text, ...); --repetitions=N runs
// each row N times, in turn with the others, and prints median times;
// --stress=N runs `stress-ng --cpu N` for the whole run, so that the rows are
// measured on a desktop as busy as one that builds or renders (the load
// average beside each document's table shows how busy). Ours and the peers
// always run back to back in the same run; to keep both on the same
// processors, start the bench under taskset (taskset -c 0-2 build/bin/…).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchOptions.h"
#include "PdfCompressionBench.h"

namespace {

struct Options {
    PdfBenchOptions bench;
    int stressWorkers = 0;  // 0: no load of our own
};

[[noreturn]] void usage(const char* program, int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: %s [--only=WORD[,WORD...]] [--repetitions=N] [--stress=N]\n"
                 "  --only         documents whose file name holds one of the words (photos, jpeg,\n"
                 "                 screenshots, scanned, text, truetype, cff, ...)\n"
                 "  --repetitions  each row runs N times in turn with the others; times are medians\n"
                 "  --stress       stress-ng --cpu N runs beside the whole bench\n",
                 program);
    std::exit(status);
}

Options parseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&](std::string_view option) { return BenchOptions::valueOf(argument, option); };
        if (argument == "--help" || argument == "-h") {
            usage(argv[0], 0);
        } else if (const auto words = value("--only")) {
            std::ranges::move(BenchOptions::commaWords(*words), std::back_inserter(options.bench.only));
        } else if (const auto count = value("--repetitions")) {
            options.bench.repetitions = std::atoi(count->c_str());
            if (options.bench.repetitions < 1) {
                usage(argv[0], 2);
            }
        } else if (const auto count = value("--stress")) {
            options.stressWorkers = std::atoi(count->c_str());
            if (options.stressWorkers < 1) {
                usage(argv[0], 2);
            }
        } else {
            usage(argv[0], 2);
        }
    }
    return options;
}

// stress-ng's processor hogs for as long as the bench runs: started in a
// process group of their own, which is ended as a whole.
class ProcessorStress {
public:
    explicit ProcessorStress(int workers)
    {
        const char* program = "/usr/bin/stress-ng";
        if (workers == 0) {
            return;
        }
        if (access(program, X_OK) != 0) {
            std::fprintf(stderr, "--stress needs %s (apt-get install stress-ng)\n", program);
            std::exit(2);
        }
        const std::string count = std::to_string(workers);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a bench that dies takes its load along
            std::freopen("/dev/null", "w", stdout);
            execl(program, program, "--cpu", count.c_str(), "--timeout", "3h", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0) {
            setpgid(pid_, pid_);
            std::printf("Beside the bench: stress-ng --cpu %d (process group %d)\n", workers, int(pid_));
            sleep(5);  // its hogs running before the first row
        }
    }

    ~ProcessorStress()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    ProcessorStress(const ProcessorStress&) = delete;
    ProcessorStress& operator=(const ProcessorStress&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char* argv[])
{
    // Each row as it is measured: a run cut short keeps what it printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    namespace fs = std::filesystem;
    const Options options = parseOptions(argc, argv);
    // A folder of this run's own: several runs may go on at once.
    const fs::path work = fs::temp_directory_path() / ("pdf-compression-bench-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    {
        std::fflush(stdout);
        const ProcessorStress stress(options.stressWorkers);
        comparePDFCompression(work, options.bench);
    }
    fs::remove_all(work);
    return 0;
}
