// The text rules of the OS services that need no process or network: the
// command line, os-release names, architecture words and command splitting.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace zan::platform {
namespace {

// Arguments are joined with single spaces, and only an empty one or one holding a space or tab
// gets double quotes. The program name follows the same rule, and an empty list gives an empty
// line.
TEST(CommandLine, QuotesEmptyAndBlankArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"zan"}, "zan"},
        {{"/usr/bin/zan", "s.zan", "x"}, "/usr/bin/zan s.zan x"},
        {{"zan", ""}, "zan \"\""},
        {{"zan", "a b", "c\td", "e"}, "zan \"a b\" \"c\td\" e"},
        {{"my zan", "--catch"}, "\"my zan\" --catch"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(system_info::command_line(c.args), c.line);
}

// The key has to begin its line, so XPRETTY_NAME does not count. Either kind of quote is taken
// off, and within double quotes a backslash gives the character after it. Without the key the name
// is empty.
TEST(OsRelease, PrettyNameQuotesAndEscapes) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"NAME=\"X\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"\n", "Say \"hi\" \\ now"},
        {"NAME=Only\n", ""},
        {"XPRETTY_NAME=\"no\"\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(system_info::pretty_name(c.text), c.name) << c.text;
}

// A machine name that is not recognised, the empty one included, gives Unknown and not an error.
TEST(OsInfo, ArchitectureWords) {
    struct Case {
        const char* machine;
        const char* word;
    } cases[] = {
        {"x86_64", "x86-64"}, {"aarch64", "ARM64"}, {"i686", "x86-32"}, {"armv7l", "ARM"},
        {"ia64", "IA-64"},    {"riscv64", "Unknown"}, {"", "Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(system_info::arch_word(c.machine), c.word);
}

// Quotes group and are taken off; nothing else about the text is special.
TEST(Processes, CommandSplitting) {
    using V = std::vector<std::string>;
    // Quotes do not end a word: a'b c'd\"e f\" is the single word ab cde f, and an empty pair
    // still makes an empty word. Outside quotes a backslash keeps the next character as it is; in
    // double quotes it does so before a quote or $ but stays in front of n; in single quotes it is
    // plain text. A lone one at the end is kept.
    struct Case {
        const char* command;
        V words;
    } cases[] = {
        {"one", V{"one"}},
        {"  spaced\targs  x\n", V{"spaced", "args", "x"}},
        {" \t ", V{}},
        {"", V{}},
        {"sh -c 'exit 3'", V{"sh", "-c", "exit 3"}},
        {"echo \"a b\" 'c \"d\"' \"it's\"", V{"echo", "a b", "c \"d\"", "it's"}},
        {"a'b c'd\"e f\"", V{"ab cde f"}},
        {"echo '' \"\" x", V{"echo", "", "", "x"}},
        {"echo a\\ b \\' \\\\", V{"echo", "a b", "'", "\\"}},
        {"echo \"\\\"q\\\" \\$x \\n\" '\\n'", V{"echo", "\"q\" $x \\n", "\\n"}},
        {"echo $(id) `id` a;b c|d >f <g &h *i ~j #k", V{"echo", "$(id)", "`id`", "a;b", "c|d", ">f", "<g", "&h",
                                                        "*i", "~j", "#k"}},
        {"trailing\\", V{"trailing\\"}},
    };
    // The optional separates a blank command, which gives an empty list, from one that cannot be
    // split.
    for (const Case& c : cases) {
        std::optional<V> words = process::split_command(c.command);
        ASSERT_TRUE(words) << c.command;
        EXPECT_EQ(*words, c.words) << c.command;
    }
    // Each of these ends inside a quote. A quote of the other kind does not close it, nor does an
    // escaped one.
    for (const char* open : {"echo 'a", "echo \"a", "echo \"a'", "'", "echo \"a\\\""})
        EXPECT_FALSE(process::split_command(open)) << open;
}

// A line splits at its first colon, so 12:30:00 stays whole, and blanks around the value are
// dropped. Repeated names stay separate and in order. Lines without a colon or without a name are
// skipped, and so is the status line even when it holds a colon.
TEST(HttpHeaders, NamesValuesAndSkippedLines) {
    using L = http::HeaderList;
    struct Case {
        const char* text;
        L pairs;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", L{{"Content-Type", "text/html"}}},
        {"X:v\r\n", L{{"X", "v"}}},
        {"X-Pad: \t padded \t \r\n", L{{"X-Pad", "padded"}}},
        {"X-Empty:\r\nX-Blank:   \r\n", L{{"X-Empty", ""}, {"X-Blank", ""}}},
        {"Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", L{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
        {"Time: 12:30:00\n", L{{"Time", "12:30:00"}}},
        {"no colon here\r\n: no name\r\nLast: end", L{{"Last", "end"}}},
        {"HTTP/1.1 200 OK: with a colon\r\n", L{}},
        {"MiXeD-CaSe: Kept\r\n", L{{"MiXeD-CaSe", "Kept"}}},
        {"", L{}},
    };
    for (const Case& c : cases) EXPECT_EQ(http::parse_headers(c.text), c.pairs) << c.text;
}

}  // namespace
}  // namespace zan::platform
