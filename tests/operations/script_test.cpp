// Late binding: late_bound.vbs drives the client object from cscript (of the
// build's architecture); this program queues the service's replies before and
// checks what the service received and what the script saved after.
#include "fixture.h"

using namespace ops;

TEST_CASE(late_bound_operations)
{
    signin::SettingsKey settings;
    CHECK(svc::Reset());
    const std::string result = "<GetResourcesResult><R>one</R><R>two</R></GetResourcesResult>";
    svc::Reply resources;
    resources.dime.push_back({support::ReplyEnvelope("<GetResourcesResponse xmlns=\"" + std::string(kServiceNs) +
                                                     "\">" + result + "</GetResourcesResponse>")});
    const std::vector<std::string> data = {Binary(3000, 3), std::string("a\0b\r\n", 5), Binary(70000, 9)};
    for (size_t i = 0; i < data.size(); ++i)
        resources.dime.push_back({data[i], "application/octet-stream", "media", "r" + std::to_string(i), i == 2 ? 4096u : 0u});
    CHECK(svc::Script({SignInReply("s-1"),
                       Response("GetModule", "<GetModuleResult><ModuleId>m-8</ModuleId></GetModuleResult>"),
                       Response("DeleteModule", ""), Response("DeleteModule", ""), Response("DeleteModule", ""),
                       FaultReply("q0:ResourceNotFound", "nf"),
                       FaultReply("q0:Unknown", "No such product"), SessionLost(), SignInReply("s-2"), resources}));

    const std::string folder = std::string(getenv("LINTROP_BUILD") ? getenv("LINTROP_BUILD") : ".") +
                               "/operations-script";
    CreateDirectoryW(th::WindowsPath(folder).c_str(), nullptr);
    for (int i = 0; i < 3; ++i) DeleteFileW((th::WindowsPath(folder) + L"\\" + std::to_wstring(i) + L".bin").c_str());

    CHECK_EQ(0UL, th::RunCscript(th::WindowsPath(LINTROP_SCRIPT), {signin::kRegistryKey, th::WindowsPath(folder)}));

    // What the script's calls sent (none for the values holding a NUL, nor
    // for those that name no module).
    CHECK_EQ(10, svc::Count());
    CHECK_STR(ConnectorRequest("GetModule", "<SessionID>s-1</SessionID><PathOrID>Folder/A&amp;B &lt;1></PathOrID>"),
              svc::Body(1));
    CHECK_STR(ConnectorRequest("DeleteModule",
                               "<SessionID>s-1</SessionID><ModuleIDList><string>m-1</string></ModuleIDList>"),
              svc::Body(2));
    CHECK_STR(ConnectorRequest("DeleteModule", "<SessionID>s-1</SessionID><ModuleIDList><string>m-2</string>"
                                               "<string>m&amp;3</string></ModuleIDList>"),
              svc::Body(3));
    CHECK_STR(ConnectorRequest("DeleteModule", "<SessionID>s-1</SessionID><ModuleIDList><string>m-4</string>"
                                               "<string>m-5</string></ModuleIDList>"),
              svc::Body(4));
    const std::string names = "<ResourceNames><ResourceName>one</ResourceName><ResourceName>two&amp;three"
                              "</ResourceName></ResourceNames><Compressed>true</Compressed>"
                              "<UseAttachments>true</UseAttachments>";
    CHECK_STR(DirectRequest("GetResources", "<SessionID>s-1</SessionID>" + names), svc::Body(7));
    CHECK_STR(DirectRequest("GetResources", "<SessionID>s-2</SessionID>" + names), svc::Body(9));

    // The attachments as the script saved them, byte for byte.
    for (size_t i = 0; i < data.size(); ++i) {
        std::string saved;
        if (FILE* f = fopen((folder + "/" + std::to_string(i) + ".bin").c_str(), "rb")) {
            char b[4096];
            size_t n;
            while ((n = fread(b, 1, sizeof b, f)) > 0) saved.append(b, n);
            fclose(f);
        }
        th::check(saved == data[i], "saved attachment", __FILE__, __LINE__,
                  std::to_string(i) + ": " + std::to_string(saved.size()) + " bytes");
    }
}

TEST_MAIN()
