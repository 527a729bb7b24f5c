// The bytes a terminal sends for the headless player's keys, whole and split across reads.
#include "headless/TerminalKeys.h"

#include <gtest/gtest.h>

namespace sonrel::test {
namespace {

TEST(TerminalKeys, TakesWholeKeysAndKeepsAnUnfinishedArrow) {
    struct Case {
        const char* bytes;
        std::vector<Key> keys;
        const char* left;
    } cases[] = {
        {" ", {Key::PlayStop}, ""},
        {"\x1b[D\x1b[C", {Key::SeekBack, Key::SeekForward}, ""},
        {"\x1bOD\x1bOC", {Key::SeekBack, Key::SeekForward}, ""},
        {"Qq", {Key::Quit, Key::Quit}, ""},
        {"-9+0", {Key::VolumeDown, Key::VolumeDown, Key::VolumeUp, Key::VolumeUp}, ""},
        {"x\x1b[A\x1b[", {}, "\x1b["}, // other keys ignored; an arrow cut between two reads waits
        {"\x1b", {}, "\x1b"},
        {"\x1b ", {Key::PlayStop}, ""}, // a lone Escape is passed over
    };
    for (const Case& c : cases) {
        std::string pending = c.bytes;
        EXPECT_EQ(TakeKeys(pending), c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(pending, c.left) << testing::PrintToString(c.bytes);
    }
}

} // namespace
} // namespace sonrel::test
