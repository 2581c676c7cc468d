// Reading the list of a batch in pieces, and handing out its paths.
#include <gtest/gtest.h>

#include <system_error>

#include "file_list.h"
#include "test_support.h"

namespace {

// Every entry of a list: a path as it stands, a too-long entry as "#N" with
// its number, a line holding a NUL as "NUL N".
std::vector<std::string> Entries(const std::string& content, char separator) {
    TempDir dir;
    WriteBytes(dir.File("list"), std::vector<uint8_t>(content.begin(), content.end()));
    TFileListReader reader(dir.File("list"), separator);
    std::vector<std::string> entries;
    for (;;) {
        const TFileListReader::TEntry entry = reader.Next();
        if (entry.kind == TFileListReader::TEntry::Kind::End) return entries;
        switch (entry.kind) {
            case TFileListReader::TEntry::Kind::Path:
                entries.push_back(entry.path);
                break;
            case TFileListReader::TEntry::Kind::HoldsNul:
                entries.push_back("NUL " + std::to_string(entry.number));
                break;
            default:
                entries.push_back("#" + std::to_string(entry.number));
        }
    }
}

using namespace std::string_literals;

TEST(FileList, EntriesAsTheyStand) {
    const std::string longest(TFileListReader::kMaxPathLength, 'a');
    const std::string tooLong(TFileListReader::kMaxPathLength + 1, 'b');
    const std::string endless(200 * 1024, 'c');  // several buffers without a separator
    struct Case {
        std::string content;
        char separator;
        std::vector<std::string> entries;
    } cases[] = {
        {"", '\n', {}},
        {"a.bmp\nb c.jpg\n", '\n', {"a.bmp", "b c.jpg"}},
        {"a.bmp\n\n\n b.bmp ", '\n', {"a.bmp", " b.bmp "}},  // blank lines skipped, spaces kept, no last newline
        {"line\nbreak.bmp\0-dash.png\0\0"s, '\0', {"line\nbreak.bmp", "-dash.png"}},
        {longest + "\n" + tooLong + "\nafter\n", '\n', {longest, "#2", "after"}},
        {"first\n\n" + endless + "\nlast", '\n', {"first", "#3", "last"}},
        {"x\n" + endless, '\n', {"x", "#2"}},
        {"a.jpg\0x.jpg\n\0\nb\0"s, '\n', {"NUL 1", "NUL 2", "NUL 3"}},  // a line with a NUL names no file
        {longest + "\0\n"s, '\n', {"#1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Entries(c.content, c.separator), c.entries) << c.content.substr(0, 40);
}

TEST(FileList, EntriesAcrossBufferBoundaries) {
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {  // about 300 KiB: entries straddle every refill
        expected.push_back("dir/" + std::string(static_cast<size_t>(i % 197), 'n') + std::to_string(i) + ".bmp");
        content += expected.back() + '\0';
    }
    EXPECT_EQ(Entries(content, '\0'), expected);
}

TEST(FileList, MissingListThrowsWithTheSystemsReason) {
    try {
        TFileListReader reader("/nonexistent/list", '\n');
        FAIL() << "opened a missing list";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

TEST(FileList, SourceGivesArgumentsThenTheListAndStopsAtAFailedRead) {
    TempDir dir;
    WriteBytes(dir.File("list"), {'x', '\n', 'y'});
    TFileListReader list(dir.File("list"), '\n');
    const std::vector<std::string> files{"a", "b"};
    TFileSource source(files, &list);
    std::vector<std::string> taken;
    while (auto item = source.Take())
        taken.push_back(item->path);
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "b", "x", "y"}));
    EXPECT_TRUE(source.ListError().empty());

    TFileListReader folder(dir.Path(), '\n');  // opens, but reading fails
    TFileSource failing({}, &folder);
    EXPECT_FALSE(failing.Take());
    EXPECT_FALSE(failing.ListError().empty());
    EXPECT_FALSE(failing.Take());
}

}  // namespace
