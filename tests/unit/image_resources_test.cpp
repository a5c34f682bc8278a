// The resource writer against the image layout: an image of each kind given each part of
// the publisher's identity keeps its other sections byte for byte at their addresses, a
// sane section table and checksum, and a resource tree that reads back with everything
// else unchanged; bad input is refused with its reason.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "image/image.h"
#include "support.h"

namespace {

// Little-endian store over two bytes that must already be there: nothing here grows the buffer, so
// the caller sizes it first, while Add16 below appends instead. 0x8664 is stored as 64 86.
void Put16(Bytes &b, size_t at, unsigned v) { b[at] = (unsigned char)v; b[at + 1] = (unsigned char)(v >> 8); }
void Put32(Bytes &b, size_t at, unsigned v) { Put16(b, at, v & 0xFFFF); Put16(b, at + 2, v >> 16); }
// Reads back what Put16 and Put32 store, low byte first and with no bounds check. Get32 shifts the
// upper half as unsigned, so a value with its top bit set, such as a section's flags 0xE0000060,
// comes back whole.
unsigned Get16(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }
unsigned Get32(const Bytes &b, size_t at) { return Get16(b, at) | (unsigned)Get16(b, at + 2) << 16; }
void Add16(Bytes &b, unsigned v) { b.push_back((unsigned char)v); b.push_back((unsigned char)(v >> 8)); }
// Each UTF-16 unit goes out as it is and a zero unit closes the text, so an empty string still
// takes two bytes.
void AddText(Bytes &b, const std::u16string &text)
{
    for (char16_t c : text)
        Add16(b, c);
    Add16(b, 0);
}

// Type and name are both given by number, and the code page is 0. A resource with a text name or
// another code page has to be written out in full, as StubResources does for its last one.
Resource Make(unsigned type, unsigned name, unsigned language, const Bytes &data)
{
    return {{false, type, u""}, {false, name, u""}, language, 0, data};
}

// The progress window's template as the launcher's resource script makes it: one static
// control with five lines, the last the notice.
Bytes Dialog(const std::u16string &text)
{
    Bytes d;
    // The low word goes first: these two make the style 0x800000C0. DS_SETFONT in it is what makes
    // the point size and face name below part of the template.
    Add16(d, 0x00C0); Add16(d, 0x8000);        // WS_POPUP | DS_MODALFRAME | DS_SETFONT
    Add16(d, 0); Add16(d, 0);                  // extended style
    Add16(d, 1);                               // one control
    // Position and size in dialog units: x, y, width, height.
    for (unsigned v : {0u, 0u, 147u, 58u})
        Add16(d, v);
    Add16(d, 0); Add16(d, 0); Add16(d, 0);     // no menu, the dialog class, no title
    Add16(d, 9);
    AddText(d, u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");
    // A control's record must start on a multiple of 4. The fixed fields take 26 bytes and the
    // face name 8 units and a zero, 18 more, so 44 bytes need no padding now; another face name
    // might.
    while (d.size() % 4)
        d.push_back(0);
    Add16(d, 0x0001); Add16(d, 0x5002);        // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER
    Add16(d, 0); Add16(d, 0);
    // Position and size again, then the control's id: 0xFFFF is the -1 that static controls
    // commonly carry.
    for (unsigned v : {7u, 7u, 133u, 44u, 0xFFFFu})
        Add16(d, v);
    // 0xFFFF says that a number follows where a class name could stand.
    Add16(d, 0xFFFF); Add16(d, 0x0082);        // the static class by number
    AddText(d, text);
    // No padding follows, so the resource ends right after this count. The notice test compares
    // whole templates, and a stray byte at the end would show there.
    Add16(d, 0);                               // no extra data
    return d;
}

// The notice is what follows the last line break. TheNoticeChangesOnlyItsLine cuts the text there
// and puts its own line in, so the notice must stay last.
const std::u16string kText = u"I am getting ready to setup.\nWait a moment, please.\n\nExtracting...\n(C) SetupLauncher developers";

// An icon group as a resource: a header of 6 bytes, then 14 for each picture. Unlike an icon
// file's 16-byte entry, it ends in the 2-byte id of the picture's own resource, at offset 12 of
// the entry; the tests below read ids at 6 + 14 * i + 12.
Bytes GroupOf(std::vector<std::pair<unsigned, unsigned>> sizeAndId)
{
    Bytes g;
    Add16(g, 0); Add16(g, 1); Add16(g, (unsigned)sizeAndId.size());
    for (auto entry : sizeAndId) {
        g.push_back((unsigned char)entry.first); g.push_back((unsigned char)entry.first);
        g.push_back(16); g.push_back(0);
        Add16(g, 1); Add16(g, 4);
        Add16(g, 40); Add16(g, 0);
        Add16(g, entry.second);
    }
    return g;
}

// The launcher's resources, and two that the identity must leave alone: a picture that
// is not in group 102 and a named resource.
std::vector<Resource> StubResources()
{
    // Pictures 1 and 2 each stand under two languages and the group under one, so a new icon has
    // to be stored under both languages while its group stays single. Picture 9 has an id that new
    // pictures must not take.
    std::vector<Resource> r = {
        Make(kResourceIcon, 1, 0x411, support::Pattern(296, 1)),
        Make(kResourceIcon, 1, 0, support::Pattern(296, 2)),
        Make(kResourceIcon, 2, 0x411, support::Pattern(168, 3)),
        Make(kResourceIcon, 2, 0, support::Pattern(168, 4)),
        Make(kResourceIcon, 9, 0, support::Pattern(40, 5)),
        Make(kResourceDialog, kDialogId, 0x411, Dialog(kText)),
        Make(kResourceGroupIcon, kIconGroupId, 0x411, GroupOf({{32, 1}, {16, 2}})),
    };
    // Type and name are both text here, and the code page is not 0, so a writer that dropped
    // either would fail the comparison with the resources read before.
    Resource named = {{true, 0, u"PUBLISHER"}, {true, 0, u"DATA"}, 0, 1252, support::Pattern(17, 6)};
    r.push_back(named);
    return r;
}

// An image laid out as cmake/packed.ld and the packer leave the stub: .text only as
// memory, the resources, then .idata with the code that runs first.
Bytes StubImage(bool plus)
{
    // The optional header's size with all 16 directories of 8 bytes: 96 + 128 = 224 for PE32, 112
    // + 128 = 240 for PE32+.
    const unsigned optionalSize = plus ? 240 : 224, pe = 0x80;
    std::vector<Resource> resources = StubResources();
    // Data entries in a resource tree hold addresses in the image, not offsets in the section, so
    // the tree is made for 0x4000, the address .rsrc gets in the table below. Change both
    // together.
    Bytes tree = WriteResourceTree(resources, 0x4000);
    // Rounds up to the file alignment of 512: a tree of 1500 bytes would take 1536.
    unsigned treeRaw = (unsigned)(tree.size() + 511) / 512 * 512;
    // The headers fill this exactly for PE32+: 0x80 + 24 + 240 + 3 * 40 = 512. A fourth section,
    // or a later PE header, would need more room here and in SizeOfHeaders.
    Bytes image(0x200, 0);
    image[0] = 'M'; image[1] = 'Z';
    Put32(image, 0x3C, pe);
    memcpy(&image[pe], "PE\0\0", 4);
    Put16(image, pe + 4, plus ? 0x8664 : 0x14C);
    Put16(image, pe + 6, 3);
    Put16(image, pe + 20, optionalSize);
    // 0x22 is an executable that can use large addresses. 0x10F is a 32-bit executable with its
    // relocations, line numbers and local symbols stripped.
    Put16(image, pe + 22, plus ? 0x22 : 0x10F);
    size_t opt = pe + 24;
    Put16(image, opt, plus ? 0x20B : 0x10B);
    Put32(image, opt + 4, 0x400);                 // SizeOfCode
    // The stored sizes of .rsrc and .idata, the two sections flagged as initialised data (0x40).
    // The layout test adds up the same sum from the written image's table.
    Put32(image, opt + 8, treeRaw + 0x400);       // SizeOfInitializedData
    Put32(image, opt + 12, 0x2800);               // SizeOfUninitializedData
    // Section alignment 0x1000 in memory, then file alignment 0x200; addresses and offsets below
    // are multiples of these.
    Put32(image, opt + 32, 0x1000);
    Put32(image, opt + 36, 0x200);
    Put16(image, opt + 40, 4);                    // operating system 4.0
    Put16(image, opt + 48, 4);                    // subsystem 4.0
    // .idata ends at 0x5000 + 0x321, which rounds up to 0x6000.
    Put32(image, opt + 56, 0x6000);               // SizeOfImage
    Put32(image, opt + 60, 0x200);                // SizeOfHeaders
    Put16(image, opt + 68, 2);                    // GUI
    // The count of directories lies 16 bytes further on in PE32+, whose header has wider address
    // and size fields; the directories follow it directly, at 112 or 96.
    size_t count = opt + (plus ? 108 : 92), dirs = count + 4;
    Put32(image, count, 16);
    Put32(image, dirs + 1 * 8, 0x5000);           // imports
    Put32(image, dirs + 1 * 8 + 4, 0x28);
    Put32(image, dirs + 2 * 8, 0x4000);           // resources
    Put32(image, dirs + 2 * 8 + 4, (unsigned)tree.size());
    size_t table = opt + optionalSize;
    // .text stores nothing, so its raw size and offset are 0. It covers 0x1000 to 0x3800, which
    // rounds up to .rsrc at 0x4000. The tree has to stay within one page, since .idata follows at
    // 0x5000.
    struct { const char *name; unsigned vsize, rva, raw, at, flags; } sections[3] = {
        {".text", 0x2800, 0x1000, 0, 0, 0xE00000A0},
        {".rsrc", (unsigned)tree.size(), 0x4000, treeRaw, 0x200, 0x40000040},
        {".idata", 0x321, 0x5000, 0x400, 0x200 + treeRaw, 0xE0000060},
    };
    for (unsigned i = 0; i < 3; ++i) {
        // Names shorter than 8 bytes are padded by the zeros already in the image.
        memcpy(&image[table + 40 * i], sections[i].name, strlen(sections[i].name));
        Put32(image, table + 40 * i + 8, sections[i].vsize);
        Put32(image, table + 40 * i + 12, sections[i].rva);
        Put32(image, table + 40 * i + 16, sections[i].raw);
        Put32(image, table + 40 * i + 20, sections[i].at);
        Put32(image, table + 40 * i + 36, sections[i].flags);
    }
    // Padded only now: the directory entry and the section's size in memory above had to be taken
    // from the tree's true length.
    tree.resize(treeRaw, 0);
    image.insert(image.end(), tree.begin(), tree.end());
    Bytes code = support::Pattern(0x321, 7);
    code.resize(0x400, 0);
    image.insert(image.end(), code.begin(), code.end());
    // Last, because the sum runs over the finished bytes. A change after this line would leave a
    // stale checksum.
    Put32(image, opt + 64, ImageChecksum(image));
    return image;
}

// vsize and rva describe the section in memory, raw and at its stored bytes in the file; the two
// sizes may differ either way.
struct Section {
    std::string name;
    unsigned vsize, rva, raw, at, flags;
};

// Finds the table from the image's own fields, as the optional header's size differs between the
// two kinds. No offset is checked, so it suits images that the resource reader has already
// accepted.
std::vector<Section> SectionsOf(const Bytes &image)
{
    size_t pe = Get32(image, 0x3C), table = pe + 24 + Get16(image, pe + 20);
    std::vector<Section> sections;
    for (unsigned i = 0; i < Get16(image, pe + 6); ++i) {
        size_t at = table + 40 * i;
        // A name of the full 8 characters has no terminator, so the length is bounded rather than
        // searched for.
        sections.push_back({std::string((const char *)&image[at], strnlen((const char *)&image[at], 8)),
                            Get32(image, at + 8), Get32(image, at + 12), Get32(image, at + 16), Get32(image, at + 20),
                            Get32(image, at + 36)});
    }
    return sections;
}

// The bytes at an address as the loader maps them (zeros past a section's stored bytes).
Bytes Mapped(const Bytes &image, unsigned rva, unsigned size)
{
    // Each byte is looked up by its address, so .text, which stores nothing, comes out as zeros.
    // The range test puts the address comparison first, which keeps the unsigned subtraction after
    // it from wrapping.
    Bytes out(size, 0);
    for (const Section &s : SectionsOf(image))
        for (unsigned i = 0; i < size; ++i)
            if (rva + i >= s.rva && rva + i - s.rva < s.raw)
                out[i] = image[s.at + rva + i - s.rva];
    return out;
}

// An icon file with one picture for each pair: its side in pixels, and true for a PNG or false for
// a bitmap. The pictures are built first, since the directory ahead of them holds their lengths
// and offsets.
Bytes IconFile(std::vector<std::pair<unsigned, bool>> sizesPng)
{
    Bytes file;
    Add16(file, 0); Add16(file, 1); Add16(file, (unsigned)sizesPng.size());
    std::vector<Bytes> images;
    for (auto entry : sizesPng) {
        Bytes data;
        unsigned size = entry.first;
        if (entry.second) {
            // The PNG signature, then the start of its first chunk in big-endian order: length 13,
            // the letters IHDR, width, height. What follows is filler, so the file carries a
            // readable size but no picture that decodes; each PNG is 8 + 16 + 50 = 74 bytes.
            const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            data.assign(png, png + 8);
            for (unsigned v : {13u, 0x49484452u, size, size})
                for (int s = 24; s >= 0; s -= 8)
                    data.push_back((unsigned char)(v >> s));
            Bytes rest = support::Pattern(50, size);
            data.insert(data.end(), rest.begin(), rest.end());
        } else {
            // A bitmap header of 40 bytes. In an icon the height is stored doubled, because the
            // colour rows and the mask rows are counted together. A 16 px picture is 40 + 1024 +
            // 64 = 1128 bytes.
            data.assign(40, 0);
            Put32(data, 0, 40); Put32(data, 4, size); Put32(data, 8, 2 * size);
            Put16(data, 12, 1); Put16(data, 14, 32);
            Bytes pixels = support::Pattern(size * size * 4 + size * 4, size + 100);
            data.insert(data.end(), pixels.begin(), pixels.end());
        }
        images.push_back(data);
    }
    // The first picture starts behind the header and the 16-byte directory entries: for four
    // pictures at 6 + 64 = 70. Each length then moves the offset on.
    unsigned at = 6 + 16 * (unsigned)images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        unsigned size = sizesPng[i].first;
        // A side of 256 does not fit in the byte and becomes 0, which is how an icon directory
        // writes 256.
        file.push_back((unsigned char)(size & 0xFF)); file.push_back((unsigned char)(size & 0xFF));
        file.push_back(0); file.push_back(0);
        Add16(file, sizesPng[i].second ? 0 : 1); Add16(file, sizesPng[i].second ? 0 : 32);
        Add16(file, (unsigned)images[i].size() & 0xFFFF); Add16(file, (unsigned)images[i].size() >> 16);
        Add16(file, at & 0xFFFF); Add16(file, at >> 16);
        at += (unsigned)images[i].size();
    }
    for (const Bytes &image : images)
        file.insert(file.end(), image.begin(), image.end());
    return file;
}

// Matches numbered resources only, in exactly the language asked for. The pointer goes into the
// caller's vector, so it holds only until that vector changes; null when nothing matches.
const Resource *Find(const std::vector<Resource> &resources, unsigned type, unsigned name, unsigned language)
{
    for (const Resource &r : resources)
        if (!r.type.named && r.type.id == type && !r.name.named && r.name.id == name && r.language == language)
            return &r;
    return nullptr;
}

// One choice of identity parts, by flag; what names it in the trace of a failure.
struct Case {
    const char *what;
    bool icon, version, manifest, notice;
};

// Each part alone shows what it changes by itself, and the last row shows that the parts do not
// disturb each other.
const Case kCases[] = {
    {"icon", true, false, false, false},
    {"version", false, true, false, false},
    {"manifest", false, false, true, false},
    {"notice", false, false, false, true},
    {"everything", true, true, true, true},
};

ImageIdentity IdentityFor(const Case &c)
{
    ImageIdentity identity;
    // Set apart from the text, because an empty notice is a valid one and could not mark a missing
    // notice.
    identity.hasNotice = c.notice;
    std::string message;
    // The 256 px PNG comes last, as the fourth entry; the layout test reaches for it by that
    // position.
    if (c.icon)
        identity.icon = IconFile({{16, false}, {32, false}, {48, false}, {256, true}});
    // Given out of alphabetical order on purpose of the check later on, which expects the strings
    // sorted by key. EXPECT is used because gtest's ASSERT can only return from a function that
    // returns void.
    if (c.version)
        for (const char *argument : {"ProductVersion=2.5", "FileVersion=1.2.3.4", "CompanyName=Exämple Ltd.",
                                     "ProductName=Example"})
            EXPECT_TRUE(AddVersionArgument(&identity, argument, &message)) << message;
    if (c.manifest)
        identity.executionLevel = "requireAdministrator";
    if (c.notice)
        identity.notice = u"(C) 2026 Ex\u00e4mple Ltd.";
    return identity;
}

// The images the table runs over: both kinds made here, and the stubs of the build.
std::vector<std::pair<std::string, Bytes>> Images()
{
    std::vector<std::pair<std::string, Bytes>> images = {{"PE32", StubImage(false)}, {"PE32+", StubImage(true)}};
    // The paths come from the build; one left empty drops that stub from the run instead of
    // failing it.
    for (const char *path : {STUB_WIN32, STUB_WIN64})
        if (path[0])
            images.push_back({path, support::ReadFile(path)});
    return images;
}

// Writes each identity into each image and checks the result from the outside in: section table,
// mapped bytes, resource tree, then the description read back. Offsets are worked out from each
// image, since the build's stubs need not share the handmade layout.
TEST(ImageResources, EachIdentityKeepsTheLayoutSaneAndTheRestUnchanged)
{
    for (const auto &named : Images()) {
        const Bytes &stub = named.second;
        ASSERT_GT(stub.size(), 0x200u) << named.first << " is missing: build the Windows trees";
        std::vector<Resource> before;
        std::string message;
        ASSERT_TRUE(ReadResources(stub, &before, &message)) << named.first << ": " << message;
        for (const Case &c : kCases) {
            SCOPED_TRACE(named.first + ", " + c.what);
            ImageIdentity identity = IdentityFor(c);
            Bytes out;
            ASSERT_TRUE(WriteIdentity(stub, identity, &out, &message)) << message;

            // Section table: ascending, contiguous addresses; stored bytes aligned and in
            // the file; the image size and resource directory entry follow the new section.
            std::vector<Section> was = SectionsOf(stub), now = SectionsOf(out);
            // The resources move rather than gain a section beside the old one: the count stays
            // the same, while .rsrc, in the middle of the handmade image, must now be last.
            ASSERT_EQ(now.size(), was.size());
            EXPECT_EQ(now.back().name, ".rsrc");
            size_t pe = Get32(out, 0x3C), opt = pe + 24;
            bool plus = Get16(out, opt) == 0x20B;
            size_t dirs = opt + (plus ? 112 : 96);
            for (size_t i = 0; i < now.size(); ++i) {
                // The hole where the old resources were must be taken in by the section before it.
                // In the handmade image .idata stays at 0x5000, while .text at its old size would
                // round up to only 0x4000, so its size in memory has to grow.
                if (i > 0)
                    EXPECT_EQ(now[i].rva, now[i - 1].rva + (now[i - 1].vsize + 0xFFF) / 0x1000 * 0x1000) << i;
                EXPECT_EQ(now[i].rva % 0x1000, 0u);
                EXPECT_EQ(now[i].raw % 0x200, 0u);
                // A section without stored bytes, like .text, has no file offset worth checking.
                if (now[i].raw) {
                    EXPECT_EQ(now[i].at % 0x200, 0u);
                    EXPECT_LE(now[i].at + now[i].raw, out.size());
                }
            }
            // Nothing may trail the last section's stored bytes.
            EXPECT_EQ(out.size(), now.back().at + now.back().raw);
            EXPECT_EQ(Get32(out, opt + 56), (now.back().rva + now.back().vsize + 0xFFF) / 0x1000 * 0x1000);
            // Directory 2 is the resources', at 2 * 8 = 16: its address, then its size at 20.
            EXPECT_EQ(Get32(out, dirs + 16), now.back().rva);
            EXPECT_EQ(Get32(out, dirs + 20), now.back().vsize);
            EXPECT_EQ(Get32(out, opt + 60), Get32(stub, opt + 60)) << "the headers' size";
            EXPECT_EQ(Get32(out, opt + 64), ImageChecksum(out));
            // Guards against a checksum merely carried over from the stub.
            EXPECT_NE(Get32(out, opt + 64), Get32(stub, opt + 64));
            unsigned initialised = 0;
            for (const Section &s : now)
                initialised += (s.flags & 0x40) ? s.raw : 0;
            EXPECT_EQ(Get32(out, opt + 8), initialised) << "SizeOfInitializedData";

            // Every section but the old resources, as the loader maps it, unchanged.
            for (const Section &s : was)
                if (s.name != ".rsrc")
                    EXPECT_EQ(Mapped(out, s.rva, s.vsize), Mapped(stub, s.rva, s.vsize)) << s.name;
            // Addresses alone are compared. Directory 2 is left out, having been checked against
            // the moved section above.
            for (unsigned d = 0; d < 16; ++d)
                if (d != 2)
                    EXPECT_EQ(Get32(out, dirs + 8 * d), Get32(stub, dirs + 8 * d)) << "directory " << d;

            // The tree reads back: what the identity does not touch is as it was.
            std::vector<Resource> after;
            ASSERT_TRUE(ReadResources(out, &after, &message)) << message;
            for (const Resource &r : before) {
                // The pictures that group 102 lists, which a new icon replaces. Picture 9 is not
                // among them, so it has to survive even when the icon changes.
                bool picture = !r.type.named && r.type.id == kResourceIcon && (r.name.id == 1 || r.name.id == 2);
                bool group = !r.type.named && r.type.id == kResourceGroupIcon;
                bool dialog = !r.type.named && r.type.id == kResourceDialog;
                if ((c.icon && (picture || group)) || (c.notice && dialog))
                    continue;
                // The whole resource is compared, code page included, but not its place in the
                // list.
                auto same = std::find_if(after.begin(), after.end(), [&](const Resource &a) {
                    return a.type.named == r.type.named && a.type.id == r.type.id && a.type.name == r.type.name &&
                           a.name.named == r.name.named && a.name.id == r.name.id && a.name.name == r.name.name &&
                           a.language == r.language && a.codePage == r.codePage && a.data == r.data;
                });
                EXPECT_NE(same, after.end()) << "type " << r.type.id << " name " << r.name.id << " language "
                                             << r.language << " changed or lost";
            }
            // Four new pictures under two languages make 8 in place of 2 * 2 = 4 old ones, and the
            // group is replaced one for one, so an icon adds 4. A version and a manifest add one
            // each: 6 with everything, 8 resources becoming 14 in the handmade images.
            size_t added = (c.icon ? 2 * 4 - 4 : 0) + c.version + c.manifest;
            EXPECT_EQ(after.size(), before.size() + added);

            ImageDescription description;
            ASSERT_TRUE(DescribeImage(out, &description, &message)) << message;
            if (c.icon) {
                EXPECT_EQ(description.iconSizes, (std::vector<unsigned>{16, 32, 48, 256}));
                // Each picture under both languages the old ones had, the file's bytes.
                Bytes file = identity.icon;
                for (unsigned language : {0u, 0x411u}) {
                    // The group is looked up under 0x411 in both rounds, being stored under that
                    // language alone; only the picture is looked up under each.
                    const Resource *group = Find(after, kResourceGroupIcon, kIconGroupId, 0x411);
                    ASSERT_NE(group, nullptr);
                    // The id in the group's fourth entry, the 256 px picture: 6 + 14 * 3 + 12 =
                    // 60.
                    unsigned id = Get16(group->data, 6 + 14 * 3 + 12);
                    const Resource *picture = Find(after, kResourceIcon, id, language);
                    ASSERT_NE(picture, nullptr) << "256 px picture in language " << language;
                    // The same picture in the icon file: its entry is at 6 + 3 * 16 = 54, with the
                    // length at 8 and the offset at 12 in it. The resource must hold those bytes
                    // unaltered.
                    EXPECT_EQ(Bytes(file.begin() + Get32(file, 6 + 48 + 12),
                                    file.begin() + Get32(file, 6 + 48 + 12) + Get32(file, 6 + 48 + 8)),
                              picture->data);
                }
            }
            if (c.version) {
                EXPECT_EQ(description.fileVersion, "1.2.3.4");
                // The fixed part of the resource has four numbers, so 2.5 is filled up with zeros
                // there, while the string below stays as it was given.
                EXPECT_EQ(description.productVersion, "2.5.0.0");
                std::vector<std::pair<std::string, std::string>> strings = {
                    {"CompanyName", "Exämple Ltd."}, {"FileVersion", "1.2.3.4"},
                    {"ProductName", "Example"}, {"ProductVersion", "2.5"}};
                EXPECT_EQ(description.version, strings);
            }
            EXPECT_EQ(description.executionLevel, c.manifest ? "requireAdministrator" : "");
            // Without a new notice, the description must still find the stub's own last line.
            EXPECT_EQ(description.notice, c.notice ? "(C) 2026 Exämple Ltd." : "(C) SetupLauncher developers");

            // The same inputs give the same bytes.
            Bytes again;
            // Writing twice catches bytes that come from uninitialised memory or an unstable
            // order.
            ASSERT_TRUE(WriteIdentity(stub, identity, &again, &message));
            EXPECT_EQ(again, out);
        }
    }
}

// Notices of 0, 1, 2 and 4 units give the template different lengths, odd and even. The whole
// template is compared with one built from scratch, so the other lines, the font and the closing
// count are covered too.
TEST(ImageResources, TheNoticeChangesOnlyItsLine)
{
    Bytes stub = StubImage(false), out;
    ImageIdentity identity;
    identity.hasNotice = true;
    std::string message;
    for (const std::u16string &notice : {std::u16string(u""), std::u16string(u"A"), std::u16string(u"AB"),
                                         std::u16string(u"\u682a\u5f0f\u4f1a\u793e")}) {
        identity.notice = notice;
        ASSERT_TRUE(WriteIdentity(stub, identity, &out, &message)) << message;
        std::vector<Resource> after;
        ASSERT_TRUE(ReadResources(out, &after, &message));
        const Resource *dialog = Find(after, kResourceDialog, kDialogId, 0x411);
        ASSERT_NE(dialog, nullptr);
        // Keeps everything up to and including the last line break, then puts the new notice
        // behind it.
        std::u16string text = kText.substr(0, kText.rfind(u'\n') + 1) + notice;
        EXPECT_EQ(dialog->data, Dialog(text)) << Utf16ToUtf8(notice);
    }
}

TEST(ImageResources, RefusesImagesItCannotRewrite)
{
    struct Row {
        const char *what;
        void (*spoil)(Bytes &);
        const char *reason;
    };
    // The offsets are those of the PE32 image: directories at 0x80 + 24 + 96, the tree at 0x200.
    // Directory 4 is the certificate table. The tree row makes the root's first entry a
    // subdirectory (high bit) at 0x7FF0, far past the section. The last row points directory 6
    // into .rsrc, which would not follow when the resources move.
    const Row rows[] = {
        {"signed", [](Bytes &b) { Put32(b, 0x80 + 24 + 96 + 4 * 8, 0x9000); Put32(b, 0x80 + 24 + 96 + 4 * 8 + 4, 8); },
         "signed"},
        {"data past the sections", [](Bytes &b) { b.resize(b.size() + 0x200, 1); }, "past its last section"},
        {"not a program", [](Bytes &b) { b[0] = 'Z'; }, "no MZ header"},
        {"section past the end", [](Bytes &b) { b.resize(b.size() - 0x200); }, "past the end of the file"},
        {"tree entry outside", [](Bytes &b) { Put32(b, 0x200 + 16 + 4, 0x80007FF0); }, "outside the resource section"},
        {"a directory inside the resources", [](Bytes &b) { Put32(b, 0x80 + 24 + 96 + 6 * 8, 0x4010); },
         "holds more than the resources"},
    };
    ImageIdentity identity;
    identity.hasNotice = true;
    identity.notice = u"x";
    for (const Row &row : rows) {
        // A fresh image for each row, so one defect never hides behind another.
        Bytes image = StubImage(false), out;
        row.spoil(image);
        std::string message;
        EXPECT_FALSE(WriteIdentity(image, identity, &out, &message)) << row.what;
        // Checking the reason shows that the image was refused for the defect planted, not for
        // some side effect of it.
        EXPECT_NE(message.find(row.reason), std::string::npos) << row.what << ": " << message;
    }
}

TEST(ImageResources, RefusesBadOptions)
{
    struct Row {
        const char *argument;
        const char *reason;
    };
    // A version is one to four parts, each from 0 to 65535, since the fixed part gives each 16
    // bits. Empty parts, a letter and a fifth part are refused, and a text value must be valid
    // UTF-8.
    const Row versions[] = {
        {"Version=1", "'Version': unknown key"},
        {"FileVersion", "give KEY=VALUE"},
        {"FileVersion=1.2.3.4.5", "'1.2.3.4.5' is not 1 to 4 numbers"},
        {"ProductVersion=65536", "'65536' is not"},
        {"FileVersion=1..2", "'1..2' is not"},
        {"FileVersion=", "'' is not"},
        {"ProductVersion=v1", "'v1' is not"},
        {"FileVersion=1.2.", "'1.2.' is not"},
        {"Comments=\xff", "not UTF-8"},
    };
    for (const Row &row : versions) {
        ImageIdentity identity;
        std::string message;
        EXPECT_FALSE(AddVersionArgument(&identity, row.argument, &message)) << row.argument;
        EXPECT_NE(message.find(row.reason), std::string::npos) << row.argument << ": " << message;
    }
    ImageIdentity identity;
    std::string message;
    // The largest part is accepted and leading zeros do no harm. The same identity is used for the
    // next call, which is what makes its FileVersion a second one.
    EXPECT_TRUE(AddVersionArgument(&identity, "FileVersion=65535.0.9.00001", &message)) << message;
    EXPECT_FALSE(AddVersionArgument(&identity, "FileVersion=1", &message));
    EXPECT_NE(message.find("given twice"), std::string::npos) << message;
    // The level must match exactly: case and a trailing space count. The message quotes the value,
    // which makes such a space visible.
    for (const char *level : {"asinvoker", "", "requireAdministrator ", "admin"}) {
        EXPECT_FALSE(CheckExecutionLevel(level, &message)) << level;
        EXPECT_NE(message.find(std::string("'") + level + "'"), std::string::npos) << message;
    }
    for (const char *level : {"asInvoker", "highestAvailable", "requireAdministrator"})
        EXPECT_TRUE(CheckExecutionLevel(level, &message)) << level;

    struct IconRow {
        const char *what;
        void (*spoil)(Bytes &);
        const char *reason;
    };
    // In the file of two pictures the entries start at 6 and 22. Byte 2 is the type, where 2 means
    // a cursor. Cutting to 20 bytes falls inside the 38 that header and directory need. Widths 24
    // and 64 contradict the pictures' own 16 and 256, and the last row turns the bitmap header's
    // length from 40 into 12.
    const IconRow icons[] = {
        {"a cursor", [](Bytes &b) { Put16(b, 2, 2); }, "no icon header"},
        {"no images", [](Bytes &b) { Put16(b, 4, 0); }, "holds no image"},
        {"directory cut", [](Bytes &b) { b.resize(20); }, "cut short"},
        {"image past the end", [](Bytes &b) { Put32(b, 6 + 12, (unsigned)b.size()); }, "lies outside"},
        {"bitmap of another size", [](Bytes &b) { b[6] = 24; }, "bitmap's size differs"},
        {"PNG of another size", [](Bytes &b) { b[6 + 16] = 64; }, "PNG image's size differs"},
        {"neither kind", [](Bytes &b) { Put32(b, Get32(b, 6 + 12), 12); }, "neither a bitmap nor a PNG"},
    };
    for (const IconRow &row : icons) {
        Bytes file = IconFile({{16, false}, {256, true}});
        // Accepted before it is spoiled, so the refusal below can only come from the row's change.
        EXPECT_TRUE(CheckIconFile(file, &message)) << message;
        row.spoil(file);
        EXPECT_FALSE(CheckIconFile(file, &message)) << row.what;
        EXPECT_NE(message.find(row.reason), std::string::npos) << row.what << ": " << message;
    }
}

// A version resource read as Windows reads it, every length checked: each block's length
// ends exactly where its value or its last child ends, children start aligned to 4 and
// tile their parent, a string's value length counts its characters and the terminator.
// The strings it finds, or a failure saying where the layout went wrong.
struct VersionReader {
    // A reference, so the bytes must outlive the reader. Strings are collected in the order they
    // are met, and fault keeps the first failure, since the callers above it return at once
    // without touching it.
    const Bytes &data;
    std::vector<std::pair<std::string, std::string>> strings;
    std::string fault;

