/* tests/fuzz/replay_main.cpp: runs a harness over its saved corpus without libFuzzer, so the
 * ordinary (gcc, sanitizer) build and its test run replay every input found so far. When
 * an input makes the harness fail (a failed check, a fault, a sanitizer's report), the
 * last line says which. */
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* The sanitizers' hook for their last words; absent from a build without them. */
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

/* The input being run, for the failure's last words. */
static const char *current;

static void NameCurrent(void)
{
    if (!current)
        return;
    /* Only calls safe in a signal handler. */
    static const char kPrefix[] = "replay: the input that failed: ";
    ssize_t ignored = write(2, kPrefix, sizeof kPrefix - 1);
    ignored = write(2, current, strlen(current));
    ignored = write(2, "\n", 1);
    (void)ignored;
}

/* Ends with the code a shell gives a run killed by the signal; a plain exit, so that the
 * test run reads the output rather than reporting only the signal. */
static void OnFatalSignal(int number)
{
    NameCurrent();
    _exit(128 + number);
}

static void Collect(const std::string &path, std::vector<std::string> *inputs)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        fprintf(stderr, "replay: cannot find %s\n", path.c_str());
        exit(2);
    }
    if (!S_ISDIR(info.st_mode)) {
        inputs->push_back(path);
        return;
    }
    DIR *folder = opendir(path.c_str());
    if (!folder) {
        fprintf(stderr, "replay: cannot list %s\n", path.c_str());
        exit(2);
    }
    while (struct dirent *entry = readdir(folder))
        if (entry->d_name[0] != '.')
            Collect(path + "/" + entry->d_name, inputs);
    closedir(folder);
}

int main(int argc, char **argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
        Collect(argv[i], &inputs);
    /* An empty corpus would pass without testing anything. */
    if (inputs.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    /* A sanitizer ends the process itself after its report; a failed check aborts. */
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(NameCurrent);
    for (int number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        signal(number, OnFatalSignal);
    for (const std::string &path : inputs) {
        FILE *file = fopen(path.c_str(), "rb");
        if (!file) {
            fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(file);
        /* Each input in its own exact-size block, as libFuzzer hands it over. */
        uint8_t *data = (uint8_t *)malloc(bytes.empty() ? 1 : bytes.size());
        std::copy(bytes.begin(), bytes.end(), data);
        current = path.c_str();
        LLVMFuzzerTestOneInput(data, bytes.size());
        current = nullptr;
        free(data);
    }
    printf("replay: %zu inputs\n", inputs.size());
    return 0;
}
