/*
 * Reads and writes the desktop-icon switch of the detected desktop through gsettings or
 * xfconf-query, always on background workers, then restarts the icon process and reads the switch
 * back until it matches. Each setDesktopIconsHidden call creates a DesktopIconVisibilityChange,
 * which the service owns in changes_. The change runs its steps in order: write, store any
 * replaced Nemo layout in preferences, try the restart ways one after another, verify. Workers get
 * only a ToolSetup copy. Results come back through sigc slots tied to the change or the service,
 * so nothing is called once they are gone. The verified state is written to preferences.
 */
#include "Core/DesktopIcons/DesktopIconVisibilityService.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <glib.h>

#include "Core/Settings/SettingsSchema.h"
#include "Core/Support/Text.h"
#include "Platform/DetachedProcess.h"
#include "Platform/MainLoop.h"
#include "Platform/ProcessRunner.h"

namespace {

using Error = DesktopIconVisibilityServiceError;
using Setting = DesktopIconBackend::Setting;

constexpr const char* mateSchema = "org.mate.background";
constexpr const char* mateKey = "show-desktop-icons";
constexpr const char* nemoSchema = "org.nemo.desktop";
constexpr const char* nemoKey = "desktop-layout";
constexpr const char* xfceChannel = "xfce4-desktop";
constexpr const char* xfceProperty = "/desktop-icons/style";
// Reading treats any style other than 0 as shown, and showing always writes style 2.
constexpr int xfceHiddenStyle = 0;
constexpr int xfceFileIconsStyle = 2;

// requestedHidden is always false here, and the file manager name is left empty for errors that
// belong to no backend.
Error commandFailed(std::string text, const std::string& fileManagerName = {})
{
    return Error{Error::Kind::commandFailed, std::move(text), false, fileManagerName};
}

// The separator goes before a part only once text is non-empty, so leading empty parts disappear.
// {"xfdesktop", "--reload"} joined with " " gives "xfdesktop --reload".
std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

// What a worker needs: copies only, so it never touches the service.
struct ToolSetup {
    DesktopIconBackend backend;
    DesktopIconVisibilityTools tools;
    uid_t userID;

    // Goes through the static runner, so a worker never needs the service itself.
    DesktopIconVisibilityCommandResult run(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments) const
    {
        return DesktopIconVisibilityService::runCommandResult(program, arguments);
    }

    // Used to resolve the first word of the backend's quit, start and reload commands.
    std::filesystem::path fileManagerTool(const std::string& name) const { return tools.fileManagerDirectory / name; }

    // The tool's combined output becomes the error detail, tagged with this backend's file
    // manager.
    Error failed(const DesktopIconVisibilityCommandResult& result) const
    {
        return commandFailed(result.output, backend.fileManagerName);
    }

