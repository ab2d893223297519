/*
 * Talks to the privileged power helper and explains its failures. runPMSet sends an argument
 * vector through sendOnce, which maps the connection's reply to text or a PowerHelperClientError.
 * On failure, retry decides whether a second request is worth sending, checking the installed
 * files first. The pending pauses and the alive_ token are shared between these calls and the
 * callbacks they leave behind.
 */
#include "Core/Power/PowerHelperClient.h"

#include <unistd.h>

#include <algorithm>

#include "Platform/AppPaths.h"

std::string PowerHelperClientError::description() const
{
    switch (kind) {
    case Kind::registrationFailed:
        // Registering is installing: what a user can do comes first, the
        // missing files after it.
        return "この機能は、インストールしたQuorvelで使えます（必要な補助ツールが見つかりません）。" + detail;
    case Kind::connectionFailed: return "Quorvelの補助ツールに接続できませんでした。" + detail;
    // An unsuccessful reply with no text falls back to a general message; otherwise the helper's
    // own text is shown as it is.
    case Kind::commandFailed: return detail.empty() ? "Quorvelの補助ツール操作に失敗しました。" : detail;
    case Kind::requiresApproval:
        return "Quorvelの補助ツールを登録しました。システム設定の「一般 > ログイン項目と機能拡張」で承認してから、"
               "もう一度オンにしてください。";
    }
    return {};
}

bool PowerHelperClientError::shouldRefreshRegisteredHelper() const
{
    // Matching either phrasing in the reply detail sends retry down the refusal path with its
    // pause.
    return kind == Kind::commandFailed && (detail.find("許可されていないpmset操作") != std::string::npos ||
                                           detail.find("許可されていない補助ツール操作") != std::string::npos);
}

PowerHelperInstallation PowerHelperInstallation::installed()
{
    // The helper lies in the application's own installation, <prefix>/libexec/quorvelai.
    const auto program =
        Platform::AppPaths::shared().resourcesDirectory() / "../../libexec/quorvelai/QuorvelPowerHelper";
    // lexically_normal drops the .. steps without touching the file system; for example, resources
    // at <prefix>/share/quorvelai give <prefix>/libexec/quorvelai/QuorvelPowerHelper.
    return {QUORVELAI_INSTALLED_HELPER_POLICY, QUORVELAI_INSTALLED_HELPER_ACTIVATION, program.lexically_normal()};
}

std::optional<std::string> PowerHelperInstallation::missingFilesReport() const
{
    std::string missing;
    for (const auto& file : {busPolicy, busActivation, program}) {
        std::error_code error;
        // The error_code form never throws, and a file whose presence cannot be checked counts as
        // missing.
        if (!std::filesystem::exists(file, error)) {
            missing += "\n見つからないファイル: " + file.string();
        }
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    return missing;
}

PowerHelperClient::PowerHelperClient(Platform::HelperConnection& connection, PowerHelperInstallation installation,
                                     std::chrono::milliseconds timeout, Platform::Clock& clock)
    : connection_(connection), installation_(std::move(installation)), timeout_(timeout), clock_(clock)
{
}

PowerHelperClient& PowerHelperClient::shared()
{
    // Made on first use with the system connection and the default installation, timeout and
    // clock.
    static PowerHelperClient client(Platform::HelperConnection::system());
    return client;
}

void PowerHelperClient::runPMSet(std::vector<std::string> arguments, Completion completion)
{
    sendOnce(arguments, [this, alive = std::weak_ptr(alive_), arguments,
                         completion = std::move(completion)](Result first) mutable {
        // Success, or a client already destroyed, ends here with the first result; the captured
        // copy of the arguments serves the second request.
        if (first || alive.expired()) {
            completion(std::move(first));
            return;
        }
        retry(std::move(arguments), first.error(), std::move(completion));
    });
}

void PowerHelperClient::retry(std::vector<std::string> arguments, const PowerHelperClientError& first,
                              Completion completion)
{
    const bool refused = first.shouldRefreshRegisteredHelper();
    // Only a refusal or a connection failure earns a second try; any other failure, such as a
    // plain command error, goes to the caller unchanged.
    if (!refused && !first.shouldAttemptRegistration()) {
        completion(std::unexpected(first));
        return;
    }
    // Before retrying, absent installed files turn either failure into registrationFailed with the
    // file list.
    if (auto missing = installation_.missingFilesReport()) {
        completion(std::unexpected(
            PowerHelperClientError{PowerHelperClientError::Kind::registrationFailed, std::move(*missing)}));
        return;
    }
    if (!refused) {
        // A connection failure is resent at once; this second send has no retry of its own, so at
        // most two requests go out.
        sendOnce(std::move(arguments), std::move(completion));
        return;
    }
    // A helper that refused may be an earlier build the bus is still running:
    // give it a moment to be replaced before the second and last request.
    std::erase_if(pauses_, [](const Platform::ClockTimer& pause) { return !pause.isPending(); });
    pauses_.push_back(
        clock_.schedule(pauseBeforeRetryAfterRefusal, [this, arguments = std::move(arguments), completion]() mutable {
            sendOnce(std::move(arguments), std::move(completion));
        }));
}

void PowerHelperClient::sendOnce(std::vector<std::string> arguments, Completion completion)
{
    connection_.send(std::move(arguments), timeout_,
                     [completion = std::move(completion)](Platform::HelperConnection::Result result) mutable {
                         if (!result) {
                             const auto& failure = result.error();
                             completion(std::unexpected(PowerHelperClientError{
                                 PowerHelperClientError::Kind::connectionFailed,
                                 failure.timedOut ? "応答がタイムアウトしました。" : failure.detail}));
                             return;
                         }
                         std::string text = result->text.value_or("");
                         if (!result->success) {
                             completion(std::unexpected(
                                 PowerHelperClientError{PowerHelperClientError::Kind::commandFailed, std::move(text)}));
                             return;
                         }
                         completion(std::move(text));
                     });
}

void PowerHelperClient::restartFinder(sigc::slot<void(std::expected<void, PowerHelperClientError>)> completion)
{
    // The marker argument and this process's user id as decimal text (uid 1000 gives
    // {"__quorvelai_restart_finder", "1000"}) take the same send-and-retry path.
    runPMSet({"__quorvelai_restart_finder", std::to_string(getuid())},
             [completion = std::move(completion)](Result reply) mutable {
                 if (!reply) {
                     completion(std::unexpected(reply.error()));
                     return;
                 }
                 completion({});
             });
}
