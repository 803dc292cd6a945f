// The received-attachments collection, late-bound as a script sees it:
// GetIDsOfNames and Invoke for Count, Item, _NewEnum, Id, Type, Size,
// Contents and SaveToFile.
#include <vector>

#include "soaptest.h"

namespace {

const std::string kPayload("\x00\x01\x02\xFF\xFEpayload", 12);

com_ptr<IDispatch> ParsedAttachments()
{
    std::string message = DimeRecordBytes(MB, T_URI, "", kEnvelopeType, Envelope("")) +
                          DimeRecordBytes(0, T_MEDIA, "uuid:first", "application/octet-stream", kPayload) +
                          DimeRecordBytes(ME, T_URI, "cid:second", "http://types.example/x", "2nd");
    com_ptr<IDimeParser> parser = Create<IDimeParser>(CLSID_DimeParser30, IID_IDimeParser);
    com_ptr<IStream> stream = StreamOf(message), envelope;
    com_ptr<IReceivedAttachments> attachments;
    com_ptr<IDispatch> dispatch;
    if (!parser) return dispatch;
    CHECK_HR(S_OK, parser->Parse(stream.get(), envelope.put(), attachments.put()));
    CHECK_HR(S_OK, attachments.query(IID_IDispatch, dispatch));
    return dispatch;
}

DISPID IdOf(IDispatch* object, const wchar_t* name)
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    CHECK_HR(S_OK, object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    return id;
}

// Invoke with the arguments in call order; the failure code the member
// answered (through EXCEPINFO when Invoke reports an exception).
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                     unique_variant& result)
{
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    HRESULT hr = object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.put(),
                                &excep, &argErr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (hr == DISP_E_EXCEPTION && excep.scode) return excep.scode;
    return hr;
}

VARIANT Long(long v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_I4;
    V_I4(&x) = v;
    return x;
}

VARIANT Bool(bool v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BOOL;
    V_BOOL(&x) = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}

com_ptr<IDispatch> Item(IDispatch* collection, long index)
{
    unique_variant result;
    CHECK_HR(S_OK, InvokeByName(collection, L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {Long(index)}, result));
    com_ptr<IDispatch> item;
    if (V_VT(result.get()) == VT_DISPATCH) item = com_ptr<IDispatch>(V_DISPATCH(result.get()));
    return item;
}

std::wstring StringProperty(IDispatch* object, const wchar_t* name)
{
    unique_variant result;
    CHECK_HR(S_OK, InvokeByName(object, name, DISPATCH_PROPERTYGET, {}, result));
    return V_VT(result.get()) == VT_BSTR ? std::wstring(V_BSTR(result.get()), SysStringLen(V_BSTR(result.get())))
                                         : L"(not a string)";
}

long LongProperty(IDispatch* object, const wchar_t* name)
{
    unique_variant result;
    CHECK_HR(S_OK, InvokeByName(object, name, DISPATCH_PROPERTYGET, {}, result));
    return V_VT(result.get()) == VT_I4 ? V_I4(result.get()) : -1;
}

std::string FileBytes(const wchar_t* path)
{
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(missing)";
    std::string out(4096, '\0');
    DWORD got = 0;
    ReadFile(f, &out[0], static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(f);
    out.resize(got);
    return out;
}

} // namespace

