/* image/layout.cpp: a PE image's headers and its resource tree, read and written. */
#include <string.h>

#include <algorithm>
#include <map>

#include "image/image.h"

namespace {

// Positions in the optional header's table of data directories, as Directory takes them. In the PE
// format entry 4 locates the attached certificates, so ReplaceResources can tell a signed image by
// it.
const unsigned kResourceDirectory = 2, kSecurityDirectory = 4;
const unsigned kSectionHeaderSize = 40;
const unsigned kInitialisedData = 0x40, kUninitialisedData = 0x80, kReadable = 0x40000000;
const unsigned kTreeDepth = 3;

// Little-endian, with no bounds check of its own: the caller must know that at + 1 (at + 3 for
// Get32) lies in b. Bytes 34 12 give 0x1234.
unsigned Get16(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }
unsigned Get32(const Bytes &b, size_t at) { return Get16(b, at) | (unsigned)Get16(b, at + 2) << 16; }
void Put16(Bytes &b, size_t at, unsigned v) { b[at] = (unsigned char)v; b[at + 1] = (unsigned char)(v >> 8); }
void Put32(Bytes &b, size_t at, unsigned v) { Put16(b, at, v & 0xFFFF); Put16(b, at + 2, v >> 16); }
// Rounds value up to a multiple of to, which must not be zero and need not be a power of two.
// 0x201 to 0x200 gives 0x400; 0 stays 0. The sum must fit in 32 bits.
unsigned Align(unsigned value, unsigned to) { return (value + to - 1) / to * to; }

struct Section {
    // Where the section's own 40-byte header stands in the file it was read from, so that
    // ReplaceResources can copy its name and other fields from there.
    size_t headerAt;
    unsigned virtualSize, rva, rawSize, rawAt, flags;
};

struct Layout {
    // File offsets, not addresses in memory.
    size_t optionalAt, tableAt, directoriesAt;
    bool plus;
    unsigned directoryCount, sectionAlignment, fileAlignment;
    std::vector<Section> sections;
};

// Returns false so that a check can set the message and leave in one statement; why must not be
// null.
bool Refuse(std::string *message, const char *why)
{
    *message = why;
    return false;
}

/* whole: image holds the whole file, so every section's stored bytes must lie in it. */
bool ReadLayout(const Bytes &image, Layout *layout, std::string *message, bool whole = true)
{
    // 0x40 bytes also cover the four-byte offset at 0x3C, read next.
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z')
        return Refuse(message, "not a Windows program (no MZ header)");
    size_t pe = Get32(image, 0x3C);
    // 24 bytes are the signature and the 20-byte file header. The size is at least 0x40 here, so
    // the subtraction cannot wrap, and a huge pe is caught without adding to it.
    if (pe > image.size() - 24 || memcmp(&image[pe], "PE\0\0", 4) != 0)
        return Refuse(message, "not a Windows program (no PE header)");
    unsigned count = Get16(image, pe + 6), optionalSize = Get16(image, pe + 20);
    layout->optionalAt = pe + 24;
    layout->tableAt = layout->optionalAt + optionalSize;
    // Once this holds, the optional header and the whole section table lie in image, so the reads
    // below need no further check against its size. Two bytes are the least that hold the magic.
    if (optionalSize < 2 || layout->tableAt + (size_t)count * kSectionHeaderSize > image.size())
        return Refuse(message, "its headers are cut short");
    unsigned magic = Get16(image, layout->optionalAt);
    if (magic != 0x10B && magic != 0x20B)
        return Refuse(message, "its optional header is of an unknown kind");
    layout->plus = magic == 0x20B;
    // The directory count stands 16 bytes later in the 64-bit kind (0x20B). The other optional
    // header fields used here, at 8, 12, 32, 36, 56, 60 and 64, have the same place in both kinds.
    size_t countAt = layout->optionalAt + (layout->plus ? 108 : 92);
    layout->directoriesAt = countAt + 4;
    if (countAt + 4 > layout->tableAt)
        return Refuse(message, "its optional header is cut short");
    layout->directoryCount = Get32(image, countAt);
    // The product is taken in size_t, and the table must end before the section headers begin.
    // Directory relies on this and checks only the index.
    if (layout->directoriesAt + (size_t)layout->directoryCount * 8 > layout->tableAt)
        return Refuse(message, "its data directories run past the optional header");
    layout->sectionAlignment = Get32(image, layout->optionalAt + 32);
    layout->fileAlignment = Get32(image, layout->optionalAt + 36);
    // Align divides by both of these.
    if (!layout->sectionAlignment || !layout->fileAlignment)
        return Refuse(message, "its alignments are zero");
    layout->sections.clear();
    for (unsigned i = 0; i < count; ++i) {
        size_t at = layout->tableAt + (size_t)i * kSectionHeaderSize;
        Section section = {at, Get32(image, at + 8), Get32(image, at + 12), Get32(image, at + 16),
                           Get32(image, at + 20), Get32(image, at + 36)};
        // Written as a subtraction so that rawAt + rawSize cannot wrap. A section without stored
        // bytes is let through whatever its rawAt says. Callers that hold only the headers pass
        // whole as false and skip this.
        if (whole && section.rawSize && (section.rawAt > image.size() || section.rawSize > image.size() - section.rawAt))
            return Refuse(message, "a section runs past the end of the file");
        layout->sections.push_back(section);
    }
    return true;
}

bool Directory(const Bytes &image, const Layout &layout, unsigned index, unsigned *rva, unsigned *size)
{
    // An index past the count is an absent entry, and *rva and *size are then left as they were.
    if (index >= layout.directoryCount)
        return false;
    *rva = Get32(image, layout.directoriesAt + index * 8);
    *size = Get32(image, layout.directoriesAt + index * 8 + 4);
    // An entry counts as present when either half is set, so a true result does not promise a
    // nonzero rva.
    return *rva != 0 || *size != 0;
}

/* The file offset of size bytes at rva, or false when they do not lie in one section's
 * stored bytes. */
bool RvaToOffset(const Layout &layout, unsigned rva, unsigned size, size_t *offset)
{
    // Measured against rawSize, not virtualSize, since only stored bytes have a file offset. With
    // rva 0x3000, rawSize 0x400 and rawAt 0x800, 0x20 bytes at 0x3010 are found at 0x810, but 0x20
    // bytes at 0x33F0 are refused, as only 0x10 remain.
    for (const Section &section : layout.sections)
        if (rva >= section.rva && rva - section.rva < section.rawSize &&
            size <= section.rawSize - (rva - section.rva)) {
            *offset = section.rawAt + (rva - section.rva);
            return true;
        }
    return false;
}

/* Reads the tree below the directory at offset within the section's bytes. */
struct TreeReader {
    // References, so the image and layout must outlive the reader.
    const Bytes &image;
    const Layout &layout;
    size_t base;          /* the tree's first byte in the file */
    unsigned size;        /* bytes of the section from there */
    unsigned visited;     /* directories and entries read, against loops */
    std::vector<Resource> *out;
    std::string *message;

