#include "engine/event_log.h"

#include <gtest/gtest.h>

TEST(EventLog, LinesAndPercentSignsInArguments)
{
    EventLog::Clear();
    EventLog::AddLog("%s", "compile 100% done: %d\nsecond");
    EventLog::AddLogLine("%s", " part");
    EventLog::AddLogLine("%s", "ends\n");
    EventLog& log = eventLog();
    EXPECT_EQ(log.text, "compile 100% done: %d\nsecond part\nends\n");
    EXPECT_EQ(log.lineOffsets, (std::vector<size_t>{0, 22, 34, 39}));
    EXPECT_TRUE(log.scrollToBottom);
    EventLog::Clear();
    EXPECT_TRUE(eventLog().text.empty());
}
