/*
 * Builds the notice for a capture the desktop will not hand over, choosing the title and text by
 * reason and the noun by subject; only the refused case carries the reset command, and the other
 * cases leave it empty.
 */
#include "Core/Support/DesktopCaptureNotice.h"

DesktopCaptureNotice DesktopCaptureNotice::make(Subject subject, Reason reason, const std::string& resetCommand)
{
    // Every case picks its title from this flag, and the refused message splices the subject's
    // noun into one shared sentence, so screenshots and colour picks use the same text around it.
    const bool screenshot = subject == Subject::screenshot;
    switch (reason) {
    case Reason::refused:
        return {
            .title = screenshot ? "デスクトップがスクリーンショットを拒否しています"
                                : "デスクトップが画面の色の読み取りを拒否しています",
            .message = std::string("以前の確認で「拒否」が選ばれたため、デスクトップはこのアプリに画面の") +
                       (screenshot ? "撮影" : "色の読み取り") +
                       "を許可せず、確認も表示しません。デスクトップの設定にこの項目はありません。"
                       "もう一度許可するには、端末で次のコマンドを実行してから、やり直してください。",
            .command = resetCommand,
        };
    case Reason::declined:
        return {
            .title = screenshot ? "デスクトップがスクリーンショットを取り消しました"
                                : "デスクトップが画面の色の読み取りを取り消しました",
            .message = "デスクトップのポータルが確認を表示できずに取り消しました。"
                       "KDE Plasmaでは、Plasmaのデスクトップ一式（plasma-desktop）が"
                       "インストールされているか確認してください。",
            .command = {},
        };
    // Failed breaks out instead of returning here, so it and any value outside the three cases
    // fall through to the general notice below, which offers no command.
    case Reason::failed: break;
    }
    return {
        .title = screenshot ? "スクリーンショットを撮影できませんでした" : "画面の色を読み取れませんでした",
        .message = "デスクトップのポータルが画面を渡しませんでした。"
                   "xdg-desktop-portalとデスクトップ用のバックエンド（GNOMEではxdg-desktop-portal-gnome、"
                   "KDE Plasmaではxdg-desktop-portal-kdeとPlasmaのデスクトップ一式）が"
                   "インストールされているか確認してください。",
        .command = {},
    };
}
