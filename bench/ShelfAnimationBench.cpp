// The drop shelf's animated thumbnails: the main thread's CPU while the real
// shelf view shows ten rows of animated GIFs, on a private Xvfb with the
// application's stylesheet and the system thumbnailer and clock. Measured
// over a fixed time with the shelf on screen (all ten rows in view, then at
// the clipboard panel's size with the lower rows scrolled out), with the
// window hidden, and, as the floor, with ten rows of still PNGs. For each:
// the main thread's CPU (CLOCK_THREAD_CPUTIME_ID) in % of a core, the whole
// process's and the X server's, and how often the thumbnails were drawn
// against the frame changes the GIFs' own delays ask for. Figures only;
// nothing here fails.
//
//   shelf_animation_bench [--seconds N]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/FileThumbnailCache.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"
#include "GifFixtures.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"
#include "Platform/Thumbnailer.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double goalMainThreadPercent = 5;
constexpr int shelfWidth = 380;
// The clipboard panel's height, and one that shows all ten rows.
constexpr int panelHeight = 420;
constexpr int tallHeight = 880;

// One animated GIF of the bench: its canvas, frame count and delay.
struct GifSpec {
    int width;
    int height;
    int frames;
    int delayHundredths;
};

// Photos, screen recordings, stickers, a long terminal recording: sizes,
// lengths and delays as they come.
const GifSpec gifSpecs[] = {
    {480, 270, 24, 4}, {320, 240, 12, 10}, {100, 50, 8, 5},    {64, 64, 6, 2},   {800, 600, 10, 6},
    {240, 400, 16, 3}, {200, 200, 30, 4},  {640, 360, 300, 5}, {150, 90, 20, 8}, {360, 360, 40, 2},
};

// A bar sweeping over a background of stripes, so every frame differs.
std::string sweepingBarGif(const GifSpec& spec)
{
    std::vector<TestSupport::GifFrameFixture> frames;
    for (int index = 0; index < spec.frames; ++index) {
        TestSupport::GifFrameFixture frame{
            .width = spec.width, .height = spec.height, .delayHundredths = spec.delayHundredths};
        frame.pixels.resize(std::size_t(spec.width) * spec.height);
        const int barLeft = spec.width * index / spec.frames;
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const bool bar = x >= barLeft && x < barLeft + std::max(4, spec.width / 8);
                frame.pixels[std::size_t(y) * spec.width + x] = GifPixelType(bar ? 1 : 2 + (y / 8) % 2);
            }
        }
        frames.push_back(std::move(frame));
    }
    return TestSupport::gifOf(spec.width, spec.height, frames);
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc/<pid>/stat.
double otherProcessSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 to 15: utime is the 14th, stime the 15th.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

void runMainLoopFor(std::chrono::milliseconds duration)
{
    auto loop = Glib::MainLoop::create();
    Glib::signal_timeout().connect_once([&] { loop->quit(); }, unsigned(duration.count()));
    loop->run();
}