    // Decodes the first half of a directory entry. With the high bit set, the rest is the offset
    // of a counted UTF-16 string from the tree's start: 0x80000040 means the string at 0x40.
    // Otherwise the low 16 bits are the number. The unused half of the key is left 0 or empty,
    // which KeyEqual counts on.
    bool Name(unsigned field, ResourceKey *key)
    {
        key->named = (field & 0x80000000u) != 0;
        key->id = key->named ? 0 : field & 0xFFFF;
        key->name.clear();
        if (!key->named)
            return true;
        unsigned at = field & 0x7FFFFFFF;
        if (at + 2 > size)
            return Refuse(message, "a resource name lies outside the resource section");
        unsigned length = Get16(image, base + at);
        // 2ull makes the sum 64 bits wide, so a large length cannot wrap past the check.
        if (at + 2 + 2ull * length > size)
            return Refuse(message, "a resource name runs past the resource section");
        for (unsigned i = 0; i < length; ++i)
            key->name.push_back((char16_t)Get16(image, base + at + 2 + 2 * i));
        return true;
    }

    // Reads one directory and calls itself for each subdirectory. path carries the keys chosen on
    // the way down: depth 0 sets the type, 1 the name, 2 the language, and a data entry then
    // appends a copy of the whole path to out.
    bool Walk(unsigned at, unsigned depth, Resource *path)
    {
        if (at + 16 > size)
            return Refuse(message, "a resource directory lies outside the resource section");
        // Named and numbered entries are counted apart but stand in one run of 8-byte entries
        // after the 16-byte header.
        unsigned count = Get16(image, base + at + 12) + Get16(image, base + at + 14);
        if (at + 16 + 8ull * count > size)
            return Refuse(message, "a resource directory runs past the resource section");
        for (unsigned i = 0; i < count; ++i) {
            // The count is shared by the whole walk, not kept per directory, because several
            // entries may point at the same subdirectory and multiply the work.
            if (++visited > 65536)
                return Refuse(message, "the resource tree is too large or loops");
            size_t entry = base + at + 16 + 8 * i;
            unsigned nameField = Get32(image, entry), target = Get32(image, entry + 4);
            ResourceKey key;
            if (!Name(nameField, &key))
                return false;
            bool subdirectory = (target & 0x80000000u) != 0;
            if (depth == 0)
                path->type = key;
            else if (depth == 1)
                path->name = key;
            else
                path->language = key.id;
            // Depths 0 and 1 must lead to a directory and depth 2 to data. This also keeps the
            // recursion to three levels, even when an entry points back at a directory above it.
            if (subdirectory != (depth + 1 < kTreeDepth))
                return Refuse(message, "the resource tree is not three levels deep");
            if (subdirectory) {
                if (!Walk(target & 0x7FFFFFFF, depth + 1, path))
                    return false;
                continue;
            }
            if (target + 16 > size)
                return Refuse(message, "a resource data entry lies outside the resource section");
            // Unlike the other offsets in the tree this one is an RVA, so it goes through the
            // section table and may land in another section.
            unsigned rva = Get32(image, base + target), length = Get32(image, base + target + 4);
            size_t offset;
            if (!RvaToOffset(layout, rva, length, &offset))
                return Refuse(message, "a resource's data lies outside the file's sections");
            path->codePage = Get32(image, base + target + 8);
            path->data.assign(image.begin() + offset, image.begin() + offset + length);
            out->push_back(*path);
        }
        return true;
    }
};

// Only meaningful as the order within one directory; WriteResourceTree needs names first because
// the directory header gives the two counts and not which entry is which.
bool KeyLess(const ResourceKey &a, const ResourceKey &b)
{
    if (a.named != b.named)
        return a.named;   /* names come before numbers in a directory */
    return a.named ? a.name < b.name : a.id < b.id;
}

// Compares all three parts, so a named key must carry id 0 and a numbered key an empty name, as
// TreeReader leaves them.
bool KeyEqual(const ResourceKey &a, const ResourceKey &b)
{
    return a.named == b.named && a.id == b.id && a.name == b.name;
}

// Sorting by type, then name, then language puts the members of each directory side by side, which
// the grouping in WriteResourceTree depends on.
bool ResourceLess(const Resource &a, const Resource &b)
{
    if (!KeyEqual(a.type, b.type))
        return KeyLess(a.type, b.type);
    if (!KeyEqual(a.name, b.name))
        return KeyLess(a.name, b.name);
    return a.language < b.language;
}

}  // namespace