TEST_CASE(count_and_items_late_bound)
{
    com_ptr<IDispatch> attachments = ParsedAttachments();
    if (!attachments) return;
    CHECK_EQ(2L, LongProperty(attachments.get(), L"Count"));
    CHECK_EQ(2L, LongProperty(attachments.get(), L"count")); // scripts ignore letter case

    com_ptr<IDispatch> first = Item(attachments.get(), 0), second = Item(attachments.get(), 1);
    if (!first || !second) return;
    CHECK_TEXT(L"uuid:first", StringProperty(first.get(), L"Id"));
    CHECK_TEXT(L"application/octet-stream", StringProperty(first.get(), L"Type"));
    CHECK_EQ(1L, LongProperty(first.get(), L"TypeNameFormat"));
    CHECK_EQ(12L, LongProperty(first.get(), L"Size"));
    CHECK_TEXT(L"cid:second", StringProperty(second.get(), L"Id"));
    CHECK_EQ(2L, LongProperty(second.get(), L"TypeNameFormat"));
    CHECK_EQ(3L, LongProperty(second.get(), L"Size"));

    unique_variant contents;
    CHECK_HR(S_OK, InvokeByName(first.get(), L"Contents", DISPATCH_PROPERTYGET, {}, contents));
    CHECK_EQ(VT_ARRAY | VT_UI1, static_cast<int>(V_VT(contents.get())));
    if (V_VT(contents.get()) == (VT_ARRAY | VT_UI1)) {
        SAFEARRAY* array = V_ARRAY(contents.get());
        CHECK_EQ(1U, SafeArrayGetDim(array));
        LONG lower = -1, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        CHECK_EQ(0L, static_cast<long>(lower));
        CHECK_EQ(11L, static_cast<long>(upper));
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
            CHECK(std::string(static_cast<const char*>(data), 12) == kPayload);
            SafeArrayUnaccessData(array);
        }
    }
}

TEST_CASE(bad_index_is_refused)
{
    com_ptr<IDispatch> attachments = ParsedAttachments();
    if (!attachments) return;
    for (long index : {-1L, 2L, 0x7FFFFFFFL}) {
        unique_variant result;
        CHECK_HR(DISP_E_BADINDEX,
                 InvokeByName(attachments.get(), L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {Long(index)}, result));
    }
    com_ptr<IReceivedAttachments> direct;
    CHECK_HR(S_OK, attachments.query(IID_IReceivedAttachments, direct));
    com_ptr<IReceivedAttachment> item;
    if (direct) CHECK_HR(DISP_E_BADINDEX, direct->get_Item(2, item.put()));
    CHECK(!item);
}

TEST_CASE(new_enum_walks_the_items_in_order)
{
    com_ptr<IDispatch> attachments = ParsedAttachments();
    if (!attachments) return;
    // What For Each does: DISPID_NEWENUM, then IEnumVARIANT::Next.
    unique_variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CHECK_HR(S_OK, attachments->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                                       DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr));
    CHECK(V_VT(result.get()) == VT_UNKNOWN || V_VT(result.get()) == VT_DISPATCH);
    if (V_VT(result.get()) != VT_UNKNOWN && V_VT(result.get()) != VT_DISPATCH) return;
    com_ptr<IEnumVARIANT> items;
    CHECK_HR(S_OK, V_UNKNOWN(result.get())->QueryInterface(IID_IEnumVARIANT, items.put_void()));
    if (!items) return;
    std::vector<std::wstring> ids;
    for (;;) {
        VARIANT v;
        ULONG got = 0;
        HRESULT hr = items->Next(1, &v, &got);
        if (hr != S_OK) {
            CHECK_HR(S_FALSE, hr);
            CHECK_EQ(0UL, got);
            break;
        }
        CHECK_EQ(VT_DISPATCH, static_cast<int>(V_VT(&v)));
        if (V_VT(&v) == VT_DISPATCH) ids.push_back(StringProperty(V_DISPATCH(&v), L"Id"));
        VariantClear(&v);
    }
    CHECK(ids == (std::vector<std::wstring>{L"uuid:first", L"cid:second"}));

    // Several at once, Skip, Reset and Clone.
    VARIANT two[2];
    ULONG got = 0;
    CHECK_HR(S_OK, items->Reset());
    CHECK_HR(S_OK, items->Skip(1));
    com_ptr<IEnumVARIANT> clone;
    CHECK_HR(S_OK, items->Clone(clone.put()));
    CHECK_HR(S_FALSE, items->Next(2, two, &got));
    CHECK_EQ(1UL, got);
    for (ULONG i = 0; i < got; ++i) VariantClear(&two[i]);
    if (clone) {
        CHECK_HR(S_FALSE, clone->Skip(5));
        CHECK_HR(S_FALSE, clone->Next(1, two, &got));
        CHECK_EQ(0UL, got);
    }
}

