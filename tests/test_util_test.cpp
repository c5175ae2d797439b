#include <cstdlib>
#include <functional>
#include <string>
#include <gtest/gtest-spi.h>
#include "log.h"
#include "test_util.h"

// A case passes only when its statement ends the process with status 1 and the
// expected message; any other ending fails it, saying what happened.
TEST(ExpectFatal, OtherEndingsFailTheCaseWithWhatHappened)
{
    struct Case { std::function<void()> run; const char* regex; const char* failure; };
    const Case cases[] = {
        {[] {}, "", "the statement came back without ending the process"},
        {[] { throw 1; }, "", "the statement came back without ending the process"},
        {[] { FATAL("one\n"); }, "two", "ended with status 1, but its error output does not contain \"two\""},
        {[] { _exit(5); }, "", "ended with status 5, not 1"},
    };
    for (const Case& c : cases)
        EXPECT_NONFATAL_FAILURE(EXPECT_FATAL(c.run(), c.regex), c.failure);
}

// Each child runs its own case of the test, not the first.
TEST(ExpectFatal, EachCaseRunsItsOwnStatement)
{
    for (int i = 0; i < 3; i++)
        EXPECT_FATAL(FATAL("case %d\n", i), ("case " + std::to_string(i) + "\n").c_str());
}