// An image without a resource directory succeeds with an empty list. On a failure inside the tree,
// resources may still hold those read before it.
bool ReadResources(const Bytes &image, std::vector<Resource> *resources, std::string *message)
{
    Layout layout;
    unsigned rva, size;
    size_t offset;
    resources->clear();
    if (!ReadLayout(image, &layout, message))
        return false;
    if (!Directory(image, layout, kResourceDirectory, &rva, &size))
        return true;
    /* The tree's offsets are relative to its start; its data may lie anywhere. */
    if (!RvaToOffset(layout, rva, 16, &offset))
        return Refuse(message, "the resource directory lies outside the file's sections");
    // The bytes from the tree's start to the end of its section's stored data; every offset in the
    // tree is checked against this, not against the directory's own size field.
    unsigned available = 0;
    for (const Section &section : layout.sections)
        if (rva >= section.rva && rva - section.rva < section.rawSize)
            available = section.rawSize - (rva - section.rva);
    TreeReader reader = {image, layout, offset, available, 0, resources, message};
    Resource path;
    path.language = 0;
    path.codePage = 0;
    return reader.Walk(0, 0, &path);
}

// Lays the tree out in two passes: the first gives every directory, data entry, string and data
// block its offset, the second fills a buffer of that size. One numbered resource with 5 bytes of
// data puts the directories at 0, 24 and 48, its data entry at 72 and its data at 88, 96 bytes in
// all.
Bytes WriteResourceTree(const std::vector<Resource> &unsorted, unsigned sectionRva)
{
    std::vector<Resource> resources(unsorted);
    // Resources equal in type, name and language are kept, in the order given.
    std::stable_sort(resources.begin(), resources.end(), ResourceLess);

    /* Directories in breadth order: the root, one per type, one per type and name. */
    struct Group { size_t first, count; };
    std::vector<Group> types, names;
    for (size_t i = 0; i < resources.size(); ++i) {
        if (i == 0 || !KeyEqual(resources[i].type, resources[i - 1].type)) {
            // first is an index into names, and the name group it refers to is pushed just below,
            // so this must come before that push.
            types.push_back({names.size(), 0});
        }
        // The type is compared again because two types may each hold a resource of the same name,
        // and these need separate directories.
        if (i == 0 || !KeyEqual(resources[i].type, resources[i - 1].type) ||
            !KeyEqual(resources[i].name, resources[i - 1].name)) {
            names.push_back({i, 0});
            types.back().count++;
        }
        names.back().count++;
    }
    // A directory takes 16 bytes and 8 for each entry. The writing pass uses the same sizes, so a
    // change to one must be made in both.
    unsigned at = 16 + 8 * (unsigned)types.size();
    std::vector<unsigned> typeAt, nameAt;
    for (const Group &type : types) {
        typeAt.push_back(at);
        at += 16 + 8 * (unsigned)type.count;
    }
    for (const Group &name : names) {
        nameAt.push_back(at);
        at += 16 + 8 * (unsigned)name.count;
    }
    unsigned entriesAt = at;
    at += 16 * (unsigned)resources.size();
    /* Strings of named keys, each once. */
    std::map<std::u16string, unsigned> strings;
    for (const Resource &resource : resources)
        for (const ResourceKey *key : {&resource.type, &resource.name})
            if (key->named && !strings.count(key->name)) {
                // The length word and the characters, without a terminator. A type and a name
                // spelt alike share one string.
                strings[key->name] = at;
                at += 2 + 2 * (unsigned)key->name.size();
            }
    at = Align(at, 8);
    /* Data, each aligned to 8; the same bytes stored once. */
    std::vector<unsigned> dataAt;
    // Keyed by content, so resources with the same bytes get data entries of their own that point
    // at one block.
    std::map<Bytes, unsigned> stored;
    for (const Resource &resource : resources) {
        auto found = stored.find(resource.data);
        if (found != stored.end()) {
            dataAt.push_back(found->second);
            continue;
        }
        stored[resource.data] = at;
        dataAt.push_back(at);
        at = Align(at + (unsigned)resource.data.size(), 8);
    }

    // Fields not written below, such as a directory's time stamp and version and the last word of
    // a data entry, stay zero, and so does the padding.
    Bytes tree(at, 0);
    // Writes one directory; keys and targets run in parallel, already sorted with names first. The
    // high bit marks a target as a subdirectory, and leaves omits it for data entries.
    auto directory = [&](unsigned where, const std::vector<ResourceKey> &keys, const std::vector<unsigned> &targets,
                         bool leaves) {
        unsigned namedCount = 0;
        for (const ResourceKey &key : keys)
            namedCount += key.named;
        Put16(tree, where + 12, namedCount);
        Put16(tree, where + 14, (unsigned)keys.size() - namedCount);
        for (size_t i = 0; i < keys.size(); ++i) {
            unsigned entry = where + 16 + 8 * (unsigned)i;
            Put32(tree, entry, keys[i].named ? 0x80000000u | strings[keys[i].name] : keys[i].id);
            Put32(tree, entry + 4, leaves ? targets[i] : 0x80000000u | targets[i]);
        }
    };
    std::vector<ResourceKey> keys;
    for (const Group &type : types)
        keys.push_back(resources[names[type.first].first].type);
    directory(0, keys, typeAt, false);
    for (size_t t = 0; t < types.size(); ++t) {
        keys.clear();
        std::vector<unsigned> targets;
        for (size_t n = types[t].first; n < types[t].first + types[t].count; ++n) {
            keys.push_back(resources[names[n].first].name);
            targets.push_back(nameAt[n]);
        }
        directory(typeAt[t], keys, targets, false);
    }
    for (size_t n = 0; n < names.size(); ++n) {
        keys.clear();
        std::vector<unsigned> targets;
        for (size_t r = names[n].first; r < names[n].first + names[n].count; ++r) {
            // The lowest level is keyed by number only.
            ResourceKey language = {false, resources[r].language, u""};
            keys.push_back(language);
            targets.push_back(entriesAt + 16 * (unsigned)r);
        }
        directory(nameAt[n], keys, targets, true);
    }
    for (size_t r = 0; r < resources.size(); ++r) {
        unsigned entry = entriesAt + 16 * (unsigned)r;
        // The one absolute address in the tree, so the result is valid only when its section is
        // mapped at sectionRva.
        Put32(tree, entry, sectionRva + dataAt[r]);
        Put32(tree, entry + 4, (unsigned)resources[r].data.size());
        Put32(tree, entry + 8, resources[r].codePage);
        memcpy(&tree[dataAt[r]], resources[r].data.data(), resources[r].data.size());
    }
    for (const auto &text : strings) {
        Put16(tree, text.second, (unsigned)text.first.size());
        for (size_t i = 0; i < text.first.size(); ++i)
            Put16(tree, text.second + 2 + 2 * i, text.first[i]);
    }
    return tree;
}

