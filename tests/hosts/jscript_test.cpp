// Late binding from JScript (cscript of the build's architecture):
// late_bound.js drives the client object and its module client; this
// program queues the service's replies and checks what the service received.
#include "fixture.h"

#include "arch.h"

using namespace ops;

namespace {

// Turns an absolute Unix path into one a Windows program can open, through Wine's Z: drive for the
// Unix root: /a/b.js becomes Z:\a\b.js.
std::wstring Windows(const char* unixPath)
{
    std::wstring w = L"Z:" + svc::Wide(unixPath);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

const std::string kModuleNs = "http://www.corvane.com/schema/module/";

// Wraps `inner` in <operationResponse> with the module namespace as default, so unprefixed
// elements such as ChunkList fall into it too.
svc::Reply ModuleResponse(const std::string& operation, const std::string& inner)
{
    return svc::Xml(support::ReplyEnvelope("<" + operation + "Response xmlns=\"" + kModuleNs + "\">" + inner + "</" +
                                           operation + "Response>"));
}

} // namespace

TEST_CASE(late_bound_from_jscript)
{
    // Lives to the end of the test, so it outlasts the script run that is given the key's name.
    signin::SettingsKey settings;
    CHECK(svc::Reset());
    // One reply per request, in the order the script makes its calls; GetModuleAPI's URL points
    // the module client back at this test service.
    CHECK(svc::Script(
        {SignInReply("s-1"), Response("GetModule", "<GetModuleResult><ModuleId>m-8</ModuleId></GetModuleResult>"),
         Response("GetActiveResourceList", "<Name>a</Name><Other>x</Other><Name>b</Name>"),
         Response("GetPurchaseURL", "<URL>http://buy/</URL>"),
         Response("GetSystemMetrics", "<GetSystemMetricsResult><Users>5</Users></GetSystemMetricsResult>"),
         Response("GetModuleAPI", "<ServiceApi><URL>" + svc::Url("http", "/module.asmx") + "</URL></ServiceApi>"),
         ModuleResponse("GetModuleDetails", "<ChunkList xmlns:m=\"" + kModuleNs +
                                                "\"><m:Chunk ID=\"a\"><m:DataCRC>1</m:DataCRC></m:Chunk></ChunkList>"),
         Response("SetModule", "")}));
    const std::wstring line = th::HostProgram(th::kArch, L"cscript.exe") + L" //nologo \"" +
                              Windows(LINTROP_JSCRIPT) + L"\" \"" + signin::kRegistryKey + L"\"";
    CHECK_EQ(0L, th::RunProgram(line, true));
    // Eight requests for eight replies: a second sign-in or a skipped call would change the count.
    CHECK_EQ(8, svc::Count());
    CHECK(svc::Body(1).find("<PathOrID>Folder/A</PathOrID>") != std::string::npos);
    // Request 0 is the sign-in, so 6 is GetModuleDetails; M1 is in no queued reply (GetModule's
    // gave m-8), so it comes from the script.
    CHECK(svc::Body(6).find("<ModuleID>M1</ModuleID>") != std::string::npos);
    CHECK(svc::Body(7).find("<Name>n</Name>") != std::string::npos);
}

TEST_MAIN()