    Error invalidValue(std::string value) const
    {
        return Error{Error::Kind::invalidDefaultsValue, std::move(value), false, backend.fileManagerName};
    }
};

// The setting as read: whether it hides the icons, and for Nemo the layout.
struct DesktopIconState {
    // The default, not hidden with no layout, is what a missing setting reads as.
    bool hidden = false;
    std::string layout;
};

// A GVariant text form of a string ("'true::false'"), as gsettings prints it.
std::optional<std::string> parseVariantString(const std::string& text)
{
    // Only GVariant string text is accepted, quotes included. A bare word or any other type fails
    // and gives nothing.
    GVariant* value = g_variant_parse(G_VARIANT_TYPE_STRING, text.c_str(), nullptr, nullptr, nullptr);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The string belongs to the variant, so it is copied before the unref.
    std::string result = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return result;
}

std::string variantStringText(const std::string& text)
{
    // ref_sink takes ownership of the floating reference, so the unref below frees the variant.
    GVariant* value = g_variant_ref_sink(g_variant_new_string(text.c_str()));
    // FALSE prints without a type annotation: the quoted, escaped form that gsettings set accepts,
    // such as 'false::false'.
    gchar* printed = g_variant_print(value, FALSE);
    std::string result = printed;
    g_free(printed);
    g_variant_unref(value);
    return result;
}

std::optional<int> parseInteger(const std::string& text)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    // Leading signs other than '-', spaces and trailing characters all fail. "2" gives 2, while
    // "2x" and "" give nothing.
    if (error != std::errc() || last != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::expected<DesktopIconState, Error> parseState(const ToolSetup& setup, const std::string& output)
{
    switch (setup.backend.setting) {
    case Setting::mateShowDesktopIcons: {
        // The MATE key says whether icons are shown, so hidden is its negation.
        const auto shown = DesktopIconVisibilityService::parseDefaultsBoolean(output);
        if (!shown) {
            return std::unexpected(setup.invalidValue(output));
        }
        return DesktopIconState{!*shown, {}};
    }
    case Setting::nemoDesktopLayout: {
        auto layout = parseVariantString(output);
        if (!layout) {
            return std::unexpected(setup.invalidValue(output));
        }
        // Only the exact hidden layout counts as hidden. Any other layout counts as shown and is
        // kept so it can be restored later.
        const bool hidden = *layout == DesktopIconVisibilityService::hiddenDesktopLayout;
        return DesktopIconState{hidden, std::move(*layout)};
    }
    case Setting::xfdesktopIconStyle: {
        const auto style = parseInteger(output);
        if (!style) {
            return std::unexpected(setup.invalidValue(output));
        }
        return DesktopIconState{*style == xfceHiddenStyle, {}};
    }
    }
    // Reached only for a setting value outside the cases.
    return std::unexpected(setup.invalidValue(output));
}

// Reads the setting (blocks: on a worker). A setting never written that the
// tool reports as missing counts as shown.
std::expected<DesktopIconState, Error> readState(const ToolSetup& setup)
{
    DesktopIconVisibilityCommandResult result;
    switch (setup.backend.setting) {
    case Setting::mateShowDesktopIcons:
        result = setup.run(setup.tools.gsettingsPath, {"get", mateSchema, mateKey});
        break;
    case Setting::nemoDesktopLayout: result = setup.run(setup.tools.gsettingsPath, {"get", nemoSchema, nemoKey}); break;
    case Setting::xfdesktopIconStyle:
        result = setup.run(setup.tools.xfconfQueryPath, {"-c", xfceChannel, "-p", xfceProperty});
        break;
    }
    // A non-zero status from the tool is an error, unless its output reports the key as missing.
    // For example, xfconf-query on a property never set counts as shown.
    if (result.status != 0) {
        if (Text::lowercased(result.output).find("does not exist") != std::string::npos) {
            return DesktopIconState{};
        }
        return std::unexpected(setup.failed(result));
    }
    return parseState(setup, result.output);
}

// Writes the setting (blocks: on a worker). Answers the Nemo layout that
// hiding replaced, to be written back when showing.
std::expected<std::optional<std::string>, Error> writeState(const ToolSetup& setup, bool hidden,
                                                            const std::string& layoutToRestore)
{
    // Stays empty for MATE and Xfce, and for Nemo when showing or when the layout was already
    // hidden.
    std::optional<std::string> replacedLayout;
    DesktopIconVisibilityCommandResult result;
    switch (setup.backend.setting) {
    case Setting::mateShowDesktopIcons:
        result = setup.run(setup.tools.gsettingsPath, {"set", mateSchema, mateKey, hidden ? "false" : "true"});
        break;
    case Setting::nemoDesktopLayout: {
        // Showing writes back the layout recorded by the last hide.
        std::string layout = layoutToRestore;
        if (hidden) {
            // The current layout is read before it is overwritten. A failed read stops here,
            // before anything is written.
            auto current = readState(setup);
            if (!current) {
                return std::unexpected(current.error());
            }
            // An already-hidden layout is not reported, so a second hide keeps the layout that was
            // remembered earlier.
            if (!current->hidden) {
                replacedLayout = current->layout;
            }
            layout = DesktopIconVisibilityService::hiddenDesktopLayout;
        }
        result = setup.run(setup.tools.gsettingsPath, {"set", nemoSchema, nemoKey, variantStringText(layout)});
        break;
    }
    case Setting::xfdesktopIconStyle:
        // -n -t int creates the property when it was never set.
        result =
            setup.run(setup.tools.xfconfQueryPath, {"-c", xfceChannel, "-p", xfceProperty, "-n", "-t", "int", "-s",
                                                    std::to_string(hidden ? xfceHiddenStyle : xfceFileIconsStyle)});
        break;
    }
    if (result.status != 0) {
        return std::unexpected(setup.failed(result));
    }
    return replacedLayout;
}

// Output that is not valid UTF-8 is dropped as a whole rather than in part.
std::string decodedAndTrimmed(const std::string& bytes)
{
    return Text::isValidUTF8(bytes) ? Text::trimmedWhitespaceAndNewlines(bytes) : std::string();
}

}  // namespace

// One change, from the write to the verified state. Its steps are member
// callbacks: when the service goes, the change goes, and nothing comes back.
class DesktopIconVisibilityChange : public sigc::trackable {
public:
    DesktopIconVisibilityChange(DesktopIconVisibilityService& service, ToolSetup setup, bool hidden,
                                DesktopIconVisibilityService::ChangeCompletion completion)
        : service_(service), setup_(std::move(setup)), hidden_(hidden), completion_(std::move(completion))
    {
    }

