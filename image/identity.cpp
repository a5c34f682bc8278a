/* image/identity.cpp: the publisher's icon, version resource, manifest and notice made
 * into resources, and read back from an image. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>

#include "image/image.h"

namespace {

/* The keys a version resource may carry, in the order they are written. */
const char *const kVersionKeys[] = {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                                    "OriginalFilename", "ProductName", "ProductVersion", "Comments"};
// The spellings CheckExecutionLevel accepts. Its message lists them by hand, so a change here
// needs the same change there.
const char *const kLevels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};
// Both numbers go out twice, as the string table's name and as the Translation value. Windows
// looks the table up by that value, so the two must agree.
const unsigned kVersionLanguage = 0x0000, kVersionCodePage = 1252;
const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const unsigned kNoticeLine = 4;   /* the line breaks before the notice */
// ReplaceIcons compares this with the pictures' bytes times the number of languages, so the
// product is limited and not the icon file alone.
const size_t kPictureBytesLimit = 64u << 20;   /* the icon's pictures under all languages */

// The Get helpers do no range check: each caller must know that the two or four bytes at the
// offset lie inside the vector.
unsigned Get16(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }
unsigned Get32(const Bytes &b, size_t at) { return Get16(b, at) | (unsigned)Get16(b, at + 2) << 16; }
unsigned GetBig32(const Bytes &b, size_t at) { return (unsigned)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; }
void Add16(Bytes &b, unsigned v) { b.push_back((unsigned char)v); b.push_back((unsigned char)(v >> 8)); }
void Add32(Bytes &b, unsigned v) { Add16(b, v & 0xFFFF); Add16(b, v >> 16); }
// Pads by the vector's own size, so the result is aligned in the final resource only if the vector
// itself starts there at a multiple of 4.
void Pad4(Bytes &b) { while (b.size() % 4) b.push_back(0); }
// Writes the terminating zero too. A caller that stores a length in UTF-16 units has to add one
// for it, as VersionResource does.
void AddText(Bytes &b, const std::u16string &text)
{
    for (char16_t c : text)
        Add16(b, c);
    Add16(b, 0);
}
std::u16string Ascii(const char *text)
{
    std::u16string out;
    while (*text)
        out.push_back((char16_t)(unsigned char)*text++);
    return out;
}

/* "1.2.3.4" (one to four numbers of at most 65535) as the fixed part's two halves. */
bool ParseVersion(const std::string &text, unsigned *high, unsigned *low)
{
    // Parts not given stay 0: "1.2" yields high 0x00010002 and low 0. The results are stored only
    // at the end, so a rejected text leaves the caller's values alone.
    unsigned parts[4] = {0, 0, 0, 0}, count = 0;
    size_t at = 0;
    while (true) {
        size_t digits = 0;
        unsigned long value = 0;
        // Six digits are enough to tell that a number is over 65535, and stopping there keeps
        // value from overflowing. A seventh digit is then met where a dot is due, and fails.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + (unsigned)(text[at++] - '0');
            ++digits;
        }
        // Refuses an empty part, so "", "1..2" and "1." all fail here, the last because the loop
        // comes round once more after the dot. The count test refuses a fifth number.
        if (!digits || value > 65535 || count == 4)
            return false;
        parts[count++] = (unsigned)value;
        if (at == text.size())
            break;
        if (text[at++] != '.')
            return false;
    }
    *high = parts[0] << 16 | parts[1];
    *low = parts[2] << 16 | parts[3];
    return true;
}

