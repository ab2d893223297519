#include "JapaneseInputMethod.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "TestFiles.h"

namespace TestSupport {

namespace {

using namespace std::chrono_literals;

constexpr const char* daemonProgram = "/usr/bin/ibus-daemon";
constexpr const char* mozcEngine = "/usr/lib/ibus-mozc/ibus-engine-mozc";
constexpr const char* mozcServer = "/usr/lib/mozc/mozc_server";
constexpr const char* engineName = "mozc-jp";

// GTK 3's input method module for ibus, in the multiarch folder of this machine.
bool gtkModuleInstalled()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
        if (std::filesystem::exists(entry.path() / "gtk-3.0/3.0.0/immodules/im-ibus.so", error)) {
            return true;
        }
    }
    return false;
}

// Mozc's settings for ibus: the engine starts in hiragana mode, not in direct
// input, so the first typed letters compose.
constexpr const char* mozcIbusSettings = R"(engines {
  name : "mozc-jp"
  longname : "Mozc"
  layout : "default"
  layout_variant : ""
  layout_option : ""
  rank : 80
}
active_on_launch: True
)";

}  // namespace

std::string JapaneseInputMethod::missingPieces()
{
    std::string missing;
    if (!std::filesystem::exists(daemonProgram)) {
        missing += std::string(daemonProgram) + " (package ibus)\n";
    }
    if (!std::filesystem::exists(mozcEngine)) {
        missing += std::string(mozcEngine) + " (package ibus-mozc)\n";
    }
    if (!std::filesystem::exists(mozcServer)) {
        missing += std::string(mozcServer) + " (package mozc-server)\n";
    }
    if (!gtkModuleInstalled()) {
        missing += "GTK 3's im-ibus.so (package ibus-gtk3)\n";
    }
    return missing;
}

JapaneseInputMethod::JapaneseInputMethod(const TestHome& home, std::string display) : display_(std::move(display))
{
    folder_ = makeUniqueFolder(home.root(), "input-method-");
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "cache");
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    writeFile(folder_ / "config/mozc/ibus_config.textproto", mozcIbusSettings);
    address_ = "unix:path=" + (folder_ / "ibus").string();

    startSessionBus();
    startConversionServer();
    startDaemon();
}

JapaneseInputMethod::~JapaneseInputMethod()
{
    // The daemon first: its engine process (in its process group) goes with it.
    daemon_.stop();
    conversionServer_.stop();
    bus_.stop();
}

Environment JapaneseInputMethod::daemonEnvironment() const
{
    return {
        {"DISPLAY", display_},
        {"HOME", (folder_ / "home").string()},
        {"XDG_CONFIG_HOME", (folder_ / "config").string()},
        {"XDG_CACHE_HOME", (folder_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"IBUS_ADDRESS", address_},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
    };
}

Environment JapaneseInputMethod::clientEnvironment() const
{
    return {{"GTK_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", address_}};
}

void JapaneseInputMethod::startSessionBus()
{
    // Without a bus of its own the daemon would autolaunch one on the display.
    const auto address = TestSupport::startSessionBus(bus_, folder_ / "bus", folder_ / "bus.log");
    if (!address) {
        throw std::runtime_error("the input method's session bus did not start:\n" + logs());
    }
    busAddress_ = *address;
}

// Mozc's conversion server refuses to run as root, and it and the engine only
// talk to a peer of their own user id. As root it runs in a user namespace
// where it is an ordinary user: the engine (root) sees it as root and it sees
// the engine as itself, so both checks pass. The engine finds it running and
// does not start one of its own.
void JapaneseInputMethod::startConversionServer()
{
    std::vector<std::string> command{mozcServer};
    if (::geteuid() == 0) {
        command = {"unshare", "--user", "--map-user=1000", mozcServer};
    }
    conversionServer_ =
        ChildProcess({.arguments = command, .environment = daemonEnvironment(), .outputFile = folder_ / "mozc.log"});
    // It writes its socket's key into its profile folder once it listens.
    const auto key = folder_ / "config/mozc/.session.ipc";
    const bool listening = pollUntil([&] { return std::filesystem::exists(key) || !conversionServer_.running(); }, 20s);
    if (!listening || !std::filesystem::exists(key)) {
        throw std::runtime_error("Mozc's conversion server did not come up:\n" + logs());
    }
}

void JapaneseInputMethod::startDaemon()
{
    daemon_ = ChildProcess({.arguments = {daemonProgram, "--panel=disable", "--emoji-extension=disable",
                                          "--address=" + address_, "--cache=refresh", "--verbose"},
                            .environment = daemonEnvironment(),
                            .outputFile = folder_ / "ibus.log"});
    const bool answering = pollUntil([&] { return runIbus({"list-engine"}).succeeded() || !daemon_.running(); }, 20s);
    if (!answering || !daemon_.running()) {
        throw std::runtime_error("ibus-daemon did not come up:\n" + logs());
    }
    // `ibus engine NAME` exits 1 on a bare Xvfb although it has switched the
    // global engine: the switch is checked by reading the engine back.
    runIbus({"engine", engineName});
    const bool switched = pollUntil(
        [&] {
            const auto current = runIbus({"engine"});
            return current.succeeded() && current.standardOutput.starts_with(engineName);
        },
        10s, 200ms);
    if (!switched) {
        throw std::runtime_error(std::string("ibus did not switch to ") + engineName + ":\n" + logs());
    }
}

CommandResult JapaneseInputMethod::runIbus(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command{"ibus"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command, daemonEnvironment(), 10s);
}

std::string JapaneseInputMethod::logs() const
{
    std::string text;
    for (const char* name : {"bus.log", "mozc.log", "ibus.log"}) {
        text += std::string("---- ") + name + " ----\n" + readFileIfPresent(folder_ / name).value_or("") + "\n";
    }
    return text;
}

}  // namespace TestSupport