    // The service removes changes that report finished the next time a change is requested.
    bool isFinished() const { return finished_; }

    void start()
    {
        // Preferences are read here, before the worker starts. The worker sees only copies.
        const std::string layoutToRestore = Settings::replacedDesktopLayout.get(service_.environment_.preferences);
        using Written = std::expected<std::optional<std::string>, Error>;
        // mem_fun on this trackable object drops the callback if the change is destroyed before
        // the write returns.
        Platform::runInBackground<Written>([setup = setup_, hidden = hidden_, layoutToRestore](
                                               std::stop_token) { return writeState(setup, hidden, layoutToRestore); },
                                           {}, sigc::mem_fun(*this, &DesktopIconVisibilityChange::onWritten));
    }

private:
    // The ways that end the process start it again themselves: with no
    // session manager to do it, the desktop would be left without its
    // wallpaper and icons.
    enum class Way { reload, pkill, quitAndStart, systemdUserUnit, helper };

    void onWritten(std::expected<std::optional<std::string>, Error> written)
    {
        if (!written) {
            finish(std::unexpected(written.error()));
            return;
        }
        // A layout is stored only when the Nemo hide replaced a shown one.
        if (*written) {
            Settings::replacedDesktopLayout.set(**written, service_.environment_.preferences);
        }
        // The write succeeded, so every restart begins with the first way.
        tryWay(Way::reload);
    }

    // MARK: - Restart ways, in order; the first that works ends the restart.

    void tryWay(Way way)
    {
        // Recorded so that wayFailed can label the failure and move on to the way after this one.
        way_ = way;
        const auto& backend = setup_.backend;
        switch (way) {
        case Way::reload:
            // Backends without a reload command, MATE and Nemo in the table, go straight to pkill
            // without recording a failure.
            if (backend.reloadCommand.empty()) {
                tryWay(Way::pkill);
                return;
            }
            // pgrep -x matches the exact process name and -U limits it to this user. The reload is
            // sent only when such a process runs.
            runInBackground(setup_.tools.pgrepPath, {"-x", "-U", std::to_string(setup_.userID), backend.processName},
                            &DesktopIconVisibilityChange::onRunningChecked);
            return;
        case Way::pkill:
            // pkill exits non-zero when nothing matched, which sends the change on to the next
            // way. Success pauses and then starts a new process.
            runInBackground(setup_.tools.pkillPath, {"-x", "-U", std::to_string(setup_.userID), backend.processName},
                            &DesktopIconVisibilityChange::onProcessEnded);
            return;
        case Way::quitAndStart: {
            // The first word is resolved in the file-manager directory and the rest become its
            // arguments, so quitCommand must not be empty.
            auto quit = backend.quitCommand;
            const auto program = setup_.fileManagerTool(quit.front());
            quit.erase(quit.begin());
            runInBackground(program, quit, &DesktopIconVisibilityChange::onProcessEnded);
            return;
        }
        case Way::systemdUserUnit:
            // The unit is the process name plus ".service", for example "caja.service". systemctl
            // restart both ends and starts the process, so success goes straight to verification.
            runWayCommand(setup_.tools.systemctlPath, {"--user", "restart", backend.processName + ".service"});
            return;
        case Way::helper:
            // The helper only ends the process. Its success, like pkill's, is followed by a pause
            // and a fresh start.
            service_.environment_.helper.restartFinder(
                sigc::mem_fun(*this, &DesktopIconVisibilityChange::onHelperFinished));
            return;
        }
    }

