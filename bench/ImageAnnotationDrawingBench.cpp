// Drawing in the annotation editor on a small and on a big picture: the CPU
// the editor's process spends on one pointer drag of 200 steps (2 s), on an
// 800 × 600 and on a 3840 × 2160 photo-like JPEG, with the pen, the outline
// rectangle, the highlight and the mosaic. Each editor runs in a child process (this program again,
// with --editor) that opens the real editor window as the application does
// (ImageAnnotationWindowController::present) on an X server of the bench's
// own; the drags come through XTest from this process. Per drag it gives the
// CPU seconds of the editor's process (every thread), of the X server, and
// the frames the canvas drew; then the big picture's CPU over the small one's
// (the goal: at most 1.5). Figures only; nothing here fails.
//
//   scripts/bench image_annotation_drawing_bench [--drags N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include "ApplicationStyleSheet.h"
#include "BenchTiming.h"
#include "ClipboardTestDoubles.h"
#include "Core/DropShelf/ImageAnnotationShelfOutput.h"
#include "FakeInput.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasView.h"
#include "Features/ImageAnnotation/ImageAnnotationEditorView.h"
#include "Features/ImageAnnotation/ImageAnnotationTooltipPresenter.h"
#include "Features/ImageAnnotation/ImageAnnotationWindowController.h"
#include "MainLoopSpin.h"
#include "PhotoGrain.h"
#include "Platform/ImageCodec.h"
#include "Platform/Screens.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int dragSteps = 200;
constexpr auto stepInterval = 10ms;
constexpr int readyDescriptor = 3;

struct Picture {
    const char* name;
    int width;
    int height;
};
constexpr Picture pictures[] = {{"800x600", 800, 600}, {"3840x2160", 3840, 2160}};

struct Tool {
    const char* name;
    ImageAnnotationTool tool;
};
constexpr Tool tools[] = {{"pen", ImageAnnotationTool::pen},
                          {"rectangle", ImageAnnotationTool::outlineRectangle},
                          {"highlight", ImageAnnotationTool::highlight},
                          {"mosaic", ImageAnnotationTool::mosaic}};

// A photo-like picture: gradients with grain, so scaling it costs what a
// photo costs.
std::string photoJPEG(int width, int height)
{
    Platform::ImageCodec::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    PhotoGrain noise;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int grain = int(noise.next() & 0x1F) - 16;
            auto* p = &image.rgba[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(y * 255 / height + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(int(127 + 100 * std::sin((x + y) / 90.0)) + grain, 0, 255));
            p[3] = 255;
        }
    }
    return Platform::ImageCodec::encodeJPEG(image, 90).value_or(std::string());
}

// CPU nanoseconds of every live thread of a process.
double cpuSeconds(pid_t pid)
{
    double total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNanoseconds = 0;
        if (schedstat >> runNanoseconds) {
            total += double(runNanoseconds) / 1e9;
        }
    }
    return total;
}

// ---------------------------------------------------------------------------
// The editor's side: the window as the application opens it, the tool
// chosen, and a status file with the annotations and frames so far.

