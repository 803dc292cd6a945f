#include "check.h"
TEST_CASE(placeholder) {}
TEST_MAIN()
