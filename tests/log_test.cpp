/*
 * Checks that a fatal error ends the process from whichever thread raises it, with its message cut
 * to a fixed buffer.
 */
#include <string>
#include "host/thread.h"
#include "log.h"
#include "memtrack.h"
#include "test_util.h"

static void fail_on_thread(void*)
{
    FATAL("worker failed %d\n", 7);
}

TEST(FatalDeath, ReportsFileLineAndMessage)
{
    EXPECT_FATAL(FATAL("broken %s %d\n", "thing", 3), "tests/log_test.cpp:\\d+: broken thing 3\n");
    EXPECT_FATAL(FATAL_IF(1 + 1 == 2), "log_test.cpp:\\d+: 1 \\+ 1 == 2");
}

TEST(FatalDeath, LongMessageIsCutToItsBuffer)
{
    std::string long_text(5000, 'x');
    // Of the 5000 characters, exactly 1023 may follow the colon before the output ends.
    EXPECT_FATAL(FATAL("%s", long_text.c_str()), (": " + std::string(1023, 'x') + "$").c_str());
}

TEST(FatalDeath, AnyThreadEndsTheProcess)
{
    EXPECT_FATAL({
        Thread* t = TRACKED_NEW Thread(fail_on_thread, nullptr);
        t->Join();
        thread_sleep(10000);
    }, "worker failed 7\n");
}