int runEditor(const fs::path& picture, const std::string& toolName, const fs::path& statusFile)
{
    int argc = 1;
    char name[] = "image_annotation_drawing_bench";
    char* arguments[] = {name, nullptr};
    char** argv = arguments;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "editor: no X display\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    TestSupport::TestHome home;
    TestSupport::loadApplicationStyleSheet();
    ClipboardTest::PanelStoreInHome panel{home};
    ImageAnnotationTooltipPresenter tooltips{Platform::Screens::system()};
    const ImageAnnotationWindowController::Environment environment{
        .shelfOutput = ImageAnnotationShelfOutput(panel.store.dropShelf()),
        .textMetrics = Platform::PangoTextMetrics::shared(),
        .tooltips = tooltips,
        .removeBackground = nullptr,
        .showClipboardNearMouse = [] {},
        .openUndecodableFile = [](const fs::path&) {},
        .addApplicationWindow = {},
    };
    auto* controller = ImageAnnotationWindowController::present(picture, environment);
    if (!controller) {
        std::fprintf(stderr, "editor: the picture did not open\n");
        return 1;
    }
    auto& canvas = controller->editorView().canvasView();
    auto& area = canvas.drawingArea();
    if (!TestSupport::spinMainLoopUntil([&] { return area.get_mapped() && area.get_allocated_width() > 100; }, 30s)) {
        std::fprintf(stderr, "editor: the window did not show\n");
        return 1;
    }
    TestSupport::spinMainLoopFor(300ms);
    for (const auto& tool : tools) {
        if (toolName == tool.name) {
            controller->document().selectTool(tool.tool);
        }
    }

    long frames = 0;
    area.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            ++frames;
            return false;
        },
        false);
    controller->document().signalAnnotationsChanged().connect(
        [&] { std::ofstream(statusFile) << controller->document().annotations().size() << ' ' << frames << '\n'; });

    int originX = 0;
    int originY = 0;
    area.get_window()->get_origin(originX, originY);
    const auto image = canvas.controller().imageRect();
    const std::string ready = std::to_string(originX + int(std::ceil(image.x))) + ' ' +
                              std::to_string(originY + int(std::ceil(image.y))) + ' ' +
                              std::to_string(int(image.width) - 2) + ' ' + std::to_string(int(image.height) - 2) + '\n';
    if (write(readyDescriptor, ready.data(), ready.size()) != ssize_t(ready.size())) {
        return 1;
    }
    close(readyDescriptor);
    gtk_main();
    return 0;
}

// ---------------------------------------------------------------------------
// The driver's side.

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Status {
    long annotations = -1;
    long frames = 0;
};

Status readStatus(const fs::path& file)
{
    Status status;
    std::ifstream in(file);
    in >> status.annotations >> status.frames;
    return status;
}

// Waits until the process has spent no CPU for 300 ms.
void waitUntilQuiet(pid_t pid)
{
    const auto deadline = Clock::now() + 20s;
    double last = cpuSeconds(pid);
    int quietPolls = 0;
    while (quietPolls < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        const double now = cpuSeconds(pid);
        quietPolls = now - last < 0.002 ? quietPolls + 1 : 0;
        last = now;
    }
}

// One drag of 200 steps across the picture: a wave for the pen, a widening
// box for the boxes (rectangle, highlight, mosaic); one press, 200 moves
// 10 ms apart, one release.
void drag(TestSupport::FakeInput& input, const Box& image, const std::string& tool, int round)
{
    const auto at = [&](double fx, double fy) {
        return std::pair{image.x + int(fx * image.width), image.y + int(fy * image.height)};
    };
    // Each drag in a band of its own: a press on an earlier, selected mark
    // would move it instead of drawing.
    const double row = 0.05 + 0.18 * (round % 5);
    const auto start = at(0.15, row);
    input.moveTo(start.first, start.second);
    std::this_thread::sleep_for(50ms);
    input.pressButton(1);
    for (int step = 1; step <= dragSteps; ++step) {
        const double t = double(step) / dragSteps;
        const auto to = tool == "pen" ? at(0.15 + 0.7 * t, row + 0.07 + 0.06 * std::sin(t * 6 * M_PI))
                                      : at(0.15 + 0.7 * t, row + 0.14 * t + 0.01 * std::sin(t * 8 * M_PI));
        input.moveTo(to.first, to.second);
        std::this_thread::sleep_for(stepInterval);
    }
    input.releaseButton(1);
    // The pointer leaves the window, so no tooltip comes to cost anything.
    std::this_thread::sleep_for(50ms);
    input.moveTo(1430, 890);
}

struct Figures {
    std::vector<double> editorCPU;
    std::vector<double> serverCPU;
    std::vector<double> frames;
    int lost = 0;
};

