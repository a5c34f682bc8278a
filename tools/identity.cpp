/* tools/identity.cpp: the package builder's identity options (--icon, --version-info,
 * --execution-level, --notice) read into the image's identity, and what a package's image
 * carries of it put in words for sfxpack info. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "image/image.h"
#include "tools/files.h"
#include "tools/folderfs.h"
#include "tools/identity.h"
#include "tools/report.h"

// Options are collected as given, and ReadIdentity later turns the list into one ImageIdentity: it
// refuses repeats first, then checks each value in the order given. A failure is told through Fail
// and returned as 0, which can leave the identity half filled, so a caller must not use it then.
// DescribeIdentity goes the other way: it reads the leading bytes of a finished package, has
// DescribeImage interpret them and prints the result under labels 18 columns wide.
static const unsigned long long kIconLimit = 4ull << 20;
static const unsigned kNoticeDefaultCodePage = 1252;

/* The icon file at path into *data; 0 after a message. */
static int ReadIconFile(const char *path, Bytes *data)
{
    unsigned long long size = 0;
    FILE *file;
    if (FileKind(path) != kKindRegular || !FileSize(path, &size)) {
        Fail("--icon '%s': cannot read it: %s", path, "not a regular file");
        return 0;
    }
    // Tested before the buffer is sized, so an oversized file costs no memory; a file of exactly 4
    // MiB still passes.
    if (size > kIconLimit) {
        Fail("--icon '%s': too large for an icon file (over 4 MiB)", path);
        return 0;
    }
    if (!(file = fopen(path, "rb"))) {
        Fail("--icon '%s': cannot read it: %s", path, strerror(errno));
        return 0;
    }
    data->resize((size_t)size);
    size_t count = fread(data->data(), 1, data->size(), file);
    fclose(file);
    // Only the size measured above is asked for, so a short count means that the file shrank or
    // the read failed.
    if (count != data->size()) {
        Fail("--icon '%s': cannot read it: %s", path, "it changed while it was read");
        return 0;
    }
    return 1;
}

/* The notice checked against its code page and length; 0 after a message. */
static int ReadNotice(const char *text, unsigned codePage, std::u16string *notice)
{
    std::string ansi;
    char number[16], limit[16];
    if (!codePage)
        codePage = kNoticeDefaultCodePage;
    snprintf(number, sizeof number, "%u", codePage);
    snprintf(limit, sizeof limit, "%d", kNoticeLimit);
    // The UTF-16 form is what the identity keeps; the code page form made further down serves only
    // the checks and is dropped.
    if (!Utf8ToUtf16(ArgumentToUtf8(text), notice)) {
        Fail("--notice '%s' is not text", text);
        return 0;
    }
    // Tab, carriage return and line feed fall below 0x20. Surrogates start at 0xD800, so
    // characters outside the basic plane pass.
    for (char16_t c : *notice)
        if (c < 0x20 || c == 0x7F) {
            Fail("--notice '%s' holds a control character: the notice is one line", text);
            return 0;
        }
    if (!ToCodePage(ArgumentToUtf8(text), codePage, &ansi)) {
        Fail("--notice '%s' cannot be written in code page %s", text, number);
        return 0;
    }
    // The length counts bytes, not characters: in code page 932 ten kana take 20 bytes. A notice
    // of exactly kNoticeLimit bytes is accepted.
    if (ansi.size() > (size_t)kNoticeLimit) {
        Fail("--notice '%s' is too long: one line of at most %s bytes in its code page", text, limit);
        return 0;
    }
    return 1;
}

void IdentityOption(IdentityOptions *options, const char *option, const char *value)
{
    // Only the pointers are kept, so both strings must live until ReadIdentity has run, as those
    // of argv do.
    options->given.push_back(std::make_pair(option, value));
}

int ReadIdentity(const IdentityOptions *options, unsigned codePage, ImageIdentity *identity)
{
    std::string message;
    *identity = ImageIdentity();
    /* Each option once, before any file is read; --version-info once per key, which
     * AddVersionArgument checks. */
    for (size_t i = 0; i < options->given.size(); ++i)
        for (size_t earlier = 0; earlier < i; ++earlier)
            if (!strcmp(options->given[earlier].first, options->given[i].first) &&
                strcmp(options->given[i].first, "--version-info")) {
                // With --icon a, --version-info x, --icon b, the pass for i = 2 meets earlier = 0
                // and ends here.
                Fail("%s is given twice", options->given[i].first);
                return 0;
            }
    for (size_t i = 0; i < options->given.size(); ++i) {
        const char *option = options->given[i].first, *value = options->given[i].second;
        if (!strcmp(option, "--version-info")) {
            // Each call adds to the same identity, which is how a key repeated in a later option
            // can be noticed.
            if (!AddVersionArgument(identity, ArgumentToUtf8(value).c_str(), &message)) {
                Fail("%s", message.c_str());
                return 0;
            }
        } else if (!strcmp(option, "--icon")) {
            if (!ReadIconFile(value, &identity->icon))
                return 0;
            if (!CheckIconFile(identity->icon, &message)) {
                Fail("--icon '%s': %s", value, message.c_str());
                return 0;
            }
        } else if (!strcmp(option, "--execution-level")) {
            if (!CheckExecutionLevel(value, &message)) {
                Fail("%s", message.c_str());
                return 0;
            }
            identity->executionLevel = value;
        } else {
            // Whatever matched no name above is taken as the notice, so a new option needs its own
            // branch before this one. The flag records that the option was given, apart from its
            // text.
            identity->hasNotice = true;
            if (!ReadNotice(value, codePage, &identity->notice))
                return 0;
        }
    }
    return 1;
}

/* The first size bytes of the file at path, fewer when it is shorter. */
static Bytes ReadStart(const char *path, size_t size)
{
    // Sized for the full request, then cut to what arrived; a file that cannot be opened yields an
    // empty result, not an error.
    Bytes data(size);
    FILE *file = fopen(path, "rb");
    size_t count = file ? fread(data.data(), 1, data.size(), file) : 0;
    if (file)
        fclose(file);
    data.resize(count);
    return data;
}

void DescribeIdentity(const char *packagePath)
{
    static const size_t kHeaders = 4096, kImageLimit = 64u << 20;
    ImageDescription description;
    std::string message;
    // Two reads keep the payload out of memory: the first 4096 bytes tell how long the image is,
    // and only that much is read next. A 200,000-byte image in a 30 MiB package costs 200,000
    // bytes. The cap of 64 MiB bounds what a header can ask for.
    size_t size = ImageFileSize(ReadStart(packagePath, kHeaders));
    Bytes image = ReadStart(packagePath, size < kImageLimit ? size : kImageLimit);
    if (!DescribeImage(image, &description, &message)) {
        printf("%-18s%s\n", "resources", message.c_str());
        return;
    }
    printf("%-18s", "icon sizes");
    for (size_t i = 0; i < description.iconSizes.size(); ++i)
        printf("%s%u", i ? ", " : "", description.iconSizes[i]);
    printf("%s\n", description.iconSizes.empty() ? "none" : "");
    if (description.version.empty() && description.fileVersion.empty())
        printf("%-18s%s\n", "version", "none");
    else
        printf("%-18sfile %s, product %s\n", "version", description.fileVersion.c_str(),
               description.productVersion.c_str());
    for (const auto &entry : description.version)
        printf("  %-15s %s\n", entry.first.c_str(), entry.second.c_str());
    printf("%-18s%s\n", "execution level",
           description.executionLevel.empty() ? "none (no manifest)" : description.executionLevel.c_str());
    printf("%-18s%s\n", "notice", description.notice.c_str());
}