    // Prefixes each failure line with the way that failed, for example "pkill caja: ".
    std::string wayLabel(Way way) const
    {
        switch (way) {
        case Way::reload: return joined(setup_.backend.reloadCommand, " ") + ": ";
        case Way::pkill: return "pkill " + setup_.backend.processName + ": ";
        case Way::quitAndStart: return joined(setup_.backend.quitCommand, " ") + ": ";
        case Way::systemdUserUnit: return "systemctl --user: ";
        case Way::helper: return "Quorvel helper: ";
        }
        return {};
    }

    // Program and arguments are copied into the worker. The result comes back to the member
    // onDone, tied to this object's lifetime.
    void runInBackground(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         void (DesktopIconVisibilityChange::*onDone)(DesktopIconVisibilityCommandResult))
    {
        Platform::runInBackground<DesktopIconVisibilityCommandResult>(
            [program, arguments](std::stop_token) {
                return DesktopIconVisibilityService::runCommandResult(program, arguments);
            },
            {}, sigc::mem_fun(*this, onDone));
    }

    // For ways whose command alone completes the restart: success is verified, and failure moves
    // on to the next way.
    void runWayCommand(const std::filesystem::path& program, const std::vector<std::string>& arguments)
    {
        runInBackground(program, arguments, &DesktopIconVisibilityChange::onWayCommandFinished);
    }

    void onWayCommandFinished(DesktopIconVisibilityCommandResult result)
    {
        // The state is verified only when the command exits with status 0.
        if (result.status == 0) {
            verify();
            return;
        }
        wayFailed(setup_.failed(result).description());
    }

    void onRunningChecked(DesktopIconVisibilityCommandResult result)
    {
        // No running process means there is nothing to reload. That failure is recorded and pkill
        // is tried next.
        if (result.status != 0) {
            wayFailed(setup_.backend.processName + "が動作していません。");
            return;
        }
        auto reload = setup_.backend.reloadCommand;
        // Resolved like the quit command. reloadCommand was checked to be non-empty before pgrep
        // ran.
        const auto program = setup_.fileManagerTool(reload.front());
        reload.erase(reload.begin());
        runWayCommand(program, reload);
    }

    // The process was made to end (killed, by us or by the helper, or asked to
    // quit): a new one is started once it has had time to go.
    void onProcessEnded(DesktopIconVisibilityCommandResult result)
    {
        // A failed end leaves the old process running, so no start is attempted and the next way
        // is tried.
        if (result.status != 0) {
            wayFailed(setup_.failed(result).description());
            return;
        }
        startAfterPause();
    }

    void startAfterPause()
    {
        // The pause gives the ended process time to exit before a new one is launched.
        pause_ =
            service_.environment_.clock.schedule(DesktopIconVisibilityService::restartPause, [this] { startAgain(); });
    }

    void startAgain()
    {
        auto start = setup_.backend.startCommand;
        // Only the program word is turned into a path, so {"caja", "-n"} becomes the tool's full
        // path followed by "-n". The process is detached and not waited on.
        start.front() = setup_.fileManagerTool(start.front()).string();
        Platform::runInBackground<std::expected<void, std::string>>(
            [start](std::stop_token) { return Platform::DetachedProcess::start(start); }, {},
            sigc::mem_fun(*this, &DesktopIconVisibilityChange::onStarted));
    }

    // A file manager started while another instance of it runs (a session
    // that starts it again itself) hands over to that one and exits at once,
    // as does one that cannot show a desktop: the restart counts once an
    // icon process runs, after it has had time to start.
    void onStarted(std::expected<void, std::string> started)
    {
        if (!started) {
            // The start error has no file manager name. Its text becomes the detail.
            wayFailed(commandFailed(started.error()).description());
            return;
        }
        // A second pause, then pgrep checks that an icon process really runs before the change is
        // verified.
        pause_ = service_.environment_.clock.schedule(DesktopIconVisibilityService::restartPause, [this] {
            runInBackground(setup_.tools.pgrepPath,
                            {"-x", "-U", std::to_string(setup_.userID), setup_.backend.processName},
                            &DesktopIconVisibilityChange::onRunningAfterStart);
        });
    }

    void onRunningAfterStart(DesktopIconVisibilityCommandResult result)
    {
        if (result.status != 0) {
            wayFailed(setup_.backend.processName + "が再起動後に動作していません。");
            return;
        }
        verify();
    }