TEST_CASE(save_to_file_writes_the_payload_and_respects_overwrite)
{
    com_ptr<IDispatch> attachments = ParsedAttachments();
    if (!attachments) return;
    com_ptr<IDispatch> first = Item(attachments.get(), 0), second = Item(attachments.get(), 1);
    if (!first || !second) return;
    const wchar_t* path = L"C:\\soap-attachment.bin";
    DeleteFileW(path);
    auto save = [&](IDispatch* item, std::vector<VARIANT> args) {
        unique_variant result;
        return InvokeByName(item, L"SaveToFile", DISPATCH_METHOD, std::move(args), result);
    };
    auto pathArg = [&] {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = SysAllocString(path);
        return v;
    };
    std::vector<VARIANT> keep = {pathArg(), Bool(false)};
    CHECK_HR(S_OK, save(first.get(), keep));
    CHECK(FileBytes(path) == kPayload);
    CHECK_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), save(second.get(), keep));
    CHECK(FileBytes(path) == kPayload);
    std::vector<VARIANT> overwrite = {pathArg(), Bool(true)};
    CHECK_HR(S_OK, save(second.get(), overwrite));
    CHECK(FileBytes(path) == "2nd");
    // The flag is optional and defaults to overwriting.
    std::vector<VARIANT> pathOnly = {pathArg()};
    CHECK_HR(S_OK, save(first.get(), pathOnly));
    CHECK(FileBytes(path) == kPayload);
    for (auto* list : {&keep, &overwrite, &pathOnly})
        for (VARIANT& v : *list) VariantClear(&v);
    DeleteFileW(path);

    com_ptr<IReceivedAttachment> direct;
    CHECK_HR(S_OK, first.query(IID_IReceivedAttachment, direct));
    if (!direct) return;
    unique_bstr missingDir = Bstr(L"C:\\no-such-directory\\x.bin"), empty = Bstr(L"");
    CHECK_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), direct->SaveToFile(missingDir.get(), VARIANT_TRUE));
    CHECK_HR(E_INVALIDARG, direct->SaveToFile(empty.get(), VARIANT_TRUE));
    CHECK_HR(E_INVALIDARG, direct->SaveToFile(nullptr, VARIANT_TRUE));
}

TEST_CASE(collection_outlives_the_reader_and_parser)
{
    com_ptr<IDispatch> attachments;
    {
        std::string message = DimeRecordBytes(MB, T_URI, "", kEnvelopeType, Envelope("")) +
                              DimeRecordBytes(ME, T_MEDIA, "uuid:k", "text/plain", "kept");
        com_ptr<ISoapReader> reader = Create<ISoapReader>(CLSID_SoapReader30, IID_ISoapReader);
        com_ptr<IUnknown> parser = Create<IUnknown>(CLSID_DimeParser30, IID_IUnknown);
        if (!reader || !parser) return;
        com_ptr<IStream> stream = StreamOf(message);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        CHECK_HR(S_OK, reader->LoadWithParser(stream.get(), parser.get(), nullptr, &loaded));
        com_ptr<IReceivedAttachments> collection;
        CHECK_HR(S_OK, reader->get_Attachments(collection.put()));
        CHECK_HR(S_OK, collection.query(IID_IDispatch, attachments));
    }
    if (!attachments) return;
    com_ptr<IDispatch> item = Item(attachments.get(), 0);
    if (item) CHECK_TEXT(L"uuid:k", StringProperty(item.get(), L"Id"));
}

TEST_MAIN()
