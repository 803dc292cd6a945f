// GetResources through the registered DLL: the name list a variant yields,
// the flags, and the reply's attachments (DIME messages of several records,
// chunked records, a plain envelope) handed to the host.
#include "Soap30.h"
#include "fixture.h"

using namespace ops;

namespace {

// Serves both as the body of the plain replies and, wrapped in a response element, as the envelope
// of the DIME ones. A list read back through Texts must therefore give "one", "two" in both cases.
const std::string kResult =
    "<GetResourcesResult><Resource>one</Resource><Resource>two</Resource></GetResourcesResult>";

// Builds the whole expected request body for an exact string comparison, so element order matters
// and UseAttachments is fixed at true. The names go in as they are: callers pass finished
// ResourceName elements, already escaped, or an empty string when no name should be sent.
std::string Request(const std::string& session, const std::string& names, const char* compressed = "false")
{
    return DirectRequest("GetResources", "<SessionID>" + session + "</SessionID><ResourceNames>" + names +
                                             "</ResourceNames><Compressed>" + compressed +
                                             "</Compressed><UseAttachments>true</UseAttachments>");
}

// Safe arrays of the shapes a host may pass, filled in place (the
// platform's SafeArrayPutElement turns a null string into an empty one).
SAFEARRAY* Strings(const std::vector<const wchar_t*>& items, LONG lower = 0)
{
    // The lower bound changes only the indices a reader must use. The pointer from
    // SafeArrayAccessData starts at the first element whatever the bound, so the loop below counts
    // from 0 even when the array starts at 5.
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, lower, static_cast<ULONG>(items.size()));
    BSTR* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    // Writing the pointer straight into the array's data keeps a null string null. The array owns
    // the allocated strings, and SafeArrayDestroy frees them with it.
    for (size_t i = 0; i < items.size(); ++i) data[i] = items[i] ? SysAllocString(items[i]) : nullptr;
    SafeArrayUnaccessData(array);
    return array;
}

// "x<y", 42, a null string, "z".
SAFEARRAY* Variants()
{
    // The new elements start zeroed, which is VT_EMPTY, so each type and value can be set directly
    // with nothing to clear first.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    VARIANT* items = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&items));
    V_VT(&items[0]) = VT_BSTR;
    V_BSTR(&items[0]) = SysAllocString(L"x<y");
    V_VT(&items[1]) = VT_I4;
    V_I4(&items[1]) = 42;
    V_VT(&items[2]) = VT_BSTR;
    V_BSTR(&items[2]) = nullptr;
    V_VT(&items[3]) = VT_BSTR;
    V_BSTR(&items[3]) = SysAllocString(L"z");
    SafeArrayUnaccessData(array);
    return array;
}

SAFEARRAY* TwoDimensions()
{
    // Each bound is an element count followed by a lower bound, so this makes a 2 by 2 array of
    // null strings, both dimensions starting at 0.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    return SafeArrayCreate(VT_BSTR, 2, bounds);
}

std::vector<std::string> Texts(IXMLDOMNodeList* list)
{
    std::vector<std::string> texts;
    // Stays 0 for a null list, which then gives an empty vector rather than an error.
    long n = 0;
    if (list) list->get_length(&n);
    for (long i = 0; i < n; ++i) {
        com_ptr<IXMLDOMNode> item;
        list->get_item(i, item.put());
        texts.push_back(support::SelectText(item.get(), L"."));
    }
    return texts;
}

// The payload of every attachment, read through the collection's automation.
std::vector<std::string> Payloads(const VARIANT& attachments)
{
    std::vector<std::string> payloads;
    // A variant without an object gives the same empty result as an empty collection, so a test
    // that must tell them apart checks the variant's type itself.
    if (V_VT(&attachments) != VT_DISPATCH || !V_DISPATCH(&attachments)) return payloads;
    com_ptr<IReceivedAttachments> collection;
    if (FAILED(V_DISPATCH(&attachments)->QueryInterface(IID_IReceivedAttachments, collection.put_void()))) return payloads;
    long count = 0;
    collection->get_Count(&count);
    for (long i = 0; i < count; ++i) {
        com_ptr<IReceivedAttachment> item;
        collection->get_Item(i, item.put());
        unique_variant contents;
        if (!item || FAILED(item->get_Contents(contents.get())) || V_VT(contents.get()) != (VT_ARRAY | VT_UI1)) {
            // The placeholder keeps the count and the positions of the other payloads intact, so
            // one unreadable attachment shows up as a single differing entry in the comparison.
            payloads.push_back("(error)");
            continue;
        }
        SAFEARRAY* bytes = V_ARRAY(contents.get());
        void* data = nullptr;
        SafeArrayAccessData(bytes, &data);
        // The length comes from the array bound, not from a terminator, so embedded null bytes
        // survive. The bytes are copied here, before the array is unlocked and its variant goes
        // away.
        payloads.emplace_back(static_cast<const char*>(data), bytes->rgsabound[0].cElements);
        SafeArrayUnaccessData(bytes);
    }
    return payloads;
}

} // namespace

