# Installation control: the centring arithmetic is portable, the rest is Win32.
set(INSTALL_PORTABLE install/center.cpp)
set(INSTALL_WIN32 install/progress.cpp install/worker.cpp)
