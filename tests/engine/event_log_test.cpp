#include "engine/event_log.h"

#include <gtest/gtest.h>

namespace {

// Every newline of the text and nothing else, in order.
std::vector<int32_t> newlineOffsets(const std::string& text)
{
    std::vector<int32_t> offsets;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            offsets.push_back(int32_t(i));
    }
    return offsets;
}

}  // namespace

TEST(EventLog, LineEndsAreTheNewlinesOfTheTextAndPercentSignsInArgumentsStay)
{
    EventLog::Clear();
    EventLog::AddLog("%s", "compile 100% done: %d\nsecond\nthird\n");
    EventLog& log = eventLog();
    EXPECT_EQ(log.lineEnds, (std::vector<int32_t>{21, 28, 34}));
    EventLog::AddLog("%s", "tail");
    EventLog::AddLogLine("%d%%\n", 7);
    EXPECT_EQ(log.text, "compile 100% done: %d\nsecond\nthird\ntail7%\n");
    EXPECT_EQ(log.lineEnds, newlineOffsets(log.text));
    EXPECT_TRUE(log.scrollToBottom);
}

// An append takes the text as it is: one left without a line break is
// continued by the next. A line append ends the log with one line break.
TEST(EventLog, AppendsKeepTheirTextAndALineAppendEndsWithOneLineBreak)
{
    struct Case {
        const char* before;
        const char* appended;
        bool asLine;
        const char* after;
    };
    const Case cases[] = {
        {"", "", true, ""},                       // empty into empty: nothing at all
        {"open", "", true, "open\n"},             // empty after an unfinished line ends it
        {"open", "", false, "open"},              // an empty append adds nothing
        {"", "done\n", true, "done\n"},           // already ends with a break
        {"a\n", "", true, "a\n"},
        {"a\n", "b", false, "a\nb"},
        {"link error", "name taken", true, "link errorname taken\n"},
        {"link error", "name taken", false, "link errorname taken"},
        {"x\nlink error", "two\nlines\n", false, "x\nlink errortwo\nlines\n"},
    };
    for (const Case& c : cases) {
        EventLog::Clear();
        EventLog::AddLog("%s", c.before);
        if (c.asLine)
            EventLog::AddLogLine("%s", c.appended);
        else
            EventLog::AddLog("%s", c.appended);
        EXPECT_EQ(eventLog().text, c.after) << "before '" << c.before << "' appended '" << c.appended << "'";
        EXPECT_EQ(eventLog().lineEnds, newlineOffsets(c.after));
    }
}

TEST(EventLog, ClearEmptiesBothAndLaterAppendsStartAtZero)
{
    EventLog::AddLog("%s", "x\ny\n");
    EventLog::Clear();
    EXPECT_TRUE(eventLog().text.empty());
    EXPECT_TRUE(eventLog().lineEnds.empty());
    EXPECT_EQ(eventLog().text.capacity(), std::string().capacity());
    EventLog::AddLog("%s", "\n");
    EXPECT_EQ(eventLog().lineEnds, (std::vector<int32_t>{0}));
    EventLog::Clear();
}
