# Launcher core: portable parts build natively too; the rest is the Windows process.
set(LAUNCHER_PORTABLE launcher/errors.cpp launcher/report.cpp launcher/cmdline.cpp launcher/workspace.cpp)
set(LAUNCHER_WIN32 launcher/main.cpp)