// Needs no more than the headers, so the file's size can be learnt before the rest is at hand. 0
// means that they could not be read or that there are no sections; a section at 0x400 with 0x200
// bytes gives 0x600.
size_t ImageFileSize(const Bytes &headers)
{
    Layout layout;
    std::string ignored;
    size_t end = 0;
    if (!ReadLayout(headers, &layout, &ignored, false))
        return 0;
    for (const Section &section : layout.sections)
        end = std::max<size_t>(end, (size_t)section.rawAt + section.rawSize);
    return end;
}

unsigned ImageChecksum(const Bytes &image)
{
    Layout layout;
    std::string ignored;
    // When the headers cannot be read, no position matches and every word is summed.
    size_t field = ReadLayout(image, &layout, &ignored) ? layout.optionalAt + 64 : (size_t)-1;
    unsigned long long total = 0;
    for (size_t at = 0; at < image.size(); at += 2) {
        // An odd last byte counts as the low half of a word.
        unsigned word = image[at] | (at + 1 < image.size() ? image[at + 1] << 8 : 0);
        // The stored checksum counts as zero, so the result does not depend on what it held.
        if (at >= field && at < field + 4)
            word = 0;
        total += word;
        // Folds the carry back in after each word: 0xFFFF + 3 is 0x10002, which becomes 3. The
        // total thus stays within 16 bits.
        total = (total & 0xFFFF) + (total >> 16);
    }
    return (unsigned)((total & 0xFFFF) + image.size());
}