std::optional<Figures> measure(const TestSupport::PrivateXServer& server, const fs::path& picture,
                               const std::string& tool, const fs::path& folder, int drags)
{
    const fs::path statusFile = folder / ("status-" + tool);
    fs::remove(statusFile);
    TestSupport::ChildProcess editor(TestSupport::ChildLaunch{
        .arguments = {fs::read_symlink("/proc/self/exe").string(), "--editor", picture.string(), tool,
                      statusFile.string()},
        .environment = {{"DISPLAY", server.display()}, {"GSETTINGS_BACKEND", "memory"}, {"NO_AT_BRIDGE", "1"}},
        .outputFile = folder / "editor.log",
        .readyDescriptor = readyDescriptor,
    });
    const auto ready = editor.readReadyLine(60s);
    if (!ready) {
        std::fprintf(stderr, "the editor did not come up on %s:\n", picture.filename().c_str());
        std::ifstream log(folder / "editor.log");
        std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        return std::nullopt;
    }
    Box image;
    std::istringstream(*ready) >> image.x >> image.y >> image.width >> image.height;
    TestSupport::FakeInput input(server.display());
    waitUntilQuiet(editor.pid());

    Figures figures;
    for (int round = 0; round < drags; ++round) {
        const Status before = readStatus(statusFile);
        const double editorBefore = cpuSeconds(editor.pid());
        const double serverBefore = cpuSeconds(server.serverPid());
        drag(input, image, tool, round);
        waitUntilQuiet(editor.pid());
        const Status after = readStatus(statusFile);
        figures.editorCPU.push_back(cpuSeconds(editor.pid()) - editorBefore);
        figures.serverCPU.push_back(cpuSeconds(server.serverPid()) - serverBefore);
        figures.frames.push_back(double(after.frames - std::max(0L, before.frames)));
        if (after.annotations != std::max(0L, before.annotations) + 1) {
            ++figures.lost;
        }
    }
    editor.stop();
    return figures;
}

int runBench(int drags)
{
    TestSupport::TestHome home;
    TestSupport::PrivateXServer server;
    const fs::path folder = home.temporary() / "drawing-bench";
    fs::create_directories(folder);

    std::printf("Drawing in the annotation editor: one drag of %d steps over %.1f s, median of %d drags\n", dragSteps,
                dragSteps * std::chrono::duration<double>(stepInterval).count(), drags);
    std::printf("%-10s %-10s %14s %14s %8s %16s %6s\n", "picture", "tool", "editor CPU s", "X server CPU s", "frames",
                "editor ms/frame", "lost");
    std::map<std::string, std::map<std::string, double>> editorMedians;
    for (const auto& picture : pictures) {
        const fs::path file = folder / (std::string(picture.name) + ".jpg");
        std::ofstream(file, std::ios::binary) << photoJPEG(picture.width, picture.height);
        for (const auto& tool : tools) {
            const auto figures = measure(server, file, tool.name, folder, drags);
            if (!figures) {
                return 1;
            }
            const double cpu = BenchTiming::median(figures->editorCPU);
            const double frames = BenchTiming::median(figures->frames);
            editorMedians[tool.name][picture.name] = cpu;
            std::printf("%-10s %-10s %14.3f %14.3f %8.0f %16.2f %6d\n", picture.name, tool.name, cpu,
                        BenchTiming::median(figures->serverCPU), frames, frames > 0 ? cpu * 1000 / frames : 0.0,
                        figures->lost);
            std::fflush(stdout);
        }
    }
    for (const auto& tool : tools) {
        const auto& medians = editorMedians[tool.name];
        const double small = medians.at(pictures[0].name);
        const double big = medians.at(pictures[1].name);
        std::printf("%s: editor CPU per drag on %s ÷ on %s = %.2f (goal ≤ 1.5)\n", tool.name, pictures[1].name,
                    pictures[0].name, small > 0 ? big / small : 0.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--editor") == 0) {
        return runEditor(argv[2], argv[3], argv[4]);
    }
    int drags = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--drags") == 0 && i + 1 < argc) {
            drags = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: image_annotation_drawing_bench [--drags N]\n");
            return 2;
        }
    }
    return runBench(drags);
}
