// A JScript host's node and in-out arguments: jscript_nodes.js, run by the
// cscript of the build's architecture, against replies queued here; then
// what the service received.
#include "fixture.h"

using namespace fx;

TEST_CASE(jscript_node_arguments)
{
    Settings();
    CHECK(svc::Reset());
    const std::string details = "<m:ChunkList><m:Chunk ID=\"a\"><m:DataCRC>AAAA</m:DataCRC></m:Chunk></m:ChunkList>";
    const std::string data =
        "<m:ChunkList><m:Chunk ID=\"a\"><m:DataCRC>AAAA</m:DataCRC><m:Data>ZGF0YQ==</m:Data></m:Chunk></m:ChunkList>";
    // The replies declare m on their envelope: the lists a host gets inherit it.
    auto inheriting = [](const std::string& op, const std::string& ns, const std::string& inner) {
        return svc::Xml("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap="
                        "\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:m=\"" + kModNs + "\"><soap:Body><" +
                        op + "Response xmlns=\"" + ns + "\">" + inner + "</" + op + "Response></soap:Body></soap:Envelope>");
    };
    CHECK(svc::Script({signin::SignInReply("S1"), ModuleApi(), inheriting("GetModuleDetails", kModNs, details),
                       inheriting("GetModuleData", kModNs, data),
                       Response("GetResources", kSvcNs, "<GetResourcesResult><R>Welcome.txt</R></GetResourcesResult>"),
                       Fault("soap:Client", "Malformed request: not well-formed XML.")}));
    CHECK_EQ(0UL, th::RunCscript(th::WindowsPath(LINTROP_JSCRIPT), {signin::kRegistryKey}));
    // SignIn, GetModuleAPI, then only the calls that could be made.
    CHECK_EQ(6, svc::Count());
    CHECK(th::Contains(svc::Body(3), "<ModuleID>M1</ModuleID><m:ChunkList xmlns:m=\"" + kModNs + "\">"));
    // The list the script passed back reads as the service's own.
    CHECK_STR("{" + kModNs + "}ChunkList\n  {" + kModNs + "}Chunk @ID\n    {" + kModNs + "}DataCRC\n",
              svc::Control("GET", "/_control/tail/3").body);
}

TEST_MAIN()
