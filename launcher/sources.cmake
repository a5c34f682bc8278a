# Launcher: the workspace's removal is portable; the run order is the Windows process.
set(LAUNCHER_PORTABLE launcher/workspace.cpp)
set(LAUNCHER_WIN32 launcher/main.cpp)