    void onHelperFinished(std::expected<void, PowerHelperClientError> restarted)
    {
        // A successful helper restart counts as the process having ended.
        if (restarted) {
            startAfterPause();
            return;
        }
        wayFailed(restarted.error().description());
    }

    void wayFailed(std::string description)
    {
        // Every failed way adds one line, so the final error lists them all.
        failures_.push_back(wayLabel(way_) + description);
        if (way_ != Way::helper) {
            // Ways advance in enum order: reload, pkill, quitAndStart, systemdUserUnit, then
            // helper.
            tryWay(static_cast<Way>(static_cast<int>(way_) + 1));
            return;
        }
        // Once the helper, the last way, has failed, the change ends with a message followed by
        // each recorded failure on its own line.
        finish(std::unexpected(
            commandFailed(setup_.backend.fileManagerName + "の再起動に失敗しました。\n" + joined(failures_, "\n"),
                          setup_.backend.fileManagerName)));
    }

    // MARK: - Verification

    void verify()
    {
        // Counts every read, the first one included, against verificationRetryCount.
        ++reads_;
        using Read = std::expected<DesktopIconState, Error>;
        Platform::runInBackground<Read>([setup = setup_](std::stop_token) { return readState(setup); }, {},
                                        sigc::mem_fun(*this, &DesktopIconVisibilityChange::onVerificationRead));
    }

    void onVerificationRead(std::expected<DesktopIconState, Error> state)
    {
        if (!state) {
            // A read error ends the change at once, without retrying.
            finish(std::unexpected(state.error()));
            return;
        }
        // Only a state that matches the request is stored in preferences.
        if (state->hidden == hidden_) {
            Settings::desktopIconsHidden.set(hidden_, service_.environment_.preferences);
            finish({});
            return;
        }
        // A mismatch is read again after verificationRetryInterval until verificationRetryCount
        // reads have been made in all. Then the change fails as unverified.
        if (reads_ < DesktopIconVisibilityService::verificationRetryCount) {
            pause_ = service_.environment_.clock.schedule(DesktopIconVisibilityService::verificationRetryInterval,
                                                          [this] { verify(); });
            return;
        }
        finish(std::unexpected(Error{Error::Kind::verificationFailed, {}, hidden_, setup_.backend.fileManagerName}));
    }

    void finish(DesktopIconVisibilityService::ChangeResult result)
    {
        // Set before the completion runs, so the next setDesktopIconsHidden call prunes this
        // change.
        finished_ = true;
        // Moved out first, so the completion can run only once.
        auto completion = std::move(completion_);
        completion(std::move(result));
    }

    DesktopIconVisibilityService& service_;
    ToolSetup setup_;
    bool hidden_;
    DesktopIconVisibilityService::ChangeCompletion completion_;
    Way way_ = Way::reload;
    std::vector<std::string> failures_;
    int reads_ = 0;
    Platform::ClockTimer pause_;
    bool finished_ = false;
};

std::string DesktopIconVisibilityServiceError::description() const
{
    switch (kind) {
    // An empty detail falls back to the generic failure text.
    case Kind::commandFailed: return detail.empty() ? "デスクトップ表示設定の変更に失敗しました。" : detail;
    case Kind::invalidDefaultsValue:
        return fileManagerName + "のデスクトップ表示設定を読み取れませんでした。(" + detail + ")";
    case Kind::verificationFailed:
        return (requestedHidden ? "デスクトップアイコンを非表示にできませんでした。"
                                : "デスクトップアイコンを表示できませんでした。") +
               fileManagerName + "の設定が反映されていません。";
    }
    return {};
}

// The backend is chosen once, here, from the desktop string. If none matches, every request
// reports the unsupported-desktop error.
DesktopIconVisibilityService::DesktopIconVisibilityService(Environment environment, std::string currentDesktop,
                                                           DesktopIconVisibilityTools tools)
    : environment_(environment),
      currentDesktop_(std::move(currentDesktop)),
      backend_(DesktopIconBackend::forCurrentDesktop(currentDesktop_)),
      tools_(std::move(tools)),
      userID_(getuid())
{
}

DesktopIconVisibilityService::~DesktopIconVisibilityService() = default;

DesktopIconVisibilityService& DesktopIconVisibilityService::shared()
{
    // The variable is read on every call, but only the value from the first call builds the static
    // service.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    static DesktopIconVisibilityService service(
        {Platform::Preferences::shared(), PowerHelperClient::shared(), Platform::Clock::system()},
        desktop != nullptr ? desktop : "");
    return service;
}

