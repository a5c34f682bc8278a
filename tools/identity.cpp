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

static const unsigned long long kIconLimit = 4ull << 20;
static const unsigned kNoticeDefaultCodePage = 1252;

static int ReadWholeFile(const char *path, unsigned long long limit, Bytes *data)
{
    unsigned long long size = 0;
    FILE *file;
    if (FileKind(path) != kKindRegular || !FileSize(path, &size)) {
        Fail("cannot read '%s': %s", path, "not a regular file");
        return 0;
    }
    if (size > limit) {
        Fail("'%s' is too large for an icon file", path);
        return 0;
    }
    if (!(file = fopen(path, "rb"))) {
        Fail("cannot read '%s': %s", path, strerror(errno));
        return 0;
    }
    data->resize((size_t)size);
    size_t count = fread(data->data(), 1, data->size(), file);
    fclose(file);
    if (count != data->size()) {
        Fail("cannot read '%s': %s", path, "it changed while it was read");
        return 0;
    }
    return 1;
}

int IdentityOption(ImageIdentity *identity, const char *option, const char *value)
{
    std::string message;
    if (!strcmp(option, "--icon")) {
        if (!identity->icon.empty()) {
            Fail("%s is given twice", option);
            return 0;
        }
        if (!ReadWholeFile(value, kIconLimit, &identity->icon))
            return 0;
        if (!CheckIconFile(identity->icon, &message)) {
            Fail("'%s': %s", value, message.c_str());
            return 0;
        }
        return 1;
    }
    if (!strcmp(option, "--version-info")) {
        if (AddVersionArgument(identity, ArgumentToUtf8(value).c_str(), &message))
            return 1;
        Fail("%s", message.c_str());
        return 0;
    }
    if (!strcmp(option, "--execution-level")) {
        if (CheckExecutionLevel(value, &message)) {
            identity->executionLevel = value;
            return 1;
        }
        Fail("%s", message.c_str());
        return 0;
    }
    identity->hasNotice = true;
    if (!Utf8ToUtf16(ArgumentToUtf8(value), &identity->notice)) {
        Fail("--notice '%s' is not text", value);
        return 0;
    }
    return 1;
}

int CheckNotice(const ImageIdentity *identity, const char *text, unsigned codePage)
{
    std::string ansi;
    char number[16], limit[16];
    if (!identity->hasNotice)
        return 1;
    if (!codePage)
        codePage = kNoticeDefaultCodePage;
    snprintf(number, sizeof number, "%u", codePage);
    snprintf(limit, sizeof limit, "%d", kNoticeLimit);
    for (char16_t c : identity->notice)
        if (c < 0x20 || c == 0x7F) {
            Fail("--notice '%s' holds a control character: the notice is one line", text);
            return 0;
        }
    if (!ToCodePage(ArgumentToUtf8(text), codePage, &ansi)) {
        Fail("--notice '%s' cannot be written in code page %s", text, number);
        return 0;
    }
    if (ansi.size() > (size_t)kNoticeLimit) {
        Fail("--notice '%s' is too long: one line of at most %s bytes in its code page", text, limit);
        return 0;
    }
    return 1;
}

/* The first size bytes of the file at path, fewer when it is shorter. */
static Bytes ReadStart(const char *path, size_t size)
{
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
