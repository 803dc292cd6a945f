// The e-mail check of the sign-up dialog.
#include "check.h"

#include "dialogs/joindlg.h"

TEST_CASE(plausible_email)
{
    static const struct {
        const wchar_t* text;
        bool accepted;
    } cases[] = {
        {L"a@b.c", true},
        {L"@b.c", false},            // nothing before "@"
        {L"ab.c", false},            // no "@"
        {L"a@.bc", false},           // "." right after "@"
        {L"a.b@c", false},           // "." only before "@"
        {L"a@b.c.", false},          // ends in "."
        {L"a b@c..d", true},         // spaces and double dots pass
        {L"a@b@c.d", true},          // a second "@" passes
        {L"", false},
        {L"\u00e4@b.c", true},       // outside ASCII, one character before "@"
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", th::narrow(c.text).c_str());
        CHECK(lintrop::IsPlausibleEmail(c.text) == c.accepted);
    }
}

TEST_MAIN()
