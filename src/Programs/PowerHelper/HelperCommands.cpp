#include "Programs/PowerHelper/HelperCommands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <expected>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Platform/AtomicFile.h"
#include "Platform/ProcessRunner.h"

namespace PowerHelper {

namespace {

using namespace std::chrono_literals;

constexpr auto toolTimeout = 30s;
constexpr std::array refusalPhrases = {"must be run as root", "operation not permitted", "not privileged"};

std::string lowercased(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// A tool that ran to its end.
struct ToolRun {
    int exitStatus = -1;
    int terminatingSignal = 0;
    std::string standardOutput;
    std::string standardError;

    // What says why it failed: standard error, else standard output.
    std::string reason() const { return standardError.empty() ? standardOutput : standardError; }
    bool printedRefusal() const
    {
        const auto joined = lowercased(standardOutput + "\n" + standardError);
        return std::ranges::any_of(refusalPhrases,
                                   [&](const char* phrase) { return joined.find(phrase) != std::string::npos; });
    }
};

std::expected<ToolRun, std::string> launch(std::vector<std::string> arguments)
{
    Platform::ProcessRequest request;
    request.arguments = std::move(arguments);
    request.parsesOutput = true;
    request.timeout = toolTimeout;
    auto result = Platform::ProcessRunner::run(request);
    if (!result) {
        return std::unexpected(result.error().detail);
    }
    return ToolRun{result->exitStatus, result->terminatingSignal, std::move(result->standardOutput),
                   std::move(result->standardError)};
}

// Runs a tool to its end: the run when it exited with one of the accepted
// statuses and printed no refusal; otherwise the text that says why.
std::expected<ToolRun, std::string> runAccepted(std::vector<std::string> arguments,
                                                std::initializer_list<int> acceptedStatuses = {0})
{
    auto run = launch(std::move(arguments));
    if (!run) {
        return run;
    }
    const bool acceptedStatus =
        run->terminatingSignal == 0 && std::ranges::find(acceptedStatuses, run->exitStatus) != acceptedStatuses.end();
    if (!acceptedStatus || run->printedRefusal()) {
        return std::unexpected(run->reason());
    }
    return run;
}

// Its standard output, or why it failed.
std::expected<std::string, std::string> runTool(std::vector<std::string> arguments)
{
    auto run = runAccepted(std::move(arguments));
    if (!run) {
        return std::unexpected(run.error());
    }
    return run->standardOutput;
}

HelperReply failure(const std::string& text)
{
    return {false, trimmed(text)};
}

bool isMaskState(const std::string& state)
{
    return state == "masked" || state == "masked-runtime";
}

// The unit-file state of each sleep target, in their order.
std::expected<std::vector<std::string>, std::string> sleepTargetStates(const std::vector<std::string>& command)
{
    // `is-enabled` exits 1 when a unit is not enabled: that is an answer.
    auto output = runAccepted(command, {0, 1});
    if (!output) {
        return std::unexpected(output.error());
    }
    std::vector<std::string> states;
    std::istringstream lines(output->standardOutput);
    for (std::string line; std::getline(lines, line);) {
        states.push_back(trimmed(line));
    }
    if (states.size() != sleepTargets.size()) {
        // Not an answer: what the tool said instead (a manager it cannot
        // reach, say) is the reason.
        return std::unexpected(output->reason());
    }
    return states;
}

std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (std::ranges::find(sleepTargets, line) != sleepTargets.end()) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool linksToDevNull(const std::filesystem::path& link)
{
    std::error_code error;
    return std::filesystem::is_symlink(link, error) && std::filesystem::read_symlink(link, error) == "/dev/null";
}

}  // namespace

HelperCommands::HelperCommands(HelperPaths paths) : paths_(std::move(paths)) {}

HelperReply HelperCommands::perform(const HelperRequest& request, uid_t callerUID) const
{
    return std::visit(
        [&](const auto& operation) -> HelperReply {
            using Operation = std::decay_t<decltype(operation)>;
            if constexpr (std::is_same_v<Operation, ReadSleepDisabled>) {
                return readSleepDisabled();
            } else if constexpr (std::is_same_v<Operation, RestartDesktop>) {
                return restartDesktop(operation.userID, callerUID);
            } else if constexpr (std::is_same_v<Operation, ReportSettings>) {
                return reportSettings();
            } else {
                return setSleepDisabled(operation.disabled);
            }
        },
        request);
}

std::vector<std::string> HelperCommands::systemctl(std::vector<std::string> arguments) const
{
    std::vector<std::string> command{paths_.systemctl.string()};
    if (paths_.systemdRoot) {
        command.push_back("--root=" + paths_.systemdRoot->string());
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::filesystem::path HelperCommands::masksNote() const
{
    return paths_.stateDirectory / "sleep-masks";
}

HelperReply HelperCommands::reportSettings() const
{
    std::vector<std::string> arguments{"is-enabled"};
    arguments.insert(arguments.end(), sleepTargets.begin(), sleepTargets.end());
    const auto states = sleepTargetStates(systemctl(arguments));
    if (!states) {
        return failure(states.error());
    }
    const bool allMasked = std::ranges::all_of(*states, isMaskState);
    return {true, allMasked ? "SleepDisabled 1" : "SleepDisabled 0"};
}

HelperReply HelperCommands::readSleepDisabled() const
{
    const auto root = paths_.systemdRoot.value_or("/");
    const bool allMasked = std::ranges::all_of(sleepTargets, [&](const std::string& target) {
        return linksToDevNull(root / "etc/systemd/system" / target) ||
               linksToDevNull(root / "run/systemd/system" / target);
    });
    return {true, allMasked ? "1" : "0"};
}

HelperReply HelperCommands::setSleepDisabled(bool disabled) const
{
    // Requests run on threads of their own: one switch at a time keeps the
    // note of the helper's masks in step with the masks.
    static std::mutex switching;
    std::scoped_lock lock(switching);
    if (!disabled) {
        // Only the masks the helper made are lifted; an administrator's stay.
        const auto ours = readLines(masksNote());
        if (ours.empty()) {
            return {true, ""};
        }
        std::vector<std::string> arguments{"unmask", "--runtime"};
        arguments.insert(arguments.end(), ours.begin(), ours.end());
        auto output = runTool(systemctl(arguments));
        if (!output) {
            return failure(output.error());
        }
        std::error_code ignored;
        std::filesystem::remove(masksNote(), ignored);
        return {true, trimmed(*output)};
    }

    if (!paths_.systemdRoot && !std::filesystem::is_directory(paths_.systemdRuntimeDirectory)) {
        return {false, systemdNotRunningText};
    }
    std::vector<std::string> isEnabled{"is-enabled"};
    isEnabled.insert(isEnabled.end(), sleepTargets.begin(), sleepTargets.end());
    const auto states = sleepTargetStates(systemctl(isEnabled));
    if (!states) {
        return failure(states.error());
    }
    std::vector<std::string> toMask;
    for (std::size_t i = 0; i < sleepTargets.size(); ++i) {
        if (!isMaskState((*states)[i])) {
            toMask.push_back(sleepTargets[i]);
        }
    }
    if (toMask.empty()) {
        return {true, ""};
    }
    // Noted before masking, so a mask made by a run that then failed is still
    // lifted by the next "off".
    const auto earlier = readLines(masksNote());
    std::vector<std::string> noted = earlier;
    for (const auto& target : toMask) {
        if (std::ranges::find(noted, target) == noted.end()) {
            noted.push_back(target);
        }
    }
    if (std::string failureText; !writeMasksNote(noted, failureText)) {
        return failure(failureText);
    }
    std::vector<std::string> mask{"mask", "--runtime"};
    mask.insert(mask.end(), toMask.begin(), toMask.end());
    auto output = runTool(systemctl(mask));
    if (!output) {
        return failure(output.error() + rollBackMasks(toMask, earlier));
    }
    // The switch counts only when systemd reports every target masked; a
    // switch that did not take is taken back, so "off" is never left stuck.
    const auto after = sleepTargetStates(systemctl(isEnabled));
    std::string notMasked;
    for (std::size_t i = 0; after && i < sleepTargets.size(); ++i) {
        if (!isMaskState((*after)[i])) {
            notMasked += "\n" + sleepTargets[i] + ": " + (*after)[i];
        }
    }
    if (!after || !notMasked.empty()) {
        const std::string reason = after ? trimmed(*output) + notMasked : after.error();
        return failure(reason + rollBackMasks(toMask, earlier));
    }
    return {true, trimmed(*output)};
}

bool HelperCommands::writeMasksNote(const std::vector<std::string>& targets, std::string& failureText) const
{
    std::error_code error;
    if (targets.empty()) {
        std::filesystem::remove(masksNote(), error);
        return true;
    }
    std::string note;
    for (const auto& target : sleepTargets) {
        if (std::ranges::find(targets, target) != targets.end()) {
            note += target + "\n";
        }
    }
    std::filesystem::create_directories(paths_.stateDirectory, error);
    if (auto written = Platform::AtomicFile::write(masksNote(), note, Platform::AtomicFile::Access::standard);
        !written) {
        failureText = "状態を記録できません: " + masksNote().string() + ": " + written.error().message();
        return false;
    }
    return true;
}

// Lifts the masks one switch made, and only those; the note then lists what
// it listed before. Answers what went wrong, as lines to add to the reason.
std::string HelperCommands::rollBackMasks(const std::vector<std::string>& masked,
                                          const std::vector<std::string>& earlier) const
{
    std::vector<std::string> unmask{"unmask", "--runtime"};
    unmask.insert(unmask.end(), masked.begin(), masked.end());
    if (auto output = runTool(systemctl(unmask)); !output) {
        // The note keeps them, so the next "off" tries again.
        return "\n" + trimmed(output.error());
    }
    if (std::string failureText; !writeMasksNote(earlier, failureText)) {
        return "\n" + failureText;
    }
    return {};
}

HelperReply HelperCommands::restartDesktop(std::uint32_t userID, uid_t callerUID) const
{
    if (userID != callerUID) {
        return {false, callerMismatchText};
    }
    // One fixed name per run; -x matches whole process names only. pkill exits
    // 1 when nothing matched, which is an answer, not a failure.
    bool ended = false;
    std::string failures;
    for (const auto& name : desktopProcessNames) {
        const auto run = launch({paths_.pkill.string(), "-x", "-U", std::to_string(userID), name});
        if (run && run->terminatingSignal == 0 && run->exitStatus == 0) {
            ended = true;
        } else if (!run || run->terminatingSignal != 0 || run->exitStatus != 1) {
            const auto reason = trimmed(run ? run->reason() : run.error());
            failures += (failures.empty() ? "" : "\n") + name + ": " + reason;
        }
    }
    if (ended) {
        return {true, ""};
    }
    return {false, failures.empty() ? noDesktopProcessText : failures};
}

}  // namespace PowerHelper
