/* extractor/errors.cpp: the extractor's error texts in English and Japanese. Compiled
 * with -fexec-charset=CP932 like the launcher's, so the Japanese literals are stored as
 * code page 932 bytes. */
#include "extractor/extractor.h"

const ErrorMessage kExtractorMessages[ARCHIVE_ERROR_COUNT - 1] = {
    {"ER2400", "Not enough disk space.\nFree some space and retry.",
     "ディスクの空きが足りません．\n空きを作ってから再試行してください．"},
    {"ER2401", "Could not write file.\nCheck your workspace.",
     "ファイルを書き込めません．\n作業ディレクトリが書き込み可能か確認してください．"},
    {"ER2402", "Data is broken.\nGet correct file.",
     "圧縮データが壊れています．\n正しいファイルを手に入れて下さい．"},
    {"ER2403", "Not enough memory.\nClose other programs and retry.",
     "メモリが足りません．\n他のプログラムを終了してから再試行してください．"},
    {"ER2404", "Path is too long.\nSet TMP to a shorter folder.",
     "パスが長すぎます．\n環境変数TMPを短いフォルダにしてください．"},
    {"ER2405", "Could not read data.\nIs this file broken?",
     "データを読めません．\nファイルが壊れている可能性があります．"},
};
