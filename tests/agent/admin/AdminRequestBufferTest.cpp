/*
 * Tests AdminRequestBuffer, which gathers received bytes and hands out one request line at a time.
 * A caller copies up to room() bytes into space(), reports them with added(), and then asks
 * state(): on lineReady, takeLine copies the front line, with its line end, into an array of
 * lineLimit characters, ends it with a NUL and returns its length. After endOfInput, a last line
 * without a line feed can still be taken, and the state then becomes finished.
 */
#include "admin/AdminRequestBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void feed(AdminRequestBuffer& buffer, const std::string& bytes)
{
    // space() offers only room() bytes, so the helper stops the test before copying more.
    ASSERT_LE(static_cast<int>(bytes.size()), buffer.room());
    std::memcpy(buffer.space(), bytes.data(), bytes.size());
    buffer.added(static_cast<int>(bytes.size()));
}

std::string take(AdminRequestBuffer& buffer)
{
    // takeLine writes at most lineLimit - 1 bytes plus the NUL, so an array of lineLimit
    // characters holds any line it accepts.
    char line[AdminRequestBuffer::lineLimit];
    int length = buffer.takeLine(line);
    EXPECT_EQ(line[length], '\0');
    return std::string(line, length);
}

} // namespace

TEST(AdminRequestBuffer, LinesComeOutOneAtATime)
{
    AdminRequestBuffer buffer;
    EXPECT_EQ(buffer.state(), AdminRequestBuffer::needMore);
    feed(buffer, "LIST_DOMAINS\r\nREAD_LOG 0\nSET_");
    ASSERT_EQ(buffer.state(), AdminRequestBuffer::lineReady);
    EXPECT_EQ(take(buffer), "LIST_DOMAINS\r\n");
    ASSERT_EQ(buffer.state(), AdminRequestBuffer::lineReady);
    EXPECT_EQ(take(buffer), "READ_LOG 0\n");
    EXPECT_EQ(buffer.state(), AdminRequestBuffer::needMore);
    feed(buffer, "DOMAIN a");
    EXPECT_EQ(buffer.state(), AdminRequestBuffer::needMore);
    feed(buffer, " b\n");
    ASSERT_EQ(buffer.state(), AdminRequestBuffer::lineReady);
    EXPECT_EQ(take(buffer), "SET_DOMAIN a b\n");
    EXPECT_EQ(buffer.state(), AdminRequestBuffer::needMore);
    // Once every line is taken, the whole capacity is free again.
    EXPECT_EQ(buffer.room(), AdminRequestBuffer::capacity);
}

TEST(AdminRequestBuffer, LengthLimitCountsTheLineFeed)
{
    struct Case {
        int length;
        bool lineFeed;
        bool ended;
        AdminRequestBuffer::State expected;
    };
    const int limit = AdminRequestBuffer::lineLimit;
    // A line of lineLimit - 1 bytes, counting its LF, is accepted; at lineLimit bytes it is
    // tooLong whether or not a line feed has arrived, since no longer line could be accepted.
    const Case cases[] = {
        {limit - 1, true, false, AdminRequestBuffer::lineReady},
        {limit, true, false, AdminRequestBuffer::tooLong},
        {limit + 500, true, false, AdminRequestBuffer::tooLong},
        {limit - 1, false, false, AdminRequestBuffer::needMore},
        {limit, false, false, AdminRequestBuffer::tooLong},
        {limit - 1, false, true, AdminRequestBuffer::lineReady},
        {limit, false, true, AdminRequestBuffer::tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.lineFeed ? " with" : " without") << " line feed"
                                        << (c.ended ? ", ended" : ""));
        AdminRequestBuffer buffer;
        // A following request must not change the verdict on a whole line.
        std::string bytes(c.length - (c.lineFeed ? 1 : 0), 'a');
        if (c.lineFeed)
            bytes += "\nLIST_DOMAINS\n";
        feed(buffer, bytes);
        if (c.ended)
            buffer.endOfInput();
        ASSERT_EQ(buffer.state(), c.expected);
        if (c.expected == AdminRequestBuffer::lineReady) {
            EXPECT_EQ(take(buffer).size(), static_cast<size_t>(c.length));
        }
    }
}

TEST(AdminRequestBuffer, EndOfInputServesTheLastPartialLine)
{
    AdminRequestBuffer buffer;
    feed(buffer, "UPDATE_MODE x\nLIST_DOMAINS");
    buffer.endOfInput();
    // endOfInput leaves complete lines as they were and only releases the unfinished tail.
    EXPECT_EQ(take(buffer), "UPDATE_MODE x\n");
    ASSERT_EQ(buffer.state(), AdminRequestBuffer::lineReady);
    EXPECT_EQ(take(buffer), "LIST_DOMAINS");
    EXPECT_EQ(buffer.state(), AdminRequestBuffer::finished);

    AdminRequestBuffer empty;
    empty.endOfInput();
    // With nothing buffered, the end of input leads straight to finished.
    EXPECT_EQ(empty.state(), AdminRequestBuffer::finished);
}

TEST(AdminRequestBuffer, NulBytesStayInsideTheLine)
{
    AdminRequestBuffer buffer;
    // The length 14 is given explicitly so that the NUL stays inside the string.
    feed(buffer, std::string("LIST\0_DOMAINS\n", 14));
    ASSERT_EQ(buffer.state(), AdminRequestBuffer::lineReady);
    EXPECT_EQ(take(buffer), std::string("LIST\0_DOMAINS\n", 14));
}
