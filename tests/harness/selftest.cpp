// The harness itself, run by check_test.py: cases that fail, skip and pass on
// purpose. argv[1] picks the cases whose names begin with it (th::run).
#include <string>

#include "check.h"

TEST_CASE(mixed_row_fails)
{
    static const struct {
        const char* name;
        int value;
    } rows[] = {{"one", 1}, {"two", 2}, {"three", 3}};
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        const int got = row.value == 2 ? 20 : row.value;
        CHECK_EQ(row.value, got);
    }
    CHECK(!"outside every row");
}

TEST_CASE(mixed_nested_rows)
{
    for (int i = 0; i < 2; ++i) {
        TEST_ROW("outer %d", i);
        for (int j = 0; j < 2; ++j) {
            TEST_ROW("inner %d", j);
            CHECK(i != 1 || j != 0);
        }
    }
}

// A check's own detail and a text check, named by their row.
TEST_CASE(mixed_detail)
{
    TEST_ROW("row %d", 1);
    const std::string got = "b";
    CHECK_MSG(got == "a", "got " + got);
    CHECK_STR("a", got);
}

TEST_CASE(mixed_skip)
{
    SKIP("no display here");
}

TEST_CASE(mixed_passes)
{
    CHECK(true);
}

TEST_CASE(skipping_passes)
{
    CHECK_HR(S_OK, S_OK);
}

TEST_CASE(skipping_one)
{
    TEST_ROW("row %d", 7);
    SKIP("the peer is away");
}

TEST_CASE(allskip_first)
{
    SKIP("first");
}

TEST_CASE(allskip_second)
{
    SKIP(std::string("second, ") + "built");
}

// A row left by an early return does not name a later check.
TEST_CASE(left_row_returns)
{
    struct Local {
        static void Leave()
        {
            TEST_ROW("gone");
            return;
        }
    };
    Local::Leave();
    CHECK(!"after the row");
}

int main(int argc, char** argv)
{
    return th::run(argc, argv);
}