    // Returns false so that a check can record its reason and leave in one statement.
    bool Fault(const std::string &why, size_t at)
    {
        fault = why + " at " + std::to_string(at);
        return false;
    }
    // The block at `at`, whose length must make it end at `end`; depth 0 is
    // VS_VERSION_INFO, 3 a String (below StringFileInfo only).
    bool Block(size_t at, size_t end, unsigned depth, bool table)
    {
        // Three 16-bit words open each block: its length, its value's length and its type. The
        // callers make sure that these 6 bytes are there.
        size_t length = Get16(data, at), valueLength = Get16(data, at + 2), type = Get16(data, at + 4);
        // Children passes an end worked out from this same length, so this check bites at the
        // root, whose end is the size of the whole resource.
        if (at + length != end)
            return Fault("a length of " + std::to_string(length) + " for " + std::to_string(end - at) + " bytes", at);
        std::u16string key;
        size_t p = at + 6;
        for (; p + 2 <= end && Get16(data, p); p += 2)
            key.push_back((char16_t)Get16(data, p));
        // Steps over the key's terminator and up to a multiple of 4. The root's key has 15
        // characters: 6 + 30 + 2 = 38, so its value starts at 40.
        p = (p + 2 + 3) & ~(size_t)3;
        // A text value, type 1, counts its length in 16-bit characters, any other in bytes.
        size_t valueBytes = type == 1 ? 2 * valueLength : valueLength;
        if (p + valueBytes > end)
            return Fault("a value past its block", at);
        // 52 bytes is the size of VS_FIXEDFILEINFO, 13 fields of 4 bytes.
        if (depth == 0 && (key != u"VS_VERSION_INFO" || valueLength != 52))
            return Fault("no fixed part", at);
        if (depth == 3) {
            // A zero value length is ruled out before the last character is read, as its offset
            // would otherwise fall before the value.
            if (!table || type != 1 || !valueLength || Get16(data, p + 2 * valueLength - 2) != 0)
                return Fault("a string whose value length misses its terminator", at);
            std::u16string value;
            for (size_t v = 0; v + 1 < valueLength; ++v)
                value.push_back((char16_t)Get16(data, p + 2 * v));
            // With the last unit known to be zero, another zero earlier on means that the length
            // counts more than one terminator.
            if (value.find(u'\0') != std::u16string::npos)
                return Fault("a string whose value length runs past its terminator", at);
            strings.push_back({Utf16ToUtf8(key), Utf16ToUtf8(value)});
            return p + valueBytes == end || Fault("bytes after a string's value", at);
        }
        // The key at depth 1 decides whether strings may appear below it, and deeper blocks
        // inherit that. A block whose value fills it has no children, and the loop in Children
        // then does not run.
        return Children(p + valueBytes, end, depth + 1, depth == 1 ? key == u"StringFileInfo" : table);
    }
    // The blocks from `at`, each aligned to 4, which must end exactly at `end`.
    bool Children(size_t at, size_t end, unsigned depth, bool table)
    {
        while (at < end) {
            // Offsets count from the start of the resource. The padding is skipped only when
            // something follows, so a parent whose length includes padding after its last child
            // fails the next check.
            at = (at + 3) & ~(size_t)3;
            if (at + 6 > end)
                return Fault("a block header past its parent", at);
            size_t length = Get16(data, at);
            // A length below 6 could not hold its own header, and a zero one would keep the loop
            // in place for ever.
            if (length < 6 || at + length > end)
                return Fault("a block of " + std::to_string(length) + " bytes past its parent", at);
            if (!Block(at, at + length, depth, table))
                return false;
            at += length;
        }
        return true;
    }
    bool Read()
    {
        return data.size() >= 6 && Block(0, data.size(), 0, false);
    }
};

// The version resource ApplyIdentity writes for these arguments.
Bytes VersionFor(const std::vector<std::string> &arguments)
{
    // Takes the same way as the tool's options, argument by argument, then applies the result to
    // the stub's resources. If no version resource was written it returns empty bytes, which
    // VersionReader::Read turns down as shorter than a header.
    ImageIdentity identity;
    identity.hasNotice = false;
    std::string message;
    for (const std::string &argument : arguments)
        EXPECT_TRUE(AddVersionArgument(&identity, argument.c_str(), &message)) << message;
    std::vector<Resource> resources = StubResources();
    EXPECT_TRUE(ApplyIdentity(&resources, identity, &message)) << message;
    const Resource *version = Find(resources, kResourceVersion, 1, 0);
    return version ? version->data : Bytes();
}

// times counts pieces, not bytes, so a character of four UTF-8 bytes can be repeated to an exact
// number of characters.
std::string Repeat(const std::string &piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Values of 0 to 5 characters put each string's end at a different distance from the next multiple
// of 4, and the rows at the limit try the largest lengths. Strings are compared after sorting, so
// their order in the resource is left open.
TEST(ImageResources, EveryVersionLengthReadsBack)
{
    const char *const keys[] = {"CompanyName", "FileDescription", "LegalCopyright", "OriginalFilename",
                                "ProductName", "Comments"};
    struct Row {
        const char *what;
        std::vector<std::string> values;   // for the keys above, in turn
    };
    const std::string limit = Repeat("x", kVersionValueLimit);
    // At the limit of 1024 characters this is 2048 units, so the value length must be 2049 with
    // the terminator, not 1025.
    const std::string astral = Repeat("\xf0\x9f\x98\x80", kVersionValueLimit);   // two UTF-16 units each
    const Row rows[] = {
        {"one short value", {"A"}},
        {"values of each padding", {"", "AB", "ABC", "ABCD", "Ex\xc3\xa4mple", "\xe6\xa0\xaa"}},
        {"every key at the limit", {limit, limit, limit, limit, limit, limit}},
        {"every key at the limit, beyond 16 bits", {astral, astral, astral, astral, astral, astral}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> arguments = {"FileVersion=1.2.3.4", "ProductVersion=65535.1"};
        std::vector<std::pair<std::string, std::string>> expected = {{"FileVersion", "1.2.3.4"},
                                                                     {"ProductVersion", "65535.1"}};
        // A row may give fewer values than there are keys; the rest are then not passed at all.
        for (size_t i = 0; i < row.values.size(); ++i) {
            arguments.push_back(std::string(keys[i]) + "=" + row.values[i]);
            expected.push_back({keys[i], row.values[i]});
        }
        Bytes data = VersionFor(arguments);
        VersionReader reader = {data, {}, ""};
        ASSERT_TRUE(reader.Read()) << reader.fault;
        std::sort(expected.begin(), expected.end());
        std::sort(reader.strings.begin(), reader.strings.end());
        EXPECT_EQ(reader.strings, expected);
    }
}

// The limit is kept in two places: AddVersionArgument counts characters in each value, and
// ApplyIdentity checks the finished resource, which protects callers that fill the identity
// directly.
TEST(ImageResources, TooLongIdentityValuesAreRefusedNamingTheOption)
{
    std::string message;
    // One value over the limit, in characters (a character beyond 16 bits counts once).
    for (const std::string &value : {Repeat("x", kVersionValueLimit + 1), Repeat("\xe6\xa0\xaa", kVersionValueLimit + 1),
                                     Repeat("\xf0\x9f\x98\x80", kVersionValueLimit + 1), Repeat("x", 40000)}) {
        ImageIdentity identity;
        EXPECT_FALSE(AddVersionArgument(&identity, ("Comments=" + value).c_str(), &message)) << value.size();
        EXPECT_NE(message.find("--version-info 'Comments': the value is longer than 1024 characters"),
                  std::string::npos) << message;
        // A refused argument must leave nothing behind in the identity.
        EXPECT_TRUE(identity.version.empty());
    }
    // Values past the limit given straight to the writer: a resource over 64 KiB is refused,
    // not written with its lengths cut to 16 bits.
    struct Row {
        const char *what;
        size_t keys, length;
        bool fits;
    };
    // Block lengths are 16-bit, so 65535 is the most a resource can state. With CompanyName, 184
    // bytes come before the value and 68 after it: 32639 characters and a terminator take 65280,
    // in all 65532. One more character adds 2 bytes and 2 of padding, making 65536.
    const Row rows[] = {
        {"five of 8000", 5, 8000, false},
        {"one of 40000", 1, 40000, false},
        {"one of 32639: 65532 bytes in all", 1, 32639, true},
        {"one of 32640: 65536 bytes in all", 1, 32640, false},
    };
    const char *const keys[] = {"CompanyName", "FileDescription", "LegalCopyright", "ProductName", "Comments"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ImageIdentity identity;
        identity.hasNotice = false;
        // Pushed straight into the list, past the length check in AddVersionArgument.
        for (size_t k = 0; k < row.keys; ++k)
            identity.version.push_back({keys[k], std::string(row.length, 'x')});
        std::vector<Resource> resources = StubResources();
        bool written = ApplyIdentity(&resources, identity, &message);
        EXPECT_EQ(written, row.fits) << message;
        if (!written) {
            // The refusal has to name both the option and the limit, because a single value may
            // look harmless when the sum is too large.
            EXPECT_NE(message.find("--version-info"), std::string::npos) << message;
            EXPECT_NE(message.find("64 KiB"), std::string::npos) << message;
            continue;
        }
        const Resource *version = Find(resources, kResourceVersion, 1, 0);
        ASSERT_NE(version, nullptr);
        VersionReader reader = {version->data, {}, ""};
        EXPECT_TRUE(reader.Read()) << reader.fault;
    }
    // The notice is one line of the window, whoever calls the writer.
    for (const std::u16string &notice : {std::u16string(41, u'x'), std::u16string(u"two\nlines")}) {
        ImageIdentity identity;
        identity.hasNotice = true;
        identity.notice = notice;
        std::vector<Resource> resources = StubResources();
        EXPECT_FALSE(ApplyIdentity(&resources, identity, &message)) << Utf16ToUtf8(notice);
        EXPECT_EQ(message.rfind("--notice", 0), 0u) << message;
    }
    ImageIdentity forty;
    forty.hasNotice = true;
    forty.notice = std::u16string(kNoticeLimit, u'x');
    std::vector<Resource> resources = StubResources();
    EXPECT_TRUE(ApplyIdentity(&resources, forty, &message)) << message;
}

// Tries the limit on pictures in one file, then the limits on what the written tree may hold once
// pictures are multiplied by languages.
TEST(ImageResources, IconsPastWhatATreeHoldsAreRefused)
{
    std::string message;
    std::vector<std::pair<unsigned, bool>> sizes(kIconImageLimit, {16, false});
    ImageIdentity identity;
    identity.hasNotice = false;
    identity.icon = IconFile(sizes);
    std::vector<Resource> resources = StubResources();
    ASSERT_TRUE(ApplyIdentity(&resources, identity, &message)) << message;
    const Resource *group = Find(resources, kResourceGroupIcon, kIconGroupId, 0x411);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(Get16(group->data, 4), (unsigned)kIconImageLimit);
    // A set drops repeats, so its size equals the count only if no two entries share an id. Id 9
    // must be passed over, being held by the picture outside the group.
    std::set<unsigned> ids;
    for (unsigned i = 0; i < kIconImageLimit; ++i)
        ids.insert(Get16(group->data, 6 + 14 * i + 12));
    EXPECT_EQ(ids.size(), (size_t)kIconImageLimit) << "each picture an id of its own";
    EXPECT_EQ(ids.count(9), 0u) << "the picture outside the group keeps its id";

    // One picture more than the limit, refused by the file check already, before any resource is
    // touched.
    sizes.push_back({16, false});
    EXPECT_FALSE(CheckIconFile(IconFile(sizes), &message));
    EXPECT_NE(message.find("257 images, more than 256"), std::string::npos) << message;

    // A stub whose old pictures are under many languages: each new picture would be stored
    // under each of them.
    struct Row {
        const char *what;
        unsigned languages, pictures;
        size_t pictureBytes;
        bool fits;
    };
    // What counts is pictures times languages: 256 * 255 = 65280 entries fit and 256 * 257 = 65792
    // do not. By size, 2 * 3 MiB fits and 22 * 3 MiB = 66 MiB does not.
    const Row rows[] = {
        {"256 pictures under 255 languages", 255, 256, 0, true},
        {"256 pictures under 257 languages", 257, 256, 0, false},
        {"a 3 MiB picture under 2 languages", 2, 1, 3u << 20, true},
        {"a 3 MiB picture under 22 languages", 22, 1, 3u << 20, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Resource> many;
        // One old picture under language after language; the group names it, so the new pictures
        // take over all of its languages.
        for (unsigned language = 0; language < row.languages; ++language)
            many.push_back(Make(kResourceIcon, 1, language, support::Pattern(40, language)));
        many.push_back(Make(kResourceGroupIcon, kIconGroupId, 0, GroupOf({{32, 1}})));
        identity.icon = IconFile(std::vector<std::pair<unsigned, bool>>(row.pictures, {16, true}));
        if (row.pictureBytes) {   // the one PNG made that long: it is the file's last bytes
            // Growing the file is not enough: the directory's length at 6 + 8 must grow with it,
            // from 74 to 3145802, or the added bytes would not belong to the picture. The offset
            // stays right, as there is no other picture.
            identity.icon.resize(identity.icon.size() + row.pictureBytes);
            Put32(identity.icon, 6 + 8, Get32(identity.icon, 6 + 8) + (unsigned)row.pictureBytes);
        }
        ASSERT_TRUE(CheckIconFile(identity.icon, &message)) << message;
        bool written = ApplyIdentity(&many, identity, &message);
        EXPECT_EQ(written, row.fits) << message;
        if (!written)
            EXPECT_EQ(message.rfind("--icon: ", 0), 0u) << message;
        else
            EXPECT_EQ(many.size(), (size_t)row.pictures * row.languages + 1);
    }
}

TEST(ImageResources, Utf8ConversionsRoundTripAndRefuseBadSequences)
{
    std::u16string wide;
    for (const char *text : {"", "plain", "Exämple", "\xe6\xa0\xaa", "\xf0\x9f\x98\x80"}) {
        ASSERT_TRUE(Utf8ToUtf16(text, &wide)) << text;
        EXPECT_EQ(Utf16ToUtf8(wide), text);
    }
    // wide still holds the last text of the loop, U+1F600, which is D83D DE00 in UTF-16.
    EXPECT_EQ(wide.size(), 2u) << "a character beyond 16 bits is a surrogate pair";
    // In turn: a continuation byte alone, a lead byte without its second, an overlong slash, an
    // encoded surrogate (U+D800), a value past U+10FFFF, and a three-byte character cut after two.
    // The failure message prints the pointer, since these bytes are not valid text.
    for (const char *bad : {"\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\xa0"})
        EXPECT_FALSE(Utf8ToUtf16(bad, &wide)) << (const void *)bad;
}

}  // namespace