std::string Dotted(unsigned high, unsigned low)
{
    char text[32];
    snprintf(text, sizeof text, "%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
    return text;
}

/* A block of a version resource: length, value length, type, key, value, children. */
Bytes VersionBlock(const char *key, unsigned type, const Bytes &value, unsigned valueLength,
                   const std::vector<Bytes> &children)
{
    Bytes block;
    // A placeholder for the length, which is known only once the value and the children are in;
    // the last lines fill it in.
    Add16(block, 0);
    Add16(block, valueLength);
    Add16(block, type);
    AddText(block, Ascii(key));
    // The value starts at a multiple of 4 from the block's start. For "VS_VERSION_INFO", 6 bytes
    // of header and 32 of key make 38, padded to 40.
    Pad4(block);
    block.insert(block.end(), value.begin(), value.end());
    for (const Bytes &child : children) {
        // Padding goes before a child and not after it, so a block's length leaves out the gap to
        // its next sibling. Each child starting at a multiple of 4 keeps the padding done inside
        // it right in the whole.
        Pad4(block);
        block.insert(block.end(), child.begin(), child.end());
    }
    // Only the low 16 bits are kept. VersionResource checks the size of the outermost block
    // afterwards, which covers the blocks within it.
    block[0] = (unsigned char)block.size();
    block[1] = (unsigned char)(block.size() >> 8);
    return block;
}

// Returns false so that a caller can store the message and leave in one statement.
bool Fail(std::string *message, const std::string &why)
{
    *message = why;
    return false;
}

bool VersionResource(const ImageIdentity &identity, Bytes *resource, std::string *message)
{
    unsigned fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
    std::vector<Bytes> strings;
    // The outer loop runs over the known keys, so the strings come out in that order whatever
    // order the arguments had.
    for (const char *key : kVersionKeys)
        for (const auto &entry : identity.version)
            if (entry.first == key) {
                std::u16string value;
                Utf8ToUtf16(entry.second, &value);
                Bytes text;
                AddText(text, value);
                // Type 1 marks text, whose length counts UTF-16 units with the terminator: "1.0"
                // gives 4. Type 0 blocks, such as the fixed part and the translation, count bytes.
                strings.push_back(VersionBlock(key, 1, text, (unsigned)value.size() + 1, {}));
                // The results are not looked at here: AddVersionArgument has already refused text
                // that does not parse. Without these keys the numbers in the fixed part stay 0.
                if (entry.first == "FileVersion")
                    ParseVersion(entry.second, &fileHigh, &fileLow);
                if (entry.first == "ProductVersion")
                    ParseVersion(entry.second, &productHigh, &productLow);
            }
    // Thirteen 32-bit fields, 52 bytes in all. ReadVersion relies on this size and on the
    // versions' places at offsets 8 to 23.
    Bytes fixed;
    Add32(fixed, 0xFEEF04BD);      /* signature */
    Add32(fixed, 0x00010000);      /* structure version 1.0 */
    Add32(fixed, fileHigh);
    Add32(fixed, fileLow);
    Add32(fixed, productHigh);
    Add32(fixed, productLow);
    Add32(fixed, 0x3F);            /* flags mask; no flag set */
    Add32(fixed, 0);
    Add32(fixed, 0x4);             /* VOS__WINDOWS32: the 95 family as well as NT */
    Add32(fixed, 0x1);             /* VFT_APP */
    Add32(fixed, 0);
    Add32(fixed, 0);               /* no date: the same bytes on every build */
    Add32(fixed, 0);
    char table[16];
    // Eight hexadecimal digits, language first: 0x0000 and 1252 give "000004E4".
    snprintf(table, sizeof table, "%04X%04X", kVersionLanguage, kVersionCodePage);
    Bytes translation;
    Add16(translation, kVersionLanguage);
    Add16(translation, kVersionCodePage);
    Bytes var = VersionBlock("Translation", 0, translation, 4, {});
    Bytes stringTable = VersionBlock(table, 1, Bytes(), 0, strings);
    Bytes stringInfo = VersionBlock("StringFileInfo", 1, Bytes(), 0, {stringTable});
    Bytes varInfo = VersionBlock("VarFileInfo", 1, Bytes(), 0, {var});
    *resource = VersionBlock("VS_VERSION_INFO", 0, fixed, (unsigned)fixed.size(), {stringInfo, varInfo});
    /* Every block lies inside the whole, so its length field holding the whole's holds
     * theirs too. */
    if (resource->size() > 0xFFFF)
        return Fail(message, "--version-info: the values are too long together: the version resource "
                             "would be over 64 KiB");
    return true;
}

// The level is put into the XML as it stands, with no escaping, so it has to be one of the plain
// words that CheckExecutionLevel accepts.
std::string Manifest(const std::string &level)
{
    /* Vista, 7, 8, 8.1, and 10 with 11 (one entry) declared as supported. */
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
           "    <security>\r\n"
           "      <requestedPrivileges>\r\n"
           "        <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\r\n"
           "      </requestedPrivileges>\r\n"
           "    </security>\r\n"
           "  </trustInfo>\r\n"
           "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\r\n"
           "    <application>\r\n"
           "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\r\n"
           "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\r\n"
           "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\r\n"
           "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\r\n"
           "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\r\n"
           "    </application>\r\n"
           "  </compatibility>\r\n"
           "</assembly>\r\n";
}

/* One image of an .ico file. */
struct IconImage {
    unsigned width, height, colours, planes, bits;
    Bytes data;
};

// Checks each directory entry against the picture it points to before keeping it. On failure
// images may already hold the earlier pictures, so callers use it only after true.
bool ReadIcon(const Bytes &file, std::vector<IconImage> *images, std::string *message)
{
    if (file.size() < 6 || Get16(file, 0) != 0 || Get16(file, 2) != 1)
        return Fail(message, "not an icon file (no icon header)");
    unsigned count = Get16(file, 4);
    if (!count)
        return Fail(message, "the icon file holds no image");
    if (count > kIconImageLimit)
        return Fail(message, "the icon file holds " + std::to_string(count) + " images, more than " +
                                 std::to_string((unsigned)kIconImageLimit));
    if (6 + 16ull * count > file.size())
        return Fail(message, "the icon file's directory is cut short");
    for (unsigned i = 0; i < count; ++i) {
        size_t entry = 6 + 16 * (size_t)i;
        // The directory has one byte for each side, and 0 stands for 256. The sides are widened
        // here so that they can be compared with those inside the picture.
        IconImage image = {file[entry] ? file[entry] : 256u, file[entry + 1] ? file[entry + 1] : 256u,
                           file[entry + 2], Get16(file, entry + 4), Get16(file, entry + 6), Bytes()};
        unsigned size = Get32(file, entry + 8), at = Get32(file, entry + 12);
        // The offset is tested before the subtraction, which could otherwise wrap round. The
        // minimum of 24 bytes covers the PNG fields read below, which end at byte 24.
        if (size < 24 || at > file.size() || size > file.size() - at)
            return Fail(message, "an image of the icon file lies outside it");
        image.data.assign(file.begin() + at, file.begin() + at + size);
        if (!memcmp(image.data.data(), kPngSignature, 8)) {
            // A PNG has its signature in bytes 0 to 7, the first chunk's length in 8 to 11 and its
            // type in 12 to 15. IHDR's data follows, beginning with the width and height, high
            // byte first.
            if (memcmp(&image.data[12], "IHDR", 4) != 0)
                return Fail(message, "a PNG image of the icon file has no IHDR chunk");
            unsigned width = GetBig32(image.data, 16), height = GetBig32(image.data, 20);
            if (width != image.width || height != image.height)
                return Fail(message, "a PNG image's size differs from the icon file's directory");
            if (!image.planes)
                image.planes = 1;
            if (!image.bits)
                image.bits = 32;
        } else {
            unsigned header = Get32(image.data, 0);
            // The header's size must be at least 40 and fit in the picture, so the fields read
            // below, up to byte 16, are there.
            if (header < 40 || header > size)
                return Fail(message, "an image of the icon file is neither a bitmap nor a PNG");
            unsigned width = Get32(image.data, 4), height = Get32(image.data, 8);
            // A bitmap in an icon counts the rows of its colours and of its mask together, so a 32
            // x 32 picture states a height of 64.
            if (width != image.width || height != 2 * image.height)
                return Fail(message, "a bitmap's size differs from the icon file's directory");
            // A directory may leave planes and bits at 0. The bitmap's own header fills them in,
            // because ReplaceIcons copies both into the group resource.
            if (!image.planes)
                image.planes = Get16(image.data, 12);
            if (!image.bits)
                image.bits = Get16(image.data, 14);
        }
        images->push_back(image);
    }
    return true;
}

// A resource known by a name never matches, whatever its id field holds.
bool IsKey(const ResourceKey &key, unsigned id)
{
    return !key.named && key.id == id;
}

/* The icon ids a group lists. */
std::vector<unsigned> GroupIcons(const Bytes &group)
{
    // An entry takes 14 bytes after a 6-byte header, with the id in its last two. A group cut
    // short gives the ids of the entries that fit: 34 bytes with a count of 3 give two.
    std::vector<unsigned> ids;
    if (group.size() < 6)
        return ids;
    unsigned count = Get16(group, 4);
    for (unsigned i = 0; i < count && 6 + 14 * (size_t)(i + 1) <= group.size(); ++i)
        ids.push_back(Get16(group, 6 + 14 * (size_t)i + 12));
    return ids;
}

// Takes out the main icon group and the pictures it lists, then stores the new ones under the same
// languages. The list is replaced only at the end, so a failure leaves it as it was.
bool ReplaceIcons(std::vector<Resource> *resources, const Bytes &file, std::string *message)
{
    std::vector<IconImage> images;
    if (!ReadIcon(file, &images, message))
        return false;
    // The first pass gathers the picture ids from the group in every language. It has to finish
    // before the second, since a picture may stand in the list before the group that names it.
    std::set<unsigned> old, groupLanguages, pictureLanguages;
    for (const Resource &resource : *resources)
        if (IsKey(resource.type, kResourceGroupIcon) && IsKey(resource.name, kIconGroupId)) {
            groupLanguages.insert(resource.language);
            for (unsigned id : GroupIcons(resource.data))
                old.insert(id);
        }
    if (groupLanguages.empty())
        groupLanguages.insert(kLanguageNeutral);
    // Ids of icon pictures that stay. A new picture given one of them would clash with it.
    std::set<unsigned> taken;
    std::vector<Resource> kept;
    for (const Resource &resource : *resources) {
        bool picture = IsKey(resource.type, kResourceIcon) && !resource.name.named && old.count(resource.name.id);
        bool group = IsKey(resource.type, kResourceGroupIcon) && IsKey(resource.name, kIconGroupId);
        if (picture)
            pictureLanguages.insert(resource.language);
        else if (!group)
            kept.push_back(resource);
        if (!picture && IsKey(resource.type, kResourceIcon))
            taken.insert(resource.name.id);
    }
    /* The new pictures are stored under every language the old ones were (their bytes
     * once: the tree points both entries at them). */
    if (pictureLanguages.empty())
        pictureLanguages = groupLanguages;
    // The group's header: a reserved 0, type 1 for icons, and the number of entries.
    Bytes group;
    Add16(group, 0);
    Add16(group, 1);
    Add16(group, (unsigned)images.size());
    /* Each picture is stored once per language: a stub whose pictures are under very many
     * languages would make a tree past its 16-bit counts (and so past the free 16-bit ids)
     * or its 32-bit sizes. */
    size_t bytes = 0;
    for (const IconImage &image : images)
        bytes += image.data.size();
    // Ten pictures under three languages count as 30 resources here. Staying within 0xFFFF also
    // means that the search for free ids below ends at an id that fits 16 bits.
    if (images.size() * pictureLanguages.size() + kept.size() + groupLanguages.size() > 0xFFFF ||
        bytes * pictureLanguages.size() > kPictureBytesLimit)
        return Fail(message, "--icon: the stub's pictures are under too many languages to store these images "
                             "under each");
    unsigned id = 1;
    for (const IconImage &image : images) {
        // The search goes on from the last id given: with 1 and 3 taken, three pictures get 2, 4
        // and 5.
        while (taken.count(id))
            ++id;
        taken.insert(id);
        // A side of 256 becomes 0 again in its single byte.
        group.push_back((unsigned char)(image.width & 0xFF));
        group.push_back((unsigned char)(image.height & 0xFF));
        group.push_back((unsigned char)image.colours);
        group.push_back(0);
        Add16(group, image.planes);
        Add16(group, image.bits);
        Add32(group, (unsigned)image.data.size());
        // The id takes the place of the file offset that an .ico entry ends with, which makes this
        // entry 14 bytes rather than 16.
        Add16(group, id);
        // A picture has the same id under each language, so the one group built here serves for
        // all of them.
        for (unsigned language : pictureLanguages)
            kept.push_back({{false, kResourceIcon, u""}, {false, id, u""}, language, 0, image.data});
    }
    for (unsigned language : groupLanguages)
        kept.push_back({{false, kResourceGroupIcon, u""}, {false, kIconGroupId, u""}, language, 0, group});
    *resources = kept;
    return true;
}

/* A dialog template's pieces, for finding and replacing the text of one control. */
struct Reader {
    // A reference, not a copy: the template must outlive the reader.
    const Bytes &data;
    size_t at;
    // Once false it stays false, so a caller can read several fields and test it once at the end.
    bool ok;
    unsigned Word()
    {
        // Reading past the end gives 0 and does not move on. That 0 also ends the string loop in
        // Field.
        if (at + 2 > data.size()) {
            ok = false;
            return 0;
        }
        at += 2;
        return Get16(data, at - 2);
    }
    /* A number or a string: 0xFFFF and a number, or a zero-terminated string. */
    std::u16string Field(bool *number)
    {
        std::u16string text;
        unsigned first = Word();
        *number = first == 0xFFFF;
        if (*number) {
            text.push_back((char16_t)Word());
            return text;
        }
        for (unsigned c = first; ok && c; c = Word())
            text.push_back((char16_t)c);
        return text;
    }
    // Counts from the template's start, as dialog controls are laid out: 18 becomes 20, and 20
    // stays.
    void Align4() { at = (at + 3) & ~(size_t)3; }
};

/* Finds the text of the control that carries the notice line: its start and end in the
 * template and the text. */
bool FindNoticeText(const Bytes &dialog, size_t *start, size_t *end, std::u16string *text)
{
    // Walks the plain dialog template field by field, as its strings vary in length and no control
    // has a fixed place. The notice's control is known by its text, the first with at least four
    // line breaks.
    Reader reader = {dialog, 0, true};
    // The 18 bytes are the fixed header. An extended template begins with the words 1 and 0xFFFF,
    // which read as one little-endian number give this value.
    if (dialog.size() < 18 || Get32(dialog, 0) == 0xFFFF0001)   /* the extended form is not ours */
        return false;
    unsigned style = Get32(dialog, 0);
    // The control count follows the style and extended style, 4 bytes each. The 8 bytes skipped
    // after it are the dialog's position and size, which brings the reader to offset 18.
    reader.at = 8;
    unsigned count = reader.Word();
    reader.at += 8;
    bool number;
    reader.Field(&number);   /* menu */
    reader.Field(&number);   /* class */
    reader.Field(&number);   /* title */
    if (style & 0x40) {      /* DS_SETFONT */
        // The font's point size, which with the face name is present only under this style bit.
        reader.Word();
        reader.Field(&number);
    }
    for (unsigned i = 0; reader.ok && i < count; ++i) {
        reader.Align4();
        reader.at += 18;     /* style, extended style, x, y, cx, cy, id */
        // The control's class. Its number flag is overwritten by the next call, so the test below
        // looks at the title's.
        reader.Field(&number);
        size_t textAt = reader.at;
        std::u16string title = reader.Field(&number);
        // Lies just past the terminator, at the extra-data count. ReplaceNotice reads that count
        // from here.
        size_t textEnd = reader.at;
        unsigned extra = reader.Word();
        reader.at += extra;
        if (reader.ok && !number && std::count(title.begin(), title.end(), u'\n') >= (long)kNoticeLine) {
            *start = textAt;
            *end = textEnd;
            *text = title;
            return true;
        }
    }
    return false;
}

// The text must hold at least four line breaks, as FindNoticeText makes sure: a failed find plus
// one would wrap to 0 and start again from the top.
std::u16string NoticeOf(const std::u16string &text)
{
    size_t at = 0;
    for (unsigned i = 0; i < kNoticeLine; ++i)
        at = text.find(u'\n', at) + 1;
    size_t end = text.find(u'\n', at);
    return text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
}

bool ReplaceNotice(std::vector<Resource> *resources, const std::u16string &notice, std::string *message)
{
    // Set by any dialog replaced. The loop does not stop at the first, so the dialog gets the
    // notice in each language it is stored under.
    bool found = false;
    /* The text must stay one line of the window: its caller checks the bytes in the code
     * page; a UTF-16 unit is at least one byte there. */
    if (notice.size() > (size_t)kNoticeLimit)
        return Fail(message, "--notice: longer than " + std::to_string((unsigned)kNoticeLimit) + " characters");
    for (char16_t c : notice)
        if (c < 0x20 || c == 0x7F)
            return Fail(message, "--notice: holds a control character: the notice is one line");
    for (Resource &resource : *resources) {
        if (!IsKey(resource.type, kResourceDialog) || !IsKey(resource.name, kDialogId))
            continue;
        size_t start, end;
        std::u16string text;
        if (!FindNoticeText(resource.data, &start, &end, &text))
            return Fail(message, "the stub's dialog 101 has no text with a notice line");
        size_t at = 0;
        // Steps past four line breaks, so at is where the fifth line starts.
        for (unsigned i = 0; i < kNoticeLine; ++i)
            at = text.find(u'\n', at) + 1;
        size_t lineEnd = text.find(u'\n', at);
        // Only that line changes. The text before it and, where there is one, the line break after
        // it with all that follows are kept.
        text = text.substr(0, at) + notice + (lineEnd == std::u16string::npos ? u"" : text.substr(lineEnd));
        Bytes encoded;
        AddText(encoded, text);
        // Copies the template up to the old text; the new text goes in with its own terminator.
        Bytes data(resource.data.begin(), resource.data.begin() + start);
        data.insert(data.end(), encoded.begin(), encoded.end());
        /* The controls after it are aligned to 4 again: the text's length may change its
         * padding. Ours is the last control, with nothing after its extra-data count. */
        bool last = end + 2 <= resource.data.size() && Get16(resource.data, end) == 0;
        // Zero bytes after the count pass as padding; anything else means more content, which
        // would be lost since the new template ends at the count.
        for (size_t i = end + 2; last && i < resource.data.size(); ++i)
            last = resource.data[i] == 0;
        if (!last)
            return Fail(message, "the stub's notice is not the last control of dialog 101");
        // The count of extra data, 0, which ends the template. Padding that followed the old one
        // is dropped.
        Add16(data, 0);
        resource.data = data;
        found = true;
    }
    return found || Fail(message, "the stub has no dialog 101");
}

/* The strings of a version resource's first string table. */
void ReadVersion(const Bytes &data, ImageDescription *description)
{
    /* VS_VERSION_INFO: the fixed part after the key, then StringFileInfo and VarFileInfo. */
    if (data.size() < 6 + 32 + 52)
        return;
    size_t fixed = 40;   /* 6 + "VS_VERSION_INFO" with its terminator (32), aligned to 4 */
    if (Get32(data, fixed) != 0xFEEF04BD)
        return;
    // The file version's halves lie at 8 and 12 in the fixed part, the product version's at 16 and
    // 20, in the order VersionResource writes them.
    description->fileVersion = Dotted(Get32(data, fixed + 8), Get32(data, fixed + 12));
    description->productVersion = Dotted(Get32(data, fixed + 16), Get32(data, fixed + 20));
    // The stated length may exceed the data, so the smaller of the two bounds the walk.
    size_t total = std::min<size_t>(Get16(data, 0), data.size());
    /* Walks the blocks below one that spans [at, end), collecting strings of tables. */
    struct Walker {
        const Bytes &data;
        ImageDescription *out;
        // Depth 0 holds StringFileInfo and VarFileInfo, depth 1 the string tables and depth 2 the
        // strings. The limit of 4 keeps the recursion short on odd input.
        void Walk(size_t at, size_t end, unsigned depth)
        {
            while (at + 6 <= end && depth < 4) {
                size_t length = Get16(data, at), valueLength = Get16(data, at + 2);
                unsigned type = Get16(data, at + 4);
                // A length under 6 could not hold the header, and 0 would keep the loop on the
                // same block for ever. One past the end stops this level; strings already found
                // stay.
                if (length < 6 || at + length > end)
                    return;
                std::u16string key;
                size_t p = at + 6;
                while (p + 2 <= at + length && Get16(data, p))
                    key.push_back((char16_t)Get16(data, p)), p += 2;
                // Skips the key's terminator, then aligns to 4, matching the padding in
                // VersionBlock.
                p = (p + 2 + 3) & ~(size_t)3;
                if (depth == 0 && key != u"StringFileInfo") {
                    /* VarFileInfo: nothing to list */
                } else if (depth == 2 && type == 1) {
                    std::u16string value;
                    // The length counts UTF-16 units and is also held to the block's end. Zero
                    // units, the terminator among them, are left out of the value.
                    for (size_t v = 0; v < valueLength && p + 2 * v + 2 <= at + length; ++v)
                        if (char16_t c = (char16_t)Get16(data, p + 2 * v))
                            value.push_back(c);
                    out->version.push_back({Utf16ToUtf8(key), Utf16ToUtf8(value)});
                } else {
                    Walk(p, at + length, depth + 1);
                }
                at = (at + length + 3) & ~(size_t)3;
            }
        }
    } walker = {data, description};
    walker.Walk(fixed + 52, total, 0);
}

}  // namespace

