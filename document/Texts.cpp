/*
 * Holds the wording shown to the user in Japanese and English and hands it out by id. The rows are
 * compile-time data whose number and order the compiler checks, so an id serves directly as an
 * index. On first use they are copied into a table of std::string, and lookups return references
 * into it. Calls without a language pass the current one on to the overloads that take one.
 * FormatText picks a pattern, in the singular where the value named count is the number 1, and
 * FillPlaceholders puts the values in. The quick-help lines are kept apart and built the same way.
 */
#include "document/Texts.h"

#include <array>
#include <cstddef>
#include <string>

namespace {

// One text as plain pointers to literals. With no std::string in it the whole array can be
// constexpr, which the compile-time checks below need; TTextTable makes the strings later.
struct TTextRow {
    // Takes no part in a lookup at run time. It is there so that rowsInOrder can compare it with
    // the row's position.
    TTextId id;
    // Must not be null, since TTextTable builds a std::string from it. It serves for the count 1
    // as well, so there is no second Japanese form.
    const char* japanese;
    // The form for counts such as 0 and 2, and for 1 too where englishOne is left null.
    // Placeholders need the same names as in the Japanese, because one list of values fills either
    // language.
    const char* english;
    // English for the count 1, where it reads differently from other counts.
    const char* englishOne = nullptr;
};

// One row per text; the rows follow the order of TTextId (checked below).
constexpr TTextRow textRows[] = {
    {TTextId::MsgFileNotFound, "ファイルが見つかりません！", "File not found!"},
    {TTextId::MsgUnknownFormat, "未知の形式です！", "Unknown file format!"},
    {TTextId::MsgNoEventExport,
     "以降、イベントデータがエクスポート出来なくなりますが、宜しいですか？",
     "From now on the event data of this picture can no longer be exported. Continue?"},
    {TTextId::MsgClipboardNotBitmap, "クリップボードのデータはビットマップ形式ではありません。",
     "The clipboard does not hold a bitmap."},
    {TTextId::TextReplayFinished, "インポートファイル再生終了",
     "Replay of the imported file finished"},
    {TTextId::TextReplayStopped, "再生を停止しました", "Replay stopped"},
    {TTextId::TextReplaying, "インポートファイル再生中", "Replaying the imported file"},
    {TTextId::TextMemoryLabel, "レイヤ/ 使用メモリ ", "Layers / memory used "},
    {TTextId::MsgConfirmExit, "アプリケーションを終了しますか？", "Quit the application?"},
    {TTextId::MsgImageSaved, "画像を保存しました", "The image has been saved"},
    {TTextId::MsgEventsExported, "イベントファイルのエクスポートをしました。",
     "The event file has been exported."},
    {TTextId::MsgDangerousData, "危険なデータなのでインポートを中止します！",
     "The data is unsafe, so the import has been cancelled!"},
    {TTextId::MsgCaptured, "アクティブな画面をキャプチャしました",
     "The active picture has been captured"},
    {TTextId::MsgConfirmClose, "本当に閉じますか？", "Do you really want to close it?"},

    {TTextId::CaptionWarning, "警告", "Warning"},
    {TTextId::MsgEventPartBroken, "イベントデータ部が壊れています。イベントデータ出力は無効です。",
     "The event data part is broken. Event data export is disabled."},
    {TTextId::MsgNotDisplaySurface, "表示用画像ではありません(RiveRizereError)",
     "This is not a display image (RiveRizereError)"},
    {TTextId::MsgRecovered, "前回異常終了しましたので、ファイルを復帰します。",
     "The program did not end normally last time, so the picture is being recovered."},

    {TTextId::MsgCanvasTooLarge,
     "キャンバスの大きさが範囲外です（1～5000ピクセル）。処理を中止します。",
     "The canvas size is out of range (1 to 5000 pixels on each side). The operation has been "
     "cancelled."},
    {TTextId::MsgFileBroken, "ファイルが壊れています。読み込みを中止します。",
     "The file is damaged. Loading has been cancelled."},
    {TTextId::MsgSaveFailed, "ファイルを保存出来ませんでした。元のファイルはそのまま残っています。",
     "The file could not be saved. The previous file has been kept as it was."},
    {TTextId::MsgExportRefused, "この画像のイベントデータはエクスポート出来ません。",
     "The event data of this picture cannot be exported."},
    {TTextId::MsgOutOfMemory, "メモリが足りないため、この操作を中止しました。画像は元のままです。",
     "There is not enough memory for this operation. It has been cancelled and the picture "
     "left as it was."},

    {TTextId::NetWaiting, "<ゲストの入場を待っています>", "<Waiting for guests>"},
    {TTextId::NetPortBusy, "<ポートを開けません>", "<Cannot open the port>"},
    {TTextId::NetBadCanvas, "<キャンバス情報が不正の為 切断>",
     "<Disconnected: invalid canvas settings>"},
    {TTextId::NetServerClosed, "<サーバ切断>", "<Server closed>"},
    {TTextId::MsgServerDown, "サーバが落ちたので切断します。",
     "The server went down; disconnecting."},
    {TTextId::NetConnecting, "<サーバに接続 ({address}) >",
     "<Connecting to the server ({address}) >"},
    {TTextId::NetCannotConnect, "<接続出来ません>", "<Cannot connect>"},
    {TTextId::NetServerRecognised, "<サーバ認識>", "<Server found>"},
    {TTextId::NetWrongVersion, "<異バージョンの為 切断>", "<Disconnected: different version>"},
    {TTextId::NetRoomFull, "<満席の為 切断>", "<Disconnected: the room is full>"},
    {TTextId::NetPasswordFailed, "<パスワード認証失敗 切断>", "<Disconnected: wrong password>"},
    {TTextId::NetCanvasInfo, "<キャンバス情報取得>", "<Canvas information received>"},
    {TTextId::NetLayerCount, "<レイヤ枚数: {count}[枚/人]>", "<{count} layers per member>",
     "<{count} layer per member>"},
    {TTextId::NetConnected, "<接続完了>", "<Connected>"},
    {TTextId::NetLeft, "<{name} が退室 : 現在{count}人>", "<{name} has left : now {count} members>",
     "<{name} has left : now {count} member>"},
    {TTextId::NetDroppedStalled, "<{name} が受信しない為 切断 : 現在{count}人>",
     "<{name} was disconnected: not receiving : now {count} members>",
     "<{name} was disconnected: not receiving : now {count} member>"},
    {TTextId::NetJoined, "{name}({address}) が入場。現在{count}人。",
     "{name}({address}) has joined. Now {count} members.",
     "{name}({address}) has joined. Now {count} member."},
    {TTextId::NetDroppedBroken, "<{name} が壊れたデータを送った為 切断>",
     "<{name} sent broken data and was disconnected>"},
    {TTextId::NetDroppedFlood, "<{name} が送信しすぎた為 切断 : 現在{count}人>",
     "<{name} was disconnected: sending far too much : now {count} members>",
     "<{name} was disconnected: sending far too much : now {count} member>"},
    {TTextId::NetDroppedFull, "<{name} の記録が共有の絵の上限を超える為 切断 : 現在{count}人>",
     "<{name} was disconnected: its records would pass the picture's size limit : now {count} "
     "members>",
     "<{name} was disconnected: its records would pass the picture's size limit : now {count} "
     "member>"},
    {TTextId::NetPictureFull, "<共有の絵が上限の{size}に達した為 以降の記録は受け付けない>",
     "<The shared picture reached its size limit of {size}; it takes no more records>"},
    {TTextId::NetBrokenData, "<{name} のデータが壊れている為 以降を無視>",
     "<{name} sent broken data; nothing more of it is applied>"},
    {TTextId::NetForeignLayer, "<{name} が自分以外のレイヤを変更した為 無視>",
     "<{name} changed a layer that is not theirs; it was left out>"},
    {TTextId::NetCatchingUp, "<これまでの絵を取得中>", "<Catching up on the picture so far>"},
    {TTextId::NetCaughtUp, "<これまでの絵を反映完了>", "<Caught up on the picture so far>"},

    {TTextId::ChatWindowCaption, "チャットウィンドウ", "Chat window"},
    {TTextId::ChatLabelMessage, "メッセージ", "Message"},
    {TTextId::NetWindowCaption, "ネットワークウィンドウ", "Network window"},

    {TTextId::TextSizeTitle, "サイズ変更", "Change Canvas Size"},
    {TTextId::TextResolutionTitle, "解像度変更", "Change Resolution"},
    {TTextId::TextSettingSaved, "「設定を保存しました」", "\"The setting has been saved\""},
    {TTextId::MsgConfirmDeleteLayer, "アンドゥ出来ませんが、宜しいですか？",
     "This cannot be undone. Do you want to continue?"},
    {TTextId::TextPressureSizeOn, "筆圧サイズON", "Pressure changes size: ON"},
    {TTextId::TextPressureSizeOff, "筆圧サイズOFF", "Pressure changes size: OFF"},
    {TTextId::TextPressureAlphaOn, "筆圧透明度ON", "Pressure changes opacity: ON"},
    {TTextId::TextPressureAlphaOff, "筆圧透明度OFF", "Pressure changes opacity: OFF"},
    {TTextId::TextSmoothEdgeOn, "縁を滑らかにする", "Smooth edges"},
    {TTextId::TextSmoothEdgeOff, "縁を滑らかにしない", "Hard edges"},
    {TTextId::TextMinSize, "最小サイズ ", "Minimum size "},
    {TTextId::TextMaxWidth, "最大筆幅  ", "Maximum width  "},
    {TTextId::TextEffect, "効果 ", "Effect "},
    {TTextId::TextEnvironment, "環境影響 ", "Surroundings "},
    {TTextId::TextSoakSpeed, "浸透速度 ", "Soak speed "},
    {TTextId::TextPressureCorrection, "筆圧補正 ", "Pressure curve "},
    {TTextId::TextBrushPen, "『鉛筆/ペン』", "[Pencil/Pen]"},
    {TTextId::TextBrushWatercolour, "『水彩風』", "[Watercolour]"},
    {TTextId::TextBrushOldBlur, "『旧ぼかし』", "[Old blur]"},
    {TTextId::TextBrushNewBlur, "『新ぼかし』", "[New blur]"},
    {TTextId::TextBrushEraser, "『消しゴム』", "[Eraser]"},
    {TTextId::TextBrushInfo, "筆情報 : ", "Brush : "},

    {TTextId::MenuFile, "ﾌｧｲﾙ(&F)", "&File"},
    {TTextId::MenuFileNew, "新規作成(&N)...", "&New..."},
    {TTextId::MenuFileOpen, "開く(&O)...", "&Open..."},
    {TTextId::MenuFileClose, "閉じる(&C)", "&Close"},
    {TTextId::MenuFileSave, "保存(&S)", "&Save"},
    {TTextId::MenuFileSaveAs, "名前を付けて保存(&A)...", "Save &As..."},
    {TTextId::MenuFileSaveCopy, "複製の保存(&Y)...", "Save a Cop&y..."},
    {TTextId::MenuEventImport, "イベントファイルのインポート(&I)...", "&Import Event File..."},
    {TTextId::MenuEventExport, "イベントファイルのエクスポート(&E)...", "&Export Event File..."},
    {TTextId::MenuPreferences, "環境設定(&P)...", "&Preferences..."},
    {TTextId::MenuFileExit, "終了(&X)", "E&xit"},
    {TTextId::MenuEdit, "編集(&E)", "&Edit"},
    {TTextId::MenuUndo, "取り消し(&Z)", "Undo (&Z)"},
    {TTextId::MenuPaperResize, "用紙サイズ変更...", "Change Paper Size..."},
    {TTextId::MenuPaperResolution, "用紙解像度変更...", "Change Paper Resolution..."},
    {TTextId::MenuPaperColour, "現在の選択色を用紙色に設定(&P)",
     "Use the Current Colour as &Paper Colour"},
    {TTextId::MenuPaste, "クリップボードから貼り付け(&V)", "Paste from Clipboard (&V)"},
    {TTextId::MenuViewFlipVertical, "表示部分の上下反転", "Flip Visible Layers Upside Down"},
    {TTextId::MenuViewFlipHorizontal, "表示部分の左右反転", "Mirror Visible Layers"},
    {TTextId::MenuViewRotate180, "表示部分の180度回転", "Turn Visible Layers by 180 Degrees"},
    {TTextId::MenuViewNegaPosi, "表示部分のネガポジ反転", "Invert Colours of Visible Layers"},
    {TTextId::MenuRotateRight, "画像の右回転", "Rotate Picture Right"},
    {TTextId::MenuRotateLeft, "画像の左回転", "Rotate Picture Left"},
    {TTextId::MenuShow, "表示(&V)", "&View"},
    {TTextId::MenuZoomIn, "拡大表示\tCtrl+\"+\"", "Zoom In\tCtrl+\"+\""},
    {TTextId::MenuZoomOut, "縮小表示\tCtrl+\"-\"", "Zoom Out\tCtrl+\"-\""},
    {TTextId::MenuEventWait, "イベント再生にウェイトを掛ける", "Wait Between Replayed Events"},
    {TTextId::MenuEventStop, "イベント再生の停止", "Stop Event Replay"},
    {TTextId::MenuCopy, "表示画面のコピー（クリップボードへ）",
     "Copy the Picture (to the Clipboard)"},
    {TTextId::MenuCaptureSave, "デフォルトパスに年月日番号でBITMAP保存",
     "Save as BITMAP in the Default Folder by Date and Number"},
    {TTextId::MenuWindow, "ｳｨﾝﾄﾞｳ(&W)", "&Window"},
    {TTextId::MenuWindowCascade, "重ねて表示(&C)", "&Cascade"},
    {TTextId::MenuWindowTile, "並べて表示(&C)", "&Tile"},
    {TTextId::MenuWindowArrange, "ｱｲｺﾝの整列(&A)", "&Arrange Icons"},
    {TTextId::MenuWindowMinimize, "すべてをｱｲｺﾝ(&M)", "&Minimize All"},
    {TTextId::MenuShowAllTools, "全てのツールを表示", "Show All Tools"},
    {TTextId::MenuDefaultToolPositions, "ツール位置の初期化", "Reset Tool Positions"},
    {TTextId::MenuToolWindow, "ツールボックス表示", "Show Toolbox"},
    {TTextId::MenuColourWindow, "カラーパレット表示", "Show Colour Palette"},
    {TTextId::MenuBrushWindow, "ブラシツール表示", "Show Brush Tool"},
    {TTextId::MenuPreviewWindow, "プレビュー表示", "Show Preview"},
    {TTextId::MenuLayerWindow, "レイヤーウィンドウ表示", "Show Layer Window"},
    {TTextId::MenuNetwork, "ﾈｯﾄﾜｰｸ(&N)", "&Network"},
    {TTextId::MenuNetHomepage, "QuilloraのWebPageをブラウザで開く",
     "Open the Quillora Web Page in the Browser"},
    {TTextId::MenuNetUpload, "画像イベントデータのアップロードをブラウザで行う",
     "Upload Picture Event Data in the Browser"},
    {TTextId::MenuNetClient, "ネットワークウィンドウ表示 (&N)...", "Show &Network Window..."},
    {TTextId::MenuNetFinish, "ネットワークの終了 (&E)", "&End Networking"},
    {TTextId::MenuHelp, "ﾍﾙﾌﾟ(&H)", "&Help"},
    {TTextId::MenuQuickHelp, "簡易ヘルプウィンドウ表示(&H)...", "Show Quick &Help Window..."},
    {TTextId::MenuJapanese, "日本語(&J)", "日本語(&J)"},
    {TTextId::MenuEnglish, "English(&L)", "English(&L)"},

    {TTextId::NetTabStandby, "サーバ待機", "Host"},
    {TTextId::NetTabClient, "クライアント接続", "Join"},
    {TTextId::NetTabSettings, "ネットワーク設定", "Network settings"},
    {TTextId::NetLabelWidth, "幅", "Width"},
    {TTextId::NetLabelHeight, "高さ", "Height"},
    {TTextId::NetLabelPort, "ポート番号", "Port"},
    {TTextId::NetButtonStandby, "待機", "Wait for guests"},
    {TTextId::NetLabelAddress, "接続先IP", "Host IP address"},
    {TTextId::NetLabelMaxMembers, "最大人数", "Most members"},
    {TTextId::NetLabelLayers, "レイヤ数", "Layers"},
    {TTextId::NetLabelUser, "ユーザ名", "User name"},
    {TTextId::NetLabelPassword, "パスワード", "Password"},
    {TTextId::NewPictureCaption, "新規作成", "New picture"},
    {TTextId::NewPictureLabelWidth, "幅", "Width"},
    {TTextId::NewPictureLabelHeight, "高さ", "Height"},
    {TTextId::ColourWindowCaption, "カラーパレット", "Colour palette"},
    {TTextId::ColourStockHint,
     "良く使う色を保存出来ます。左クリックで取り出し、右クリックで現在の色をストック出来ます。",
     "You can stock colors. Click to get, RightClick to stock brush color."},
    {TTextId::LayerWindowCaption, "レイヤー管理ウィンドウ", "Layer window"},
    {TTextId::PreviewWindowCaption, "プレビュー表示", "Preview"},
    {TTextId::QuickHelpCaption, "簡易ヘルプウィンドウ", "Quick help"},
    {TTextId::PreferencesCaption, "環境設定", "Preferences"},
    {TTextId::PreferencesLabelJpeg, "JPEG保存品質", "JPEG quality"},
    {TTextId::ResolutionLabelWidth, "新規幅", "New width"},
    {TTextId::ResolutionLabelHeight, "新規高さ", "New height"},
    {TTextId::ResolutionKeepAspect, "画像の縦横比の固定", "Keep the aspect ratio"},
    {TTextId::ResolutionCaution, "(注) 主に、画像の縮小に使ってください。",
     "(Note) Use this mainly to make the picture smaller."},
    {TTextId::CanvasSizeLabelWidth, "幅", "Width"},
    {TTextId::CanvasSizeLabelHeight, "高さ", "Height"},
    {TTextId::CanvasSizeAnchorTopLeft, "左上寄せ", "Top left"},
    {TTextId::CanvasSizeAnchorTop, "上寄せ", "Top"},
    {TTextId::CanvasSizeAnchorTopRight, "右上寄せ", "Top right"},
    {TTextId::CanvasSizeAnchorLeft, "左寄せ", "Left"},
    {TTextId::CanvasSizeAnchorCentre, "中央", "Centre"},
    {TTextId::CanvasSizeAnchorRight, "右寄せ", "Right"},
    {TTextId::CanvasSizeAnchorBottomLeft, "左下寄せ", "Bottom left"},
    {TTextId::CanvasSizeAnchorBottom, "下寄せ", "Bottom"},
    {TTextId::CanvasSizeAnchorBottomRight, "右下寄せ", "Bottom right"},
    {TTextId::QuickHelpTabShortcuts, "ショートカット", "Shortcuts"},

    {TTextId::LayerMenu, "レイヤー", "Layer"},
    {TTextId::LayerMenuNewMultiply, "新規作成 (乗算レイヤ / 標準)",
     "New (multiply layer / standard)"},
    {TTextId::LayerMenuNewAdd, "新規作成 (加算レイヤ)", "New (add layer)"},
    {TTextId::LayerMenuNewSubtract, "新規作成 (減算レイヤ)", "New (subtract layer)"},
    {TTextId::LayerMenuDelete, "アクティブレイヤの削除", "Delete the active layer"},
    {TTextId::LayerMenuEdit, "編集", "Edit"},
    {TTextId::LayerMenuCombineVisible, "表示部分の統合", "Merge visible layers"},
    {TTextId::LayerMenuDuplicate, "アクティブレイヤの複製", "Duplicate the active layer"},
    {TTextId::LayerMenuCombineLower, "下のレイヤに統合", "Merge into the layer below"},
    {TTextId::LayerMenuFilter, "フィルタ", "Filter"},
    {TTextId::LayerMenuUpsideDown, "アクティブレイヤの上下反転",
     "Flip the active layer upside down"},
    {TTextId::LayerMenuMirror, "アクティブレイヤの左右反転", "Mirror the active layer"},
    {TTextId::LayerMenuNegaPosi, "アクティブレイヤのネガポジ反転",
     "Invert the colours of the active layer"},
    {TTextId::LayerMenuRotate180, "アクティブレイヤの180度回転",
     "Turn the active layer by 180 degrees"},

    {TTextId::NewPictureTabPreset, "プリセット{number}", "Preset {number}"},
    {TTextId::NewPictureTabClipboard, "クリップボード", "Clipboard"},
    {TTextId::UnitPixels, "[ pixel ]", "[ pixel ]"},
    {TTextId::UnitPercent, "[%]", "[%]"},
    {TTextId::CanvasSizeAnchorGroup, "元の画像の位置", "Place of the old picture"},
    {TTextId::ResolutionTabPixels, "ピクセル指定", "Pixels"},
    {TTextId::ResolutionTabPercent, "パーセント指定", "Percent"},
    {TTextId::PreferencesBrushOutline, "ブラシの輪郭をカーソルで表示する",
     "Show the brush outline at the cursor"},
    {TTextId::PreferencesTabletNote,
     "タブレットの補正範囲 (TabletCorrect) は、この環境では効果がありません。"
     "Qt がタブレットの入力範囲を取得できないためです。",
     "The tablet correction rectangle (TabletCorrect) has no effect on this platform, since Qt "
     "does not expose the tablet's device area."},
    {TTextId::ReplayCaption, "イベント再生オプション", "Event replay options"},
    {TTextId::ReplayScaleGroup, "再生倍率", "Replay scale"},
    {TTextId::ReplayPlain, "等倍再生 (推奨)", "Replay at the recorded size (recommended)"},
    {TTextId::ReplayScaled, "拡大縮小再生", "Replay enlarged or reduced"},
    {TTextId::ReplayScaleBox, "倍率設定", "Scale"},
    {TTextId::ReplayScaleTimes, "倍で再生", "times the recorded size"},
    {TTextId::ReplayNoteScaled, "・拡縮再生時のデータ再現は、保証出来ません",
     "- A scaled replay may not reproduce the picture exactly"},
    {TTextId::ReplayNoteAppend, "・再生後のデータ追記は不具合を起こします",
     "- Drawing more after the replay can cause faults"},
    {TTextId::ReplayCancel, "ｷｬﾝｾﾙ", "Cancel"},
    {TTextId::MsgConfirmCombine, "取り消し出来ませんが、統合しますか？",
     "This cannot be undone. Merge the layers?"},
    {TTextId::MsgCombineRefused, "別種レイヤの統合は出来ません！",
     "Layers of different kinds cannot be merged!"},
    {TTextId::BrushHintEffectWatercolour, "最初に触れた色が、どれだけ描画色に影響するか",
     "How much the colour first touched mixes into the paint"},
    {TTextId::BrushHintEffectBlur, "どれだけ強力にボカシをかけるか", "How strongly it blurs"},
    {TTextId::BrushHintEnvironment, "描画周囲の色がどれだけ影響するか",
     "How much the colours around the stroke pull the paint"},
    {TTextId::BrushHintSpeed, "選択している色に変化するまでのストローク距離長",
     "Stroke length until the paint turns into the chosen colour"},
    {TTextId::MsgNotRegularFile, "通常のファイルではありません", "not a regular file"},
    {TTextId::MsgFolderNotFile, "フォルダです。通常のファイルではありません。",
     "This is a directory, not a regular file."},
    {TTextId::MsgFileUnreadable, "ファイルを開けませんでした。", "The file could not be opened."},
    {TTextId::MsgSaveFailedReason, "ファイルを保存出来ませんでした（{reason}）。",
     "The file could not be saved ({reason})."},
    {TTextId::MsgSaveFailedKept,
     "ファイルを保存出来ませんでした（{reason}）。元のファイルはそのまま残っています。",
     "The file could not be saved ({reason}). The previous file has been kept as it was."},
    {TTextId::SelectionWindowCaption, "選択範囲Win", "Selections"},
    {TTextId::MenuSelectionWindow, "選択範囲表示", "Show Selections"},
    {TTextId::ColourSwatchHint, "現在選択されている色です。", "The colour chosen now."},
    {TTextId::ColourComponentHint, "赤・緑・青の値（0～255）を入力して Enter で決定します。",
     "Type red, green or blue (0 to 255) and press Enter."},
    {TTextId::ColourHexHint, "色を16進数（#RRGGBB）で入力して Enter で決定します。",
     "Type the colour as hex (#RRGGBB) and press Enter."},
    {TTextId::MsgColourBadComponent, "0～255の整数を入力してください。",
     "Type a whole number from 0 to 255."},
    {TTextId::MsgColourBadHex, "#RRGGBB の形（16進数6桁）で入力してください。",
     "Type six hex digits, as #RRGGBB."},
    {TTextId::ToolPaletteCaption, "ツール", "Tools"},
    {TTextId::ToolHintBrush, "ブラシ (B)", "Brush (B)"},
    {TTextId::ToolHintMove, "レイヤの移動 (V)", "Move the layer (V)"},
    {TTextId::ToolHintEyedropper, "スポイト (I)", "Eyedropper (I)"},
    {TTextId::ToolHintLine, "直線 (N)／回転した表示を元に戻します",
     "Straight line (N); also turns a rotated view back"},
    {TTextId::ToolHintFillRect, "矩形の塗りつぶし", "Fill a rectangle"},
    {TTextId::ToolHintEraseRect, "矩形の消去 (X)", "Erase a rectangle (X)"},
    {TTextId::ToolHintFillPolygon, "多角形の塗りつぶし", "Fill a polygon"},
    {TTextId::ToolHintErasePolygon, "多角形の消去", "Erase a polygon"},
    {TTextId::ToolHintHand, "手のひら (H)／ダブルクリックで等倍表示",
     "Hand (H); double-click for 100 %"},
    {TTextId::ToolHintRotate, "表示の回転", "Rotate the view"},
    {TTextId::ToolHintZoomIn, "拡大", "Zoom in"},
    {TTextId::ToolHintZoomOut, "縮小", "Zoom out"},
};

// Relies on Count standing directly after the last text in TTextId, so that its value is the
// number of texts. It sizes the tables and is the bound for the index checks.
constexpr size_t textCount = static_cast<size_t>(TTextId::Count);
// The array takes its length from its initialisers, so a text added to TTextId without a row, or a
// row without an id, stops the build here.
static_assert(sizeof(textRows) / sizeof(textRows[0]) == textCount, "one row per text");

// Walks the rows at compile time and compares each id with its position. The lookups go straight
// to the index without a search, so two swapped rows would show the wrong text for both ids.
constexpr bool rowsInOrder() {
    for (size_t i = 0; i < textCount; ++i) {
        // With the first two rows exchanged, row 0 would carry the id of value 1, and the check
        // would fail at i = 0.
        if (static_cast<size_t>(textRows[i].id) != i) return false;
    }
    return true;
}
// Together with the count check this gives exactly one row for each value from 0 to textCount - 1:
// no gap, no duplicate.
static_assert(rowsInOrder(), "rows follow the order of TTextId");

// The quick-help lines: Japanese, and English beginning with the same key
// names.
const char* const quickHelpRows[QuickHelpLineCount][2] = {
    {"[Ctrl][+] / [F5] 『ズームイン』", "[Ctrl][+] / [F5]  \"Zoom in\""},
    {"[Ctrl][-] / [F6] 『ズームアウト』", "[Ctrl][-] / [F6]  \"Zoom out\""},
    {"[SPACE][Ctrl][クリック] 『ズームイン』", "[SPACE][Ctrl][Click] \"Zoom in\""},
    {"[SPACE][Ctrl][Alt][クリック] 『ズームアウト』", "[SPACE][Ctrl][Alt][Click] \"Zoom out\""},
    {"", ""},
    {"[Ctrl][Alt][+] 『ズームイン（ウィンドウサイズ自動変更）』",
     "[Ctrl][Alt][+] \"Zoom in (the window follows the picture)\""},
    {"[Ctrl][Alt][-] 『ズームアウト（ウィンドウサイズ自動変更）』",
     "[Ctrl][Alt][-] \"Zoom out (the window follows the picture)\""},
    {"[Ctrl][Z] 『アンドゥ （各レイヤに対して最大８回）』",
     "[Ctrl][Z] \"Undo (up to 8 steps on each layer)\""},
    {"", ""},
    {"[Delete] 『アクティブレイヤを無色化する』", "[Delete] \"Clear the active layer\""},
    {"[Insert] 『アクティブレイヤを描画色で塗りつぶす』",
     "[Insert] \"Fill the active layer with the brush colour\""},
    {"", ""},
    {"[SPACE][ドラッグ] 『表示画面のスクロール』", "[SPACE][Drag] \"Scroll the view\""},
    {"[Alt][ドラッグ] 『表示画面の一時的な回転 ([Alt]で戻る)』",
     "[Alt][Drag] \"Turn the view for a while ([Alt] turns it back)\""},
    {"[Ctrl][Alt][ドラッグ] 『横移動で、ペンサイズを変更』",
     "[Ctrl][Alt][Drag] \"Move sideways to change the brush size\""},
    {"[右クリック] 又は [Shift]『スポイト：カーソル位置の色を、描画色に取り込む』",
     "[Right click] or [Shift] \"Dropper: take the colour under the cursor as the brush "
     "colour\""},
    {"[Ctrl+スポイト] 『アクティブレイヤの色を取り込む』",
     "[Ctrl+Spoit] \"Take the colour of the active layer only\""},
    {"", ""},
    {"[Tab]  『ツールウィンドウの表示・非表示切り替え』",
     "[Tab] \"Show or hide the tool windows\""},
    {"[A] 『描画ツール・ペンに切り替え』", "[A] \"Switch to the pen\""},
    {"[S] 『描画ツール・水彩に切り替え』", "[S] \"Switch to the watercolour brush\""},
    {"[D] 『描画ツール・水滴に切り替え』", "[D] \"Switch to the blur brush\""},
    {"[F] 『描画ツール・消しゴムに切り替え』", "[F] \"Switch to the eraser\""},
    {"[E] 『描画ツールの、ひとつ左の設定にする』", "[E] \"Take the brush's preset to the left\""},
    {"[R] 『描画ツールの、ひとつ右の設定にする』", "[R] \"Take the brush's preset to the right\""},
    {"[ぼかし筆にダブルクリックで切りかえ] 『旧ぼかし筆に』",
     "[Double-click the blur brush] \"Switch to the old blur brush\""},
    {"", ""},
    {"[Ctrl+レイヤ可視/不可視ボタンのクリック] 可視/不可視状態の全体反転』",
     "[Ctrl+click a layer's visibility button] \"Show the hidden layers and hide the shown "
     "ones\""},
};

// Both TLanguage values are used as indices below this size. A third language needs more than a
// larger number here: a column in both row arrays, the filling code of both tables and a case in
// languageIndex.
constexpr size_t languageCount = 2;

// Each text in both languages, in its general form and in the form for the
// count 1 (the same where a language does not tell them apart).
struct TTextTable {
    // Indexed by language first, then by text id. The strings are not changed after construction,
    // so references to them stay good while the table lives.
    std::array<std::array<std::string, textCount>, languageCount> general;
    // Same layout as general, with a string in every slot, so CountedText can pick a table by the
    // count alone and needs no fallback of its own.
    std::array<std::array<std::string, textCount>, languageCount> one;
    // Copies the rows into strings, once for the whole run. Both tables are filled in a single
    // pass, so no slot is left at its default.
    TTextTable() {
        const size_t japanese = static_cast<size_t>(TLanguage::Japanese);
        const size_t english = static_cast<size_t>(TLanguage::English);
        for (size_t i = 0; i < textCount; ++i) {
            // Japanese has one wording for all counts, so both tables get the same text.
            general[japanese][i] = one[japanese][i] = textRows[i].japanese;
            general[english][i] = textRows[i].english;
            // A row without its own singular falls back to the general English. NetLeft has one
            // and gets "now {count} member" here, while MsgFileNotFound gets "File not found!" in
            // both tables.
            one[english][i] =
                textRows[i].englishOne != nullptr ? textRows[i].englishOne : textRows[i].english;
        }
    }
};

// Gives access to the one table, built at the first call. A text can therefore be asked for even
// while other static objects are still being constructed, whatever their order.
const TTextTable& table() {
    // The language initialises a local static once, even if several threads arrive together. It
    // lives until the program ends, which is what allows Text and CountedText to return
    // references.
    static const TTextTable instance;
    return instance;
}

// Shared by the overloads that take no language; they read it at the time of the call. It is
// Japanese until SetTextLanguage is called.
TLanguage currentLanguage = TLanguage::Japanese;

// The answer for an id out of range. The lookups return a reference, so they need a string that
// outlives the call; a temporary would be gone before the caller could read it.
const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

// Turns a language into an index that is certain to fit the tables. A value that is not English,
// even one outside the enumeration, is taken as Japanese, so callers need no check of their own.
size_t languageIndex(TLanguage language) {
    return language == TLanguage::English ? static_cast<size_t>(TLanguage::English)
                                          : static_cast<size_t>(TLanguage::Japanese);
}

// Decides which characters may stand between the braces of a placeholder. The ranges are spelt
// out, so the answer does not depend on the locale, and the bytes of Japanese characters in UTF-8,
// which lie above 0x7F, fail whether char is signed or not.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Searches the list in order, so the first of two values with the same name wins. The pointer
// leads into the caller's list and is good only while that list lives. Null means no value has
// this name; case counts.
const TTextValue* valueNamed(std::string_view name, std::initializer_list<TTextValue> values) {
    // The loop variable has to be a reference: the address of a copy would be invalid after the
    // return.
    for (const TTextValue& value : values) {
        if (value.FName == name) return &value;
    }
    return nullptr;
}

}  // namespace

