// The direct route (SoapCall) against the test service.
#include "check.h"
#include "core/soapcall.h"
#include "recorder.h"
#include "service.h"
#include "support.h"

using namespace lintrop;
using namespace support;

TEST_CASE(request_bytes_and_headers)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(svc::Reply{200, "", {}, ReplyEnvelope("<SignInResponse/>")}));
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SoapCall(svc::WUrl("http", "/svc/api.asmx").c_str(), L"SignIn", kServiceNs,
                            L"<UserName>u</UserName>", nullptr, 1, nullptr, false, doc.put()));
    std::vector<std::string> lines = svc::HeadLines();
    for (auto& l : lines) printf("[%s]\n", l.c_str());
    printf("%s\n", svc::Body().c_str());
}

TEST_MAIN()