bool ReplaceResources(const Bytes &image, const std::vector<Resource> &resources, Bytes *out,
                      std::string *message)
{
    Layout layout;
    unsigned rva = 0, size = 0;
    if (!ReadLayout(image, &layout, message))
        return false;
    // Changing the image would void its signature.
    if (Directory(image, layout, kSecurityDirectory, &rva, &size))
        return Refuse(message, "it is signed: give the unsigned stub, and sign the package");
    if (layout.sections.empty())
        return Refuse(message, "it has no sections");
    const Section &last = layout.sections.back();
    size_t fileEnd = 0;
    for (const Section &section : layout.sections)
        if (section.rawSize)
            fileEnd = std::max<size_t>(fileEnd, section.rawAt + section.rawSize);
    // The file may end at the last stored byte or be padded to the alignment: with data up to
    // 0x5F0 and an alignment of 0x200, both 0x5F0 and 0x600 pass. Anything beyond would be left in
    // front of the new section.
    if (image.size() != Align((unsigned)fileEnd, layout.fileAlignment) && image.size() != fileEnd)
        return Refuse(message, "it has data past its last section");

    Bytes result(image);
    result.resize(Align((unsigned)image.size(), layout.fileAlignment), 0);
    size_t sectionCount = layout.sections.size();
    // Index of the present resource section, -1 when there is none. 0 is refused below, as the
    // section before it has to take over its address range.
    int old = -1;
    if (Directory(image, layout, kResourceDirectory, &rva, &size)) {
        for (size_t i = 0; i < sectionCount; ++i)
            if (layout.sections[i].rva == rva)
                old = (int)i;
        if (old <= 0)
            return Refuse(message, "its resources do not begin a section of their own");
        const Section &section = layout.sections[old];
        // Another directory that starts in this range would point into bytes about to be dropped.
        unsigned end = section.rva + Align(section.virtualSize, layout.sectionAlignment);
        for (unsigned d = 0; d < layout.directoryCount; ++d) {
            unsigned otherRva, otherSize;
            if (d != kResourceDirectory && Directory(image, layout, d, &otherRva, &otherSize) &&
                otherRva >= section.rva && otherRva < end)
                return Refuse(message, "its resource section holds more than the resources");
        }
    }
    /* Room for one more section header, unless the old resource section's is reused. */
    size_t headersEnd = layout.tableAt + sectionCount * kSectionHeaderSize;
    // The optional header's field for the size of all headers. With the table at 0x188 and four
    // sections, a fifth header would end at 0x250, which fits in 0x400.
    size_t firstRaw = Get32(image, layout.optionalAt + 60);
    if (old < 0) {
        if (headersEnd + kSectionHeaderSize > firstRaw)
            return Refuse(message, "its headers have no room for a resource section");
        for (size_t i = headersEnd; i < headersEnd + kSectionHeaderSize; ++i)
            if (image[i])
                return Refuse(message, "something lies after its section table");
    }

    // Above the last section, counting the old resource section if that is the last. From rva
    // 0x5000 with sizes 0x1234 and 0x1400 and an alignment of 0x1000, the end 0x6400 rounds up to
    // 0x7000.
    unsigned newRva = Align(last.rva + std::max(last.virtualSize, last.rawSize), layout.sectionAlignment);
    Bytes tree = WriteResourceTree(resources, newRva);
    unsigned initialised = Get32(image, layout.optionalAt + 8), uninitialised = Get32(image, layout.optionalAt + 12);
    std::vector<Section> sections = layout.sections;
    if (old > 0) {
        /* The old range joins the section before it as zero-filled memory. */
        Section &before = sections[old - 1];
        // A copy, since it is still needed while its entry and the others are changed.
        Section removed = sections[old];
        // Reaches to the end of the removed range, because Windows expects sections to follow each
        // other in memory without a gap. From 0x4000, with 0x800 bytes removed at 0x6000 and an
        // alignment of 0x1000, this is 0x3000.
        unsigned grown = removed.rva + Align(removed.virtualSize, layout.sectionAlignment) - before.rva;
        if (before.flags & kUninitialisedData)
            uninitialised += grown - Align(before.virtualSize, layout.sectionAlignment);
        before.virtualSize = grown;
        if (removed.flags & kInitialisedData)
            initialised -= removed.rawSize;
        /* Its file bytes go; the sections after it move down in the file. */
        result.erase(result.begin() + removed.rawAt, result.begin() + removed.rawAt + removed.rawSize);
        // Only file positions move; the addresses stay, so code and data that refer to them remain
        // valid.
        for (Section &section : sections)
            if (section.rawSize && section.rawAt > removed.rawAt)
                section.rawAt -= removed.rawSize;
        sections.erase(sections.begin() + old);
    }
    // Taking out the old bytes may leave an unaligned end, and the new section's rawAt is this
    // size.
    result.resize(Align((unsigned)result.size(), layout.fileAlignment), 0);
    // virtualSize is the tree's exact length and rawSize the padded one, so this must be built
    // before the tree is resized. headerAt is 0 because the section has no header in image.
    Section added = {0, (unsigned)tree.size(), newRva, Align((unsigned)tree.size(), layout.fileAlignment),
                     (unsigned)result.size(), kInitialisedData | kReadable};
    sections.push_back(added);
    initialised += added.rawSize;
    tree.resize(added.rawSize, 0);
    result.insert(result.end(), tree.begin(), tree.end());

    /* The section table again, as many entries as before (or one more). */
    memset(&result[layout.tableAt], 0, (sectionCount + (old < 0)) * kSectionHeaderSize);
    // Headers are copied from image, as the table in result has just been cleared and entries
    // after a removed section move up by one. The new section is last and gets its name here, with
    // its other unset fields left zero.
    for (size_t i = 0; i < sections.size(); ++i) {
        size_t at = layout.tableAt + i * kSectionHeaderSize;
        const Section &section = sections[i];
        if (i + 1 == sections.size())
            memcpy(&result[at], ".rsrc\0\0\0", 8);
        else
            memcpy(&result[at], &image[section.headerAt], kSectionHeaderSize);
        Put32(result, at + 8, section.virtualSize);
        Put32(result, at + 12, section.rva);
        Put32(result, at + 16, section.rawSize);
        Put32(result, at + 20, section.rawAt);
        Put32(result, at + 36, section.flags);
    }
    size_t pe = Get32(image, 0x3C);
    Put16(result, pe + 6, (unsigned)sections.size());
    Put32(result, layout.optionalAt + 8, initialised);
    Put32(result, layout.optionalAt + 12, uninitialised);
    // The size of the image in memory, which ends with the new section: 0x60 bytes at 0x7000 with
    // an alignment of 0x1000 give 0x8000.
    Put32(result, layout.optionalAt + 56, Align(newRva + (unsigned)added.virtualSize, layout.sectionAlignment));
    // Guards the two writes below. Until the end only the working copy has changed, so a refusal
    // leaves *out untouched.
    if (layout.directoryCount <= kResourceDirectory)
        return Refuse(message, "it has no resource directory entry");
    Put32(result, layout.directoriesAt + kResourceDirectory * 8, newRva);
    Put32(result, layout.directoriesAt + kResourceDirectory * 8 + 4, (unsigned)added.virtualSize);
    Put32(result, layout.optionalAt + 64, 0);
    // Has to follow every other change to result, since it sums the whole file.
    Put32(result, layout.optionalAt + 64, ImageChecksum(result));
    *out = result;
    return true;
}
