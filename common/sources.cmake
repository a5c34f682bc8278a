# The shared layer: the error table and reports, command-line, path and text handling;
# all portable.
set(COMMON_PORTABLE common/errors.cpp common/report.cpp common/text.cpp)