// Takes effect for later calls. References and strings obtained earlier keep the old language, so
// whatever displays them must fetch its texts again after a change.
void SetTextLanguage(TLanguage language) {
    currentLanguage = language;
}

TLanguage TextLanguage() {
    return currentLanguage;
}

// The reference belongs to the language current now. A later change does not alter the string
// behind it.
const std::string& Text(TTextId id) {
    return Text(id, currentLanguage);
}

// Returns the general form, with its placeholders unfilled. The reference stays valid for the rest
// of the run, so the caller may keep it without a copy.
const std::string& Text(TTextId id, TLanguage language) {
    const size_t index = static_cast<size_t>(id);
    // Count itself is refused here as well, being equal to textCount. A negative value would
    // become a very large size_t and be caught by the same test.
    if (index >= textCount) return emptyText();
    return table().general[languageIndex(language)][index];
}

const std::vector<std::string>& QuickHelpLines() {
    return QuickHelpLines(currentLanguage);
}

// Both languages are built together at the first call, whichever is asked for, and later calls
// just pick one of the two lists.
const std::vector<std::string>& QuickHelpLines(TLanguage language) {
    // The lambda runs once, to initialise the static. After that the vectors are const, so
    // references to them and to their lines do not move.
    static const std::array<std::vector<std::string>, languageCount> lines = [] {
        std::array<std::vector<std::string>, languageCount> made;
        // One row adds one line to both lists, so they have equal length and a line number means
        // the same help entry in either language.
        for (const auto& row : quickHelpRows) {
            // Both pointers of the row must be non-null, since a std::string is made from each.
            // The array has the fixed size QuickHelpLineCount, so that number and the rows must be
            // changed together.
            made[static_cast<size_t>(TLanguage::Japanese)].push_back(row[0]);
            made[static_cast<size_t>(TLanguage::English)].push_back(row[1]);
        }
        return made;
    }();
    return lines[languageIndex(language)];
}

