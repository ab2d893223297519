// The equaliser as the application runs it, in a process of its own, so a
// test can stop and kill "the application": it switches the equaliser on with
// +6 dB at 1 kHz, says "ready" on standard output and runs until its standard
// input closes, then stops the equaliser.
//
//   sound_eq_service_child HOME BLOCK-FOLDER [--no-guard]
#include <glib.h>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: sound_eq_service_child HOME BLOCK-FOLDER [--no-guard]\n";
        return 2;
    }
    const std::filesystem::path home = argv[1];
    Platform::Preferences preferences{home / "quorvelai.conf"};
    Settings::registerDefaults(preferences);
    SystemAudioEqualizerService::Environment environment{std::nullopt, nullptr, home / "sound-eq-routing.json",
                                                         {},           {},      argv[2]};
    if (argc > 3 && std::strcmp(argv[3], "--no-guard") == 0) {
        environment.guardProgram = home / "no-guard-here";
    }
    SystemAudioEqualizerService service(preferences, environment);
    std::vector<double> gains(10, 0.0);
    gains[5] = 6;
    service.setGains(gains);
    if (auto started = service.setEnabled(true); !started) {
        std::cout << "failed " << started.error().description() << std::endl;
        return 1;
    }
    std::cout << "ready " << service.virtualSinkName().value_or("") << std::endl;
    // New streams reach the service through the main loop.
    std::jthread loop([](std::stop_token stop) {
        while (!stop.stop_requested()) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {}
    loop.request_stop();
    loop.join();
    service.stop();
    return 0;
}
