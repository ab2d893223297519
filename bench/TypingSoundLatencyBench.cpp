// Key-to-sound latency of the typing sounds beside bucklespring, on the X
// display and the sound server of the environment (DISPLAY, PULSE_SERVER: run
// it where scripts/test would run a test). Keys are pressed through XTest in
// another client; a press's latency runs from the moment its XTest request
// was sent to the moment its sound's onset reached this process from the
// default sink's monitor. Ours runs the application's own path (the real
// tap, the shortcut manager, the service and the built packs), then the
// same presses go to bucklespring (/usr/games/buckle). Every key is pressed
// once before counting, so both have loaded their samples. Figures only;
// nothing here fails.
//
//   DISPLAY=:N PULSE_SERVER=… typing_sound_latency_bench [--presses N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardTestDoubles.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "FakeClock.h"
#include "MainLoopSpin.h"
#include "PrivateXServer.h"
#include "SoundServerTools.h"
#include "TestHome.h"

// X11 last: Xlib's macros break glibmm.
#include <X11/keysym.h>

#include "OtherApplication.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace SoundServer = TestSupport::SoundServer;

constexpr double goalP95Milliseconds = 15;
// A press's sound must begin this soon to count as its own.
constexpr auto onsetWindow = 150ms;
constexpr auto keyHeld = 120ms;
constexpr auto betweenKeys = 180ms;
const KeySym keys[] = {XK_a, XK_s, XK_d, XK_f, XK_j, XK_k, XK_l, XK_semicolon, XK_space, XK_Return};

struct Figures {
    std::vector<double> milliseconds;
    int missed = 0;
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Presses `count` keys (in turn from `keys`), each held briefly, and gives
// when each press was sent.
std::vector<Clock::time_point> pressKeys(TestSupport::OtherApplication& other, int count)
{
    std::vector<Clock::time_point> sent;
    for (int i = 0; i < count; ++i) {
        const KeySym key = keys[static_cast<size_t>(i) % std::size(keys)];
        sent.push_back(Clock::now());
        other.press(key);
        TestSupport::spinMainLoopFor(keyHeld);
        other.release(key);
        TestSupport::spinMainLoopFor(betweenKeys);
    }
    return sent;
}

// Each press's latency: the first onset that arrived after it was sent and
// within the window.
Figures latencies(const SoundServer::MonitorRecorder& recorder, size_t fromFrame,
                  const std::vector<Clock::time_point>& sent)
{
    const auto samples = recorder.samples();
    const std::vector<float> since(samples.begin() + static_cast<std::ptrdiff_t>(2 * fromFrame), samples.end());
    std::vector<Clock::time_point> onsetTimes;
    // Bucklespring's samples ring longer than the gap between keys.
    for (const size_t onset : SoundServer::onsets(since, {.rise = 4.0f})) {
        if (const auto arrival = recorder.arrivalOf(fromFrame + onset)) {
            onsetTimes.push_back(*arrival);
        }
    }
    Figures figures;
    for (const auto pressed : sent) {
        const auto found = std::find_if(onsetTimes.begin(), onsetTimes.end(), [&](auto at) { return at >= pressed; });
        if (found == onsetTimes.end() || *found - pressed > onsetWindow) {
            ++figures.missed;
            continue;
        }
        figures.milliseconds.push_back(std::chrono::duration<double, std::milli>(*found - pressed).count());
    }
    return figures;
}

Figures measure(SoundServer::MonitorRecorder& recorder, TestSupport::OtherApplication& other, int presses)
{
    // One press of every key first: samples loaded, the stream open; then
    // the sink renders in real time again.
    pressKeys(other, static_cast<int>(std::size(keys)));
    recorder.restartSinkClock();
    TestSupport::spinMainLoopFor(500ms);
    const size_t start = recorder.frames();
    const auto sent = pressKeys(other, presses);
    TestSupport::spinMainLoopFor(500ms);
    return latencies(recorder, start, sent);
}

void print(const char* name, const Figures& figures)
{
    if (figures.milliseconds.empty()) {
        std::printf("%-14s no sound found (%d presses)\n", name, figures.missed);
        return;
    }
    std::printf("%-14s p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms  (%zu presses, %d without a sound)\n", name,
                percentile(figures.milliseconds, 0.5), percentile(figures.milliseconds, 0.95),
                *std::max_element(figures.milliseconds.begin(), figures.milliseconds.end()),
                figures.milliseconds.size(), figures.missed);
}

}  // namespace

int main(int argc, char** argv)
{
    // Each figure as soon as it is known, also when the output is a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int presses = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--presses") == 0) {
            presses = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    const auto sink = SoundServer::defaultSink();
    if (!sink) {
        std::fprintf(stderr, "no sound server: run where PULSE_SERVER names one (as scripts/test does)\n");
        return 1;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "no X display: run where DISPLAY names one (as scripts/test does)\n");
        return 1;
    }
    TestSupport::OtherApplication other(display);
    other.takeFocus();
    SoundServer::MonitorRecorder recorder(*sink);
    std::printf("typing sounds: key-to-sound latency, %d presses each, on %s of %s (goal: p95 <= %.0f ms)\n", presses,
                sink->c_str(), display, goalP95Milliseconds);

    Figures ours;
    {
        TestSupport::TestHome home;
        Platform::Preferences preferences(home.configHome() / "quorvelai/quorvelai.conf");
        ClipboardTest::FakePasteboard pasteboard;
        TestSupport::FakeClock clock;
        GlobalKeyboardPermissionService permission([] { return true; }, {},
                                                   [](const std::filesystem::path&) { return true; });
        TypingSoundService sounds(preferences);
        ClipboardHistoryMonitor monitor(pasteboard, clock, [](long) {});
        GlobalShortcutManager manager(
            {preferences, pasteboard, clock, permission, sounds, monitor,
             [&](const std::string& substitute) { return Platform::GlobalEventTap::create(substitute, display); }});
        if (!manager.enableTypingSound()) {
            std::fprintf(stderr, "typing sounds did not start on %s\n", display);
            return 1;
        }
        ours = measure(recorder, other, presses);
        manager.disableTypingSound();
    }
    print("quorvelai", ours);

    Figures peer;
    {
        TestSupport::ChildProcess buckle({.arguments = {"/usr/games/buckle", "-g", "100"}});
        TestSupport::spinMainLoopFor(1500ms);
        if (!buckle.running()) {
            std::printf("%-14s did not run (install bucklespring: scripts/setup)\n", "bucklespring");
        } else {
            peer = measure(recorder, other, presses);
            print("bucklespring", peer);
        }
    }
    if (!ours.milliseconds.empty() && !peer.milliseconds.empty()) {
        std::printf("ratio p95     %.2f (quorvelai / bucklespring)\n",
                    percentile(ours.milliseconds, 0.95) / percentile(peer.milliseconds, 0.95));
    }
    return 0;
}