// Chooses between singular and general form but does not insert the number: {count} is still in
// the result, and FormatText fills it afterwards.
const std::string& CountedText(TTextId id, int64_t count, TLanguage language) {
    const size_t index = static_cast<size_t>(id);
    // The same bound as in Text, needed again because this lookup does not go through it.
    if (index >= textCount) return emptyText();
    const TTextTable& texts = table();
    // Exactly 1 takes the singular; 0, 2 and -1 take the general form. For NetLayerCount in
    // English, 1 gives "<{count} layer per member>" and 0 gives "<{count} layers per member>".
    return count == 1 ? texts.one[languageIndex(language)][index]
                      : texts.general[languageIndex(language)][index];
}

// A value given as text. It is inserted as it stands and has no influence on the choice between
// singular and general form, even if it reads "1".
TTextValue::TTextValue(std::string_view name, std::string_view text) : FName(name), FText(text) {}

// Keeps the number beside its decimal text: the text goes into the pattern, while FIsNumber and
// FNumber let FormatText choose the form. std::to_string adds no grouping, so 5000 reads "5000".
TTextValue::TTextValue(std::string_view name, int64_t number)
    : FName(name), FText(std::to_string(number)), FIsNumber(true), FNumber(number) {}

// Goes through the pattern once, from left to right. Inserted text is not searched again, so a
// member whose name is "{count}" appears under just that name. A placeholder without a matching
// value stays in the result, braces included.
std::string FillPlaceholders(std::string_view pattern, std::initializer_list<TTextValue> values) {
    std::string out;
    // A starting size, not a limit: the string grows if the values are longer than their
    // placeholders.
    out.reserve(pattern.size());
    // Everything before this position has already been dealt with. It moves forward on each pass
    // that continues, so the loop ends.
    size_t at = 0;
    while (at < pattern.size()) {
        const size_t open = pattern.find('{', at);
        // No brace is left; the append after the loop takes over the remaining text.
        if (open == std::string_view::npos) break;
        // Will stop at the first character that cannot be part of a name. For "<{count} layers per
        // member>" open is 1 and close runs from 2 to 7, where the closing brace stands.
        size_t close = open + 1;
        while (close < pattern.size() && isNameCharacter(pattern[close])) ++close;
        // The bound is tested first, because an unclosed brace can take close to the end of the
        // pattern. The last condition rejects "{}", which has no name in it.
        const bool isPlaceholder =
            close < pattern.size() && pattern[close] == '}' && close > open + 1;
        // The name lies between the braces: with open 1 and close 7, five characters from position
        // 2, "count". A null covers both a brace that starts no placeholder and a name not in the
        // list.
        const TTextValue* value =
            isPlaceholder ? valueNamed(pattern.substr(open + 1, close - open - 1), values)
                          : nullptr;
        if (value == nullptr) {
            // Not ours to fill: the brace stays and the search goes on after it.
            out.append(pattern, at, open + 1 - at);
            // Steps past this one brace, not past the whole run. In "{{name}" the first brace is
            // kept as text and the second still begins a placeholder that is filled.
            at = open + 1;
            continue;
        }
        // Copies the plain text since the last position, up to but without the brace. In the
        // example this is "<", from 0 to 1.
        out.append(pattern, at, open - at);
        out += value->FText;
        // Continues after the closing brace, here at 8. With count 3 the result so far is "<3",
        // and the tail makes it "<3 layers per member>".
        at = close + 1;
    }
    // Adds what follows the last placeholder, or the whole pattern if it has none. The position is
    // at most the length of the pattern, as append requires; equal to it, nothing is added.
    out.append(pattern, at, std::string_view::npos);
    return out;
}

// Uses the language current at the time of the call. The result is a string of its own, so a later
// change of language does not touch it.
std::string FormatText(TTextId id, std::initializer_list<TTextValue> values) {
    return FormatText(id, currentLanguage, values);
}

// Chooses the pattern first and fills it second, since the singular differs in the words around
// the number. An id out of range gives an empty pattern and so an empty result.
std::string FormatText(TTextId id, TLanguage language, std::initializer_list<TTextValue> values) {
    // The name "count" is special: it alone decides the form. A number under another name, such as
    // {number} in the preset tab, is simply inserted.
    const TTextValue* count = valueNamed("count", values);
    // The null test must come before FIsNumber is read. NetLeft in English with count 1 ends in
    // "now 1 member>", with 2 in "now 2 members>"; without a numeric count the general form is
    // used.
    const std::string& pattern = count != nullptr && count->FIsNumber
                                     ? CountedText(id, count->FNumber, language)
                                     : Text(id, language);
    // The count is still in the list, so its {count} is filled here together with the other
    // values.
    return FillPlaceholders(pattern, values);
}
