/*
 * Turns the helper connection's replies into text or a PowerHelperClientError, and gives each
 * error kind its user-facing message. runPMSet forwards the arguments with the fixed timeout, then
 * maps the reply. A transport failure becomes connectionFailed, a reply flagged unsuccessful
 * becomes commandFailed carrying the reply text, and a success passes its text on.
 */
#include "Core/Services/PowerHelperClient.h"

std::string PowerHelperClientError::description() const
{
    switch (kind) {
    case Kind::registrationFailed:
        return "Quorvelの補助ツール登録に失敗しました。" + detail;
    case Kind::connectionFailed:
        return "Quorvelの補助ツールに接続できませんでした。" + detail;
    case Kind::commandFailed:
        // A command failure shows the helper's own text alone when there is any, and the generic
        // message otherwise.
        return detail.empty() ? "Quorvelの補助ツール操作に失敗しました。" : detail;
    case Kind::requiresApproval:
        return "Quorvelの補助ツールを登録しました。システム設定の「一般 > ログイン項目と機能拡張」で承認してから、"
               "もう一度オンにしてください。";
    }
    return {};
}

PowerHelperClient::PowerHelperClient(Platform::HelperConnection& connection) : connection_(connection) {}

PowerHelperClient& PowerHelperClient::shared()
{
    static PowerHelperClient client(Platform::HelperConnection::system());
    return client;
}

void PowerHelperClient::runPMSet(std::vector<std::string> arguments, Completion completion)
{
    connection_.send(std::move(arguments), requestTimeout,
                     [completion = std::move(completion)](Platform::HelperConnection::Result result) mutable {
                         if (!result) {
                             const auto& failure = result.error();
                             completion(std::unexpected(PowerHelperClientError{
                                 PowerHelperClientError::Kind::connectionFailed,
                                 failure.timedOut ? "応答がタイムアウトしました。" : failure.detail}));
                             return;
                         }
                         // A reply without text counts as empty, both as an error detail and as a
                         // successful answer.
                         std::string text = result->text.value_or("");
                         if (!result->success) {
                             completion(std::unexpected(
                                 PowerHelperClientError{PowerHelperClientError::Kind::commandFailed, std::move(text)}));
                             return;
                         }
                         completion(std::move(text));
                     });
}