std::optional<bool> DesktopIconVisibilityService::parseDefaultsBoolean(std::string_view text)
{
    // Trimmed and lower-cased before matching, so "  True\n" gives true and "maybe" gives nothing.
    const auto value = Text::lowercased(Text::trimmedWhitespaceAndNewlines(text));
    if (value == "1" || value == "true" || value == "yes") {
        return true;
    }
    if (value == "0" || value == "false" || value == "no") {
        return false;
    }
    return std::nullopt;
}

DesktopIconVisibilityCommandResult DesktopIconVisibilityService::runCommandResult(
    const std::filesystem::path& executablePath, const std::vector<std::string>& arguments)
{
    Platform::ProcessRequest request;
    // The program path is the first argument, followed by the caller's arguments.
    request.arguments.push_back(executablePath.string());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.parsesOutput = true;
    request.timeout = toolTimeout;
    const auto result = Platform::ProcessRunner::run(request);
    // When the runner itself returns an error, the status is 1 and the output is that error's
    // detail.
    if (!result) {
        return {1, result.error().detail};
    }
    std::vector<std::string> texts;
    // Standard output first, then standard error. Each is trimmed, and empty ones are left out.
    for (const auto* stream : {&result->standardOutput, &result->standardError}) {
        if (auto text = decodedAndTrimmed(*stream); !text.empty()) {
            texts.push_back(std::move(text));
        }
    }
    // A process ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
    const int status = result->terminatingSignal != 0 ? 128 + result->terminatingSignal : result->exitStatus;
    return {status, joined(texts, "\n")};
}

DesktopIconVisibilityServiceError DesktopIconVisibilityService::unsupportedDesktopError() const
{
    // An empty XDG_CURRENT_DESKTOP is shown with the word for unset.
    const std::string desktop = currentDesktop_.empty() ? "未設定" : currentDesktop_;
    return commandFailed("デスクトップアイコンの表示切り替えは、MATE、Cinnamon、Xfceのデスクトップで使えます。"
                         "(XDG_CURRENT_DESKTOP: " +
                         desktop + ")");
}

void DesktopIconVisibilityService::areDesktopIconsHidden(StateCompletion completion)
{
    if (!backend_) {
        // Posted to the main loop, so the completion never runs before this call returns, the same
        // as on the worker path.
        Platform::MainLoop::post([completion = std::move(completion), error = unsupportedDesktopError()]() mutable {
            completion(std::unexpected(error));
        });
        return;
    }
    using Read = std::expected<DesktopIconState, Error>;
    Platform::runInBackground<Read>(
        [setup = ToolSetup{*backend_, tools_, userID_}](std::stop_token) { return readState(setup); }, {},
        sigc::track_obj(
            [completion = std::move(completion)](Read state) mutable {
                if (!state) {
                    completion(std::unexpected(state.error()));
                    return;
                }
                // On success only the hidden flag is passed on, and the Nemo layout is dropped.
                completion(state->hidden);
            },
            *this));
}

void DesktopIconVisibilityService::refreshStoredStateFromSystem(StateCompletion completion)
{
    areDesktopIconsHidden(sigc::track_obj(
        [this, completion = std::move(completion)](StateResult state) mutable {
            // Only a successful read is stored. The completion gets either outcome.
            if (state) {
                Settings::desktopIconsHidden.set(*state, environment_.preferences);
            }
            completion(std::move(state));
        },
        *this));
}

void DesktopIconVisibilityService::setDesktopIconsHidden(bool hidden, ChangeCompletion completion)
{
    if (!backend_) {
        Platform::MainLoop::post([completion = std::move(completion), error = unsupportedDesktopError()]() mutable {
            completion(std::unexpected(error));
        });
        return;
    }
    // Finished changes are pruned. Unfinished ones stay, so changes requested in quick succession
    // run side by side.
    std::erase_if(changes_, [](const auto& change) { return change->isFinished(); });
    auto change = std::make_unique<DesktopIconVisibilityChange>(*this, ToolSetup{*backend_, tools_, userID_}, hidden,
                                                                std::move(completion));
    // The reference is taken before the pointer moves into changes_. The change is owned there
    // before its work starts.
    auto& started = *change;
    changes_.push_back(std::move(change));
    started.start();
}
