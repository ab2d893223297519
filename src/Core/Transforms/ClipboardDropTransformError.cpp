/*
 * Turns each failure code into the Japanese sentence the shelf shows. It fills in `detail` or
 * `exitStatus` where the code carries one.
 */
#include "Core/Transforms/ClipboardDropTransformError.h"

std::string ClipboardDropTransformError::description() const
{
    switch (code) {
    case Code::unsupportedImageEncoder: return detail + " の出力エンコーダが利用できません。";
    case Code::externalImageToolUnavailable:
        // The encoders' Debian packages are named after their programs.
        return detail + "が見つかりません。画像を圧縮するには " + detail + " パッケージをインストールしてください。";
    case Code::processFailed: return "外部プロセスが失敗しました。終了コード: " + std::to_string(exitStatus);
    case Code::unsupportedOperation: return "このファイル形式は処理できません。";
    case Code::imageDecodeFailed: return "画像を読み込めませんでした。";
    case Code::imageWriteFailed: return "画像を書き出せませんでした。";
    case Code::videoExportUnavailable: return "動画を書き出せませんでした。";
    case Code::sourceTooLarge: return "ファイルが大きすぎるため処理できません（上限 " + detail + "）。";
    case Code::outOfMemory: return "メモリが足りないため処理できませんでした。";
    case Code::animationUnsupported: return "アニメーション画像はこの処理に対応していません。";
    case Code::imageTooLargeForFormat:
        // Here exitStatus holds the format's longest allowed side in pixels, not a process status.
        return detail + " の画像は縦横とも " + std::to_string(exitStatus) +
               " ピクセルまでのため、この画像は変換できません。";
    case Code::resizeTooLarge: return "画像が大きすぎるため、リサイズできません。";
    case Code::cancelled: return {};
    case Code::platformFailure: return detail;
    }
    // Reached only for a value outside the enumerators, which gives an empty text like
    // `cancelled`.
    return {};
}