// Which names each kind of variant yields, and what goes out with them.
TEST_CASE(name_lists)
{
    struct Row {
        const char* what;
        std::function<void(VARIANT*)> make;
        std::string names;
    };
    const Row rows[] = {
        {"string", [](VARIANT* v) { V_VT(v) = VT_BSTR; V_BSTR(v) = SysAllocString(L"a&b<c>\""); },
         "<ResourceName>a&amp;b&lt;c>\"</ResourceName>"},
        {"empty string", [](VARIANT* v) { V_VT(v) = VT_BSTR; V_BSTR(v) = SysAllocString(L""); },
         "<ResourceName></ResourceName>"},
        {"array of strings, index order, nulls skipped",
         [](VARIANT* v) { V_VT(v) = VT_ARRAY | VT_BSTR; V_ARRAY(v) = Strings({L"r1", nullptr, L"", L"r&3"}, 5); },
         "<ResourceName>r1</ResourceName><ResourceName></ResourceName><ResourceName>r&amp;3</ResourceName>"},
        {"array of variants: the strings",
         [](VARIANT* v) { V_VT(v) = VT_ARRAY | VT_VARIANT; V_ARRAY(v) = Variants(); },
         "<ResourceName>x&lt;y</ResourceName><ResourceName>z</ResourceName>"},
        {"array of numbers", [](VARIANT* v) { V_VT(v) = VT_ARRAY | VT_I4; V_ARRAY(v) = SafeArrayCreateVector(VT_I4, 0, 3); },
         ""},
        {"empty array", [](VARIANT* v) { V_VT(v) = VT_ARRAY | VT_BSTR; V_ARRAY(v) = Strings({}); }, ""},
        {"empty", [](VARIANT*) {}, ""},
        {"number", [](VARIANT* v) { V_VT(v) = VT_I4; V_I4(v) = 3; }, ""},
    };
    for (const Row& row : rows) {
        com_ptr<IAltivoClient2> client = SignedIn({Response("GetResources", kResult)});
        if (!client) return;
        unique_variant names, attachments;
        row.make(names.get());
        com_ptr<IXMLDOMNodeList> list;
        HRESULT hr = client->GetResources(names.get(), VARIANT_FALSE, attachments.get(), list.put());
        TEST_ROW("%s", row.what);
        CHECK_MSG(hr == S_OK, th::hex(hr));
        CHECK_MSG(svc::Body(1) == Request("s-1", row.names), svc::Body(1));
    }

    // By reference (how a host with typed variables passes a string): the
    // string is the one name, an array is read through the reference.
    com_ptr<IAltivoClient2> client = SignedIn({Response("GetResources", kResult), Response("GetResources", kResult)});
    if (!client) return;
    unique_bstr text(SysAllocString(L"by&ref"));
    BSTR textRef = text.get();
    SAFEARRAY* array = Strings({L"q1", L"q2"});
    unique_variant names, attachments;
    V_VT(names.get()) = VT_BSTR | VT_BYREF;
    V_BSTRREF(names.get()) = &textRef;
    com_ptr<IXMLDOMNodeList> list;
    CHECK_HR(S_OK, client->GetResources(names.get(), VARIANT_FALSE, attachments.get(), list.put()));
    CHECK_STR(Request("s-1", "<ResourceName>by&amp;ref</ResourceName>"), svc::Body(1));
    V_VT(names.get()) = VT_ARRAY | VT_BSTR | VT_BYREF;
    V_ARRAYREF(names.get()) = &array;
    CHECK_HR(S_OK, client->GetResources(names.get(), VARIANT_FALSE, attachments.get(), list.put()));
    CHECK_STR(Request("s-1", "<ResourceName>q1</ResourceName><ResourceName>q2</ResourceName>"), svc::Body(2));
    V_VT(names.get()) = VT_EMPTY;
    SafeArrayDestroy(array);
}

// Only -1 asks for compression; every request asks for attachments.
TEST_CASE(compressed_flag)
{
    // VARIANT_TRUE is -1. The value 1 is nonzero and would pass an ordinary truth test, yet it
    // must be sent as "false".
    for (VARIANT_BOOL flag : {VARIANT_TRUE, static_cast<VARIANT_BOOL>(1), VARIANT_FALSE}) {
        com_ptr<IAltivoClient2> client = SignedIn({Response("GetResources", kResult)});
        if (!client) return;
        unique_variant names, attachments;
        com_ptr<IXMLDOMNodeList> list;
        CHECK_HR(S_OK, client->GetResources(names.get(), flag, attachments.get(), list.put()));
        CHECK_STR(Request("s-1", "", flag == VARIANT_TRUE ? "true" : "false"), svc::Body(1));
    }
}

