/* image/image.h: a launcher image's resources: read from its PE headers, and rewritten
 * with a publisher's icon, version resource, manifest and notice (the package builder's
 * identity options), in a new resource section at the end of the image.
 *
 *   headers | sections as linked ...               | .rsrc (new, last)
 *   the old resource section's address range is added to the section before it
 *   (zero-filled memory, no file bytes): the later sections keep their addresses, which
 *   the packed code relies on, and the headers need no room for a fourth section.
 *
 * Everything is written in one fixed order (types, names, languages ascending), with no
 * time stamps, so the same inputs give the same bytes on every build machine. */
#ifndef IMAGE_IMAGE_H
#define IMAGE_IMAGE_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

typedef std::vector<unsigned char> Bytes;

enum {
    kResourceIcon = 3,
    kResourceDialog = 5,
    kResourceGroupIcon = 14,
    kResourceVersion = 16,
    kResourceManifest = 24,
};
enum { kDialogId = 101, kIconGroupId = 102 };
enum { kLanguageNeutral = 0 };
/* The notice is the window's fifth line: at most this many bytes in its ANSI code page
 * (a line of the 133-unit static text in the dialog's 9-point font). */
enum { kNoticeLimit = 40 };
/* A version string's longest value, in characters: all eight keys at this length still
 * fit the version resource, whose lengths are 16-bit (64 KiB at most). */
enum { kVersionValueLimit = 1024 };
/* The most images an icon file may hold: far beyond any real icon, and each picture is
 * stored under every language the stub's were. */
enum { kIconImageLimit = 256 };

/* One resource as the tree names it: type, name (a number, or a string when named) and
 * language, with its data and the code page its data entry records. */
typedef struct ResourceKey {
    bool named;
    unsigned id;
    std::u16string name;
} ResourceKey;

typedef struct Resource {
    ResourceKey type, name;
    unsigned language;
    unsigned codePage;
    Bytes data;
} Resource;

/* The publisher's identity; empty members are left as the stub has them. */
typedef struct ImageIdentity {
    Bytes icon;                                                /* a whole .ico file */
    std::vector<std::pair<std::string, std::string> > version; /* key, UTF-8 value */
    std::string executionLevel;                                /* "" for no manifest */
    bool hasNotice;
    std::u16string notice;                                     /* already checked */
} ImageIdentity;

/* ---- layout.cpp ---- */

/* The resources of a PE image, in the tree's order; false with a reason in *message when
 * the headers or the tree are damaged (every offset is checked against the bytes there). */
bool ReadResources(const Bytes &image, std::vector<Resource> *resources, std::string *message);
/* The image with its resources replaced: the tree written into a new last section, the
 * old resource section's range folded into the section before it, sizes, the resource
 * directory entry and the checksum field set anew. false with a reason when the image is
 * not one this can rewrite (signed, data past its sections, a directory pointing into the
 * old resource section other than the resources' own). */
bool ReplaceResources(const Bytes &image, const std::vector<Resource> &resources, Bytes *out,
                      std::string *message);
/* How many bytes of the file the image's sections take, from its first bytes (the
 * headers); 0 when they are no PE headers. */
size_t ImageFileSize(const Bytes &headers);
/* The resource tree of resources as stored at sectionRva (for tests and the writer). */
Bytes WriteResourceTree(const std::vector<Resource> &resources, unsigned sectionRva);
/* The PE checksum of image, its own checksum field counted as zero. */
unsigned ImageChecksum(const Bytes &image);

/* ---- identity.cpp ---- */

/* Reads one --version-info argument "KEY=VALUE" into identity; false with a message
 * naming the key when it is unknown, given twice, its value longer than
 * kVersionValueLimit characters, or a version is not 1 to 4 dotted numbers of at most
 * 65535. */
bool AddVersionArgument(ImageIdentity *identity, const char *argument, std::string *message);
/* false with a message when level is none of asInvoker, highestAvailable,
 * requireAdministrator. */
bool CheckExecutionLevel(const char *level, std::string *message);
/* false with a reason when icon is no .ico file whose images this can store. */
bool CheckIconFile(const Bytes &icon, std::string *message);
/* UTF-8 to UTF-16; false when text is not UTF-8. */
bool Utf8ToUtf16(const std::string &text, std::u16string *out);
std::string Utf16ToUtf8(const std::u16string &text);

/* The stub's resources with the identity applied; false with a reason, naming the option,
 * when a resource would not be well-formed (a version resource over 64 KiB, a notice
 * longer than kNoticeLimit or of more than one line, more pictures than a tree holds). */
bool ApplyIdentity(std::vector<Resource> *resources, const ImageIdentity &identity,
                   std::string *message);
/* Both steps on an image. */
bool WriteIdentity(const Bytes &image, const ImageIdentity &identity, Bytes *out,
                   std::string *message);

/* What a package's image says of its publisher, for sfxpack info. */
typedef struct ImageDescription {
    std::vector<unsigned> iconSizes;                           /* group 102, as listed */
    std::vector<std::pair<std::string, std::string> > version; /* strings, UTF-8 */
    std::string fileVersion, productVersion;                   /* the fixed part, dotted */
    std::string executionLevel;                                /* "" without a manifest */
    std::string notice;                                        /* UTF-8 */
} ImageDescription;
bool DescribeImage(const Bytes &image, ImageDescription *description, std::string *message);

#endif