// Strict decoding: any malformed sequence fails the whole text. On false, out may hold what was
// decoded before it.
bool Utf8ToUtf16(const std::string &text, std::u16string *out)
{
    out->clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        unsigned length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (!length || i + length > text.size())
            return false;
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and
        // 0x07 for four.
        unsigned code = length == 1 ? c : c & (0x7F >> length);
        for (unsigned k = 1; k < length; ++k) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // The smallest code that needs each length. A longer form than necessary is refused: C0 80
        // decodes to 0, which is below 0x80.
        static const unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return false;
        if (code >= 0x10000) {
            // Codes above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            out->push_back((char16_t)(0xD800 + ((code - 0x10000) >> 10)));
            out->push_back((char16_t)(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out->push_back((char16_t)code);
        }
        i += length;
    }
    return true;
}

std::string Utf16ToUtf8(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned code = text[i];
        // Joins a surrogate pair into one code, and the increment inside consumes its second half.
        // A half without its partner is written by itself in the three-byte form below.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (code < 0x80) {
            out.push_back((char)code);
        } else if (code < 0x800) {
            out.push_back((char)(0xC0 | code >> 6));
            out.push_back((char)(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // For example, 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
            out.push_back((char)(0xE0 | code >> 12));
            out.push_back((char)(0x80 | ((code >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (code & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | code >> 18));
            out.push_back((char)(0x80 | ((code >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((code >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

bool AddVersionArgument(ImageIdentity *identity, const char *argument, std::string *message)
{
    // Splits at the first equals sign, so the value may hold more of them: "Comments=a=b" gives
    // the value "a=b".
    const char *equals = strchr(argument, '=');
    std::string key = equals ? std::string(argument, equals) : std::string(argument);
    std::string value = equals ? equals + 1 : "";
    bool known = false;
    for (const char *name : kVersionKeys)
        known = known || key == name;
    // The key is matched exactly, capitals included. The list in the message is written out by
    // hand and has to follow kVersionKeys.
    if (!equals || !known) {
        *message = "--version-info '" + key + "': " + (equals ? "unknown key" : "give KEY=VALUE") +
                   " (CompanyName, FileDescription, FileVersion, LegalCopyright, OriginalFilename, "
                   "ProductName, ProductVersion, Comments)";
        return false;
    }
    for (const auto &entry : identity->version)
        if (entry.first == key) {
            *message = "--version-info '" + key + "' is given twice";
            return false;
        }
    unsigned high, low;
    // Parsed only as a check, with the numbers thrown away: VersionResource parses the stored text
    // again. An empty value fails for these two keys but is accepted for the others.
    if ((key == "FileVersion" || key == "ProductVersion") && !ParseVersion(value, &high, &low)) {
        *message = "--version-info '" + key + "': '" + value +
                   "' is not 1 to 4 numbers of at most 65535 joined by dots";
        return false;
    }
    std::u16string wide;
    if (!Utf8ToUtf16(value, &wide)) {
        *message = "--version-info '" + key + "': the value is not UTF-8 text";
        return false;
    }
    /* Characters, not UTF-16 units: a surrogate pair counts once. */
    size_t characters = wide.size() - std::count_if(wide.begin(), wide.end(), [](char16_t c) {
                            return c >= 0xDC00 && c < 0xE000;
                        });
    if (characters > (size_t)kVersionValueLimit) {
        *message = "--version-info '" + key + "': the value is longer than " +
                   std::to_string((unsigned)kVersionValueLimit) + " characters";
        return false;
    }
    identity->version.push_back({key, value});
    return true;
}

bool CheckExecutionLevel(const char *level, std::string *message)
{
    for (const char *known : kLevels)
        if (!strcmp(level, known))
            return true;
    *message = std::string("--execution-level '") + level +
               "' is none of asInvoker, highestAvailable, requireAdministrator";
    return false;
}

bool CheckIconFile(const Bytes &icon, std::string *message)
{
    // Runs the same checks as ReplaceIcons and drops the pictures, so a bad file can be reported
    // before any image is touched.
    std::vector<IconImage> images;
    return ReadIcon(icon, &images, message);
}

// Parts that are not set leave the stub's resources as they are. The list is changed step by step,
// so after a failure it may be half done and is not to be written; WriteIdentity uses a list of
// its own.
bool ApplyIdentity(std::vector<Resource> *resources, const ImageIdentity &identity, std::string *message)
{
    if (!identity.icon.empty() && !ReplaceIcons(resources, identity.icon, message))
        return false;
    if (!identity.version.empty()) {
        // Takes out version resources of every name and language, so that the new one, with id 1,
        // is the only one left.
        resources->erase(std::remove_if(resources->begin(), resources->end(),
                                        [](const Resource &r) { return IsKey(r.type, kResourceVersion); }),
                         resources->end());
        Bytes version;
        if (!VersionResource(identity, &version, message))
            return false;
        resources->push_back({{false, kResourceVersion, u""}, {false, 1, u""}, kLanguageNeutral, 0, version});
    }
    if (!identity.executionLevel.empty()) {
        resources->erase(std::remove_if(resources->begin(), resources->end(),
                                        [](const Resource &r) { return IsKey(r.type, kResourceManifest); }),
                         resources->end());
        std::string text = Manifest(identity.executionLevel);
        resources->push_back({{false, kResourceManifest, u""}, {false, 1, u""}, kLanguageNeutral, 0,
                              Bytes(text.begin(), text.end())});
    }
    // A flag rather than a test for empty text, so that an empty notice can be asked for and
    // blanks the line.
    if (identity.hasNotice && !ReplaceNotice(resources, identity.notice, message))
        return false;
    return true;
}

bool WriteIdentity(const Bytes &image, const ImageIdentity &identity, Bytes *out, std::string *message)
{
    std::vector<Resource> resources;
    // Each step runs only if the one before succeeded, so ReplaceResources is never given a partly
    // changed list.
    return ReadResources(image, &resources, message) && ApplyIdentity(&resources, identity, message) &&
           ReplaceResources(image, resources, out, message);
}

bool DescribeImage(const Bytes &image, ImageDescription *description, std::string *message)
{
    std::vector<Resource> resources;
    *description = ImageDescription();
    if (!ReadResources(image, &resources, message))
        return false;
    for (const Resource &resource : resources) {
        // Only the first main group with entries is listed; the same group under further languages
        // would repeat the sizes.
        if (IsKey(resource.type, kResourceGroupIcon) && IsKey(resource.name, kIconGroupId) &&
            description->iconSizes.empty() && resource.data.size() >= 6) {
            unsigned count = Get16(resource.data, 4);
            for (unsigned i = 0; i < count && 6 + 14 * (size_t)(i + 1) <= resource.data.size(); ++i) {
                unsigned width = resource.data[6 + 14 * i];
                description->iconSizes.push_back(width ? width : 256);
            }
        } else if (IsKey(resource.type, kResourceVersion) && description->version.empty()) {
            ReadVersion(resource.data, description);
        } else if (IsKey(resource.type, kResourceManifest)) {
            std::string text(resource.data.begin(), resource.data.end());
            size_t at = text.find("requestedExecutionLevel");
            // 23 is the length of "requestedExecutionLevel" and 7 that of the text level=" with
            // its quote. A failed find is passed along as npos, and ends as "(none given)".
            at = at == std::string::npos ? at : text.find("level=\"", at + 23);
            size_t end = at == std::string::npos ? at : text.find('"', at + 7);
            description->executionLevel = end == std::string::npos ? "(none given)" : text.substr(at + 7, end - at - 7);
        } else if (IsKey(resource.type, kResourceDialog) && IsKey(resource.name, kDialogId)) {
            size_t start, end;
            std::u16string text;
            if (FindNoticeText(resource.data, &start, &end, &text))
                description->notice = Utf16ToUtf8(NoticeOf(text));
        }
    }
    return true;
}
