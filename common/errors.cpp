/* common/errors.cpp: every error code with its English and Japanese text.
 * This file is compiled with -fexec-charset=CP932, so the Japanese literals below are
 * stored as code page 932 (Shift-JIS) bytes, which the ANSI message box shows as they are. */
#include "common/common.h"

const ErrorMessage kErrorMessages[ERROR_COUNT] = {
    {"ER2000", "Could not get selfname.\nCopy another place and retry.",
     "実行ファイル名を特定できません．\n別の場所にコピーして再試行してください．"},
    {"ER2001", "Could not execute plural.\nStop before instance and retry.",
     "2重起動はできません．\n前に起動したものを終了してから起動してください．"},
    {"ER2002", "Could not get workspace.\nCheck environment word TMP or TEMP.",
     "作業位置を特定できません．\n環境変数TMPまたはTEMPを確認してください．"},
    {"ER2003", "Could not create workspace.\nCheck your system.",
     "作業領域を作成できません．\nシステムをチェックして下さい．"},
    {"ER2004", "Could not start.\nCheck your system.",
     "作業を開始できません．\nシステムをチェックして下さい．"},
    {"ER2100", "Could not start installer.\nCopy to another place before push OK, if you need.",
     "インストーラーを起動できません．\n\n必要なら別の場所にコピーして下さい．\nOKを押すまでは残っています．"},
    {"ER2101", "Could not extract data.\nCopy to another place before push OK, if you need.",
     "圧縮データを展開できません．\n\n必要なら別の場所にコピーして下さい．\nOKを押すまでは残っています．"},
    {"ER2200", "Could not delete workspace.",
     "作業ファイルを削除できません．"},
    {"ER2300", "Could not read original.\nAnyone open this exclusive.",
     "元のファイルを読めません．\n使用を禁止しているプログラムがありませんか？"},
    {"ER2301", "Could not create data.\nCheck your workspace.",
     "データファイルを作成できません．\n作業ディレクトリが書き込み可能になっていますか？"},
    {"ER2302", "Could not find separator.\nIs this file broken?",
     "データの区切りを見つけられません．\nファイルが壊れている可能性があります．"},
    {"ER2303", "Could not write data.\nCheck your workspace.",
     "データファイルに書き込めません．\nスペースが空いていますか？"},
    {"ER2304", "File is smaller than original.\nGet correct size file.",
     "ファイルがオリジナルより小さくなっています．\n正しいサイズのファイルを手に入れて下さい．"},
    {"ER2305", "Anyone cooked original file.\nThis file is broken or you found a VIRUS.\n\nCheck your system at once.",
     "このファイルはオリジナルの内容と違っています．\nファイルが壊れているか\nウィルスに感染している可能性があります．\n\n今すぐにウィルスをチェックしてください．"},
};