struct Bench {
    TestSupport::PrivateXServer& server;
    std::chrono::seconds duration;
    std::unique_ptr<TestSupport::TestHome> home = std::make_unique<TestSupport::TestHome>();
    Platform::Preferences preferences{home->configHome() / "quorvelai" / "quorvelai.conf"};
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home->cacheHome() / "quorvelai"};
    ClipboardPanelStore store{preferences, pasteboard, dropCache};
    FileThumbnailCache thumbnailCache{Platform::Thumbnailer::system()};
    Gtk::Window window;
    ClipboardDropShelfView* shelf = nullptr;
    // Draws of every thumbnail stack, and paints of the window (each a frame
    // of its frame clock that redrew part of it), since the phase began.
    long draws = 0;
    long paints = 0;
    std::vector<sigc::connection> drawCounters;

    explicit Bench(TestSupport::PrivateXServer& xServer, std::chrono::seconds seconds)
        : server(xServer), duration(seconds)
    {
        window.set_decorated(false);
        window.move(40, 10);
        shelf = Gtk::make_managed<ClipboardDropShelfView>(
            false, store, ClipboardPanelScrollResetCenter::shared(),
            ClipboardDropThumbnailServices{.thumbnailCache = thumbnailCache,
                                           .thumbnailer = Platform::Thumbnailer::system(),
                                           .clock = Platform::Clock::system(),
                                           .openFile = [](const fs::path&) {}});
        window.add(*shelf);
        resize(tallHeight);
        window.show_all();
        TestSupport::spinMainLoopUntil([&] { return window.get_mapped(); }, 10s);
        window.signal_draw().connect(
            [this](const Cairo::RefPtr<Cairo::Context>&) {
                ++paints;
                return false;
            },
            false);
    }

    void resize(int height)
    {
        window.set_size_request(shelfWidth, height);
        window.resize(shelfWidth, height);
        runMainLoopFor(300ms);
    }

    // Drops each file as an entry of its own and waits until every row is there.
    void drop(const std::vector<fs::path>& files)
    {
        for (const auto& file : files) {
            const std::size_t before = store.dropItems().size();
            store.addDropPayloads({ClipboardDroppedPayload::fileURLs({file})});
            TestSupport::spinMainLoopUntil([&] { return store.dropItems().size() == before + 1; }, 20s);
        }
        for (auto& connection : drawCounters) {
            connection.disconnect();
        }
        drawCounters.clear();
        for (auto* row : shelf->rows()) {
            if (auto* stack = row->thumbnailStack()) {
                drawCounters.push_back(stack->signal_draw().connect(
                    [this](const Cairo::RefPtr<Cairo::Context>&) {
                        ++draws;
                        return false;
                    },
                    false));
            }
        }
    }

    void clear()
    {
        while (!store.dropItems().empty()) {
            store.deleteDropItem(store.dropItems().front().id);
        }
        runMainLoopFor(300ms);
    }

    // Waits until every row's first tile shows what it will show.
    void waitForThumbnails()
    {
        TestSupport::spinMainLoopUntil(
            [&] {
                return std::all_of(shelf->rows().begin(), shelf->rows().end(), [](ClipboardDropItemRow* row) {
                    auto* stack = row->thumbnailStack();
                    using Content = ClipboardDropThumbnailStack::TileContent;
                    return stack != nullptr && stack->tileCount() > 0 &&
                           (stack->tileContent(0) == Content::animation || stack->tileContent(0) == Content::thumbnail);
                });
            },
            30s);
        runMainLoopFor(1s);
    }

    // Rows whose thumbnail lies inside the shelf's visible part.
    int rowsInView()
    {
        int count = 0;
        auto& scroller = shelf->scroller();
        for (auto* row : shelf->rows()) {
            auto* stack = row->thumbnailStack();
            int x = 0;
            int y = 0;
            if (stack != nullptr && stack->get_mapped() && stack->translate_coordinates(scroller, 0, 0, x, y) &&
                y + stack->get_allocated_height() > 0 && y < scroller.get_allocated_height()) {
                ++count;
            }
        }
        return count;
    }

    void measure(const char* name, double expectedFramesPerSecond)
    {
        draws = 0;
        paints = 0;
        const double thread = threadSeconds();
        const double process = processSeconds();
        const double xServer = otherProcessSeconds(server.serverPid());
        const auto started = std::chrono::steady_clock::now();
        runMainLoopFor(duration);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%-36s main thread %6.2f %%  process %6.2f %%  X server %5.2f %%  draws %6.1f/s  paints %5.1f/s  "
                    "(GIF frames due %6.1f/s)\n",
                    name, 100 * (threadSeconds() - thread) / elapsed, 100 * (processSeconds() - process) / elapsed,
                    100 * (otherProcessSeconds(server.serverPid()) - xServer) / elapsed, double(draws) / elapsed,
                    double(paints) / elapsed, expectedFramesPerSecond);
    }
};

// Frame changes per second the first `rows` GIFs ask for (rows are newest first).
double framesDue(int rows)
{
    constexpr int count = int(std::size(gifSpecs));
    double perSecond = 0;
    for (int index = count - 1; index >= std::max(0, count - rows); --index) {
        perSecond += 100.0 / gifSpecs[index].delayHundredths;
    }
    return perSecond;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    TestSupport::PrivateXServer server({.windowManager = true});
    setenv("DISPLAY", server.display().c_str(), 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the private X display %s\n", server.display().c_str());
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    TestSupport::loadApplicationStyleSheet();

    Bench bench(server, std::chrono::seconds(seconds));
    const fs::path sources = bench.home->temporary() / "sources";
    fs::create_directories(sources);
    std::vector<fs::path> stills;
    std::vector<fs::path> gifs;
    for (std::size_t index = 0; index < std::size(gifSpecs); ++index) {
        const GifSpec& spec = gifSpecs[index];
        stills.push_back(sources / ("still" + std::to_string(index) + ".png"));
        TestSupport::writeFile(stills.back(), TestSupport::pngOf(spec.width, spec.height, {40, 120, 220, 255}));
        gifs.push_back(sources / ("anim" + std::to_string(index) + ".gif"));
        TestSupport::writeFile(gifs.back(), sweepingBarGif(spec));
    }
    std::printf("drop shelf thumbnails on %s, %d s each (goal: main thread <= %.0f %% of a core, ten animated "
                "rows)\n",
                server.display().c_str(), seconds, goalMainThreadPercent);

    bench.drop(stills);
    bench.waitForThumbnails();
    bench.measure("ten still PNG rows, all in view", 0);
    bench.clear();

    bench.drop(gifs);
    bench.waitForThumbnails();
    const int tallRows = bench.rowsInView();
    bench.measure(("ten GIF rows, " + std::to_string(tallRows) + " in view").c_str(), framesDue(tallRows));
    bench.resize(panelHeight);
    const int panelRows = bench.rowsInView();
    bench.measure(("ten GIF rows, panel size, " + std::to_string(panelRows) + " in view").c_str(),
                  framesDue(panelRows));
    bench.window.hide();
    runMainLoopFor(300ms);
    bench.measure("ten GIF rows, window hidden", 0);
    return 0;
}