// An array of two dimensions is refused before anything is sent, and the
// caller's attachments variant is cleared all the same.
TEST_CASE(two_dimensions_refused)
{
    com_ptr<IAltivoClient2> client = SignedIn({Response("GetResources", kResult)});
    if (!client) return;
    unique_variant names, attachments;
    V_VT(names.get()) = VT_ARRAY | VT_BSTR;
    V_ARRAY(names.get()) = TwoDimensions();
    // Starts with a string in it, so that VT_EMPTY afterwards proves the refused call cleared the
    // variant.
    V_VT(attachments.get()) = VT_BSTR;
    V_BSTR(attachments.get()) = SysAllocString(L"caller's");
    // A made-up non-null address shows that the call itself writes null to the output. It is a raw
    // pointer because a smart pointer would try to release that address if it were left in place.
    IXMLDOMNodeList* list = reinterpret_cast<IXMLDOMNodeList*>(static_cast<uintptr_t>(0x1234));
    CHECK_HR(E_INVALIDARG, client->GetResources(names.get(), VARIANT_TRUE, attachments.get(), &list));
    CHECK(list == nullptr);
    CHECK(V_VT(attachments.get()) == VT_EMPTY);
    // The one request counted is the sign-in.
    CHECK_EQ(1, svc::Count());
}

// After a lost session the same name list goes out around the new session.
TEST_CASE(same_list_after_lost_session)
{
    com_ptr<IAltivoClient2> client =
        SignedIn({SessionLost(), SignInReply("s-2"), Response("GetResources", kResult)});
    if (!client) return;
    unique_variant names, attachments;
    V_VT(names.get()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(names.get()) = Variants();
    com_ptr<IXMLDOMNodeList> list;
    CHECK_HR(S_OK, client->GetResources(names.get(), VARIANT_TRUE, attachments.get(), list.put()));
    const std::string sent = "<ResourceName>x&lt;y</ResourceName><ResourceName>z</ResourceName>";
    CHECK_STR(Request("s-1", sent, "true"), svc::Body(1));
    CHECK_STR(Request("s-2", sent, "true"), svc::Body(3));
    CHECK(Texts(list.get()) == (std::vector<std::string>{"one", "two"}));
}

// DIME replies: the envelope record, then the attachments, which reach the
// host byte for byte through the collection in the variant, whole records
// and chunked ones alike; the collection outlives the call's reply.
TEST_CASE(dime_attachments)
{
    const std::string envelope = support::ReplyEnvelope(
        "<GetResourcesResponse xmlns=\"http://www.corvane.com/schema/altivo/\">" + kResult + "</GetResourcesResponse>");
    // The text needs its explicit length of 14, since otherwise it would end at the first null
    // byte. The 70000 bytes exceed what a 16-bit length can hold, and the last entry checks that
    // an attachment without content still counts as one.
    const std::vector<std::string> data = {Binary(5000, 1), std::string("text\0with\0nuls", 14), Binary(70000, 7),
                                           std::string()};
    // Chunk 0 sends whole records and 1000 sends chunked ones; the two binary payloads are longer
    // than that, the text and the empty one shorter.
    for (size_t chunk : {size_t(0), size_t(1000)}) {
        svc::Reply reply;
        // The envelope must be the first record. It is not handed out as an attachment, so five
        // records give four payloads.
        reply.dime.push_back({envelope, "", "", "", chunk});
        for (size_t i = 0; i < data.size(); ++i)
            reply.dime.push_back({data[i], "application/octet-stream", "media", "r" + std::to_string(i), chunk});
        for (VARIANT_BOOL freeThreaded : {VARIANT_FALSE, VARIANT_TRUE}) {
            com_ptr<IAltivoClient2> client = SignedIn({reply});
            if (!client) return;
            CHECK_HR(S_OK, client->put_FreeThreadedDOM(freeThreaded));
            unique_variant names, attachments;
            V_VT(names.get()) = VT_BSTR;
            V_BSTR(names.get()) = SysAllocString(L"r");
            com_ptr<IXMLDOMNodeList> list;
            CHECK_HR(S_OK, client->GetResources(names.get(), VARIANT_TRUE, attachments.get(), list.put()));
            CHECK(Texts(list.get()) == (std::vector<std::string>{"one", "two"}));
            // Client and list are released before the payloads are read, leaving the variant as
            // the test's only hold on the collection.
            client = nullptr;
            list = nullptr;
            CHECK(V_VT(attachments.get()) == VT_DISPATCH);
            std::vector<std::string> payloads = Payloads(*attachments.get());
            CHECK_EQ(data.size(), payloads.size());
            // Compares content and order together, so attachments must arrive in the order of
            // their records.
            CHECK(payloads == data);
        }
    }
}

// A plain envelope is read as one: its list comes back, no attachments.
TEST_CASE(plain_envelope_reply)
{
    com_ptr<IAltivoClient2> client = SignedIn({Response("GetResources", kResult)});
    if (!client) return;
    unique_variant names, attachments;
    // A type other than VT_EMPTY is set beforehand so that the last check can tell a variant the
    // call reset from one it never touched.
    V_VT(attachments.get()) = VT_I4;
    com_ptr<IXMLDOMNodeList> list;
    CHECK_HR(S_OK, client->GetResources(names.get(), VARIANT_FALSE, attachments.get(), list.put()));
    CHECK(Texts(list.get()) == (std::vector<std::string>{"one", "two"}));
    CHECK(V_VT(attachments.get()) == VT_EMPTY);
}

TEST_MAIN()
