// What a direct-route call did, in order: the transport's operations (with
// write sizes and read capacities) and the progress reports, in one log.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "base/wininet.h"

namespace rec {

struct Event {
    std::string what;  // "create", "open", "write", "end", "length", "read", "destroy", "progress"
    long long value = 0;  // write count, read capacity, length, progress value
    long long extra = 0;  // read: bytes read
};

inline std::vector<Event>& Log()
{
    static std::vector<Event> log;
    return log;
}

inline std::vector<long long> Values(const char* what)
{
    std::vector<long long> out;
    for (const Event& e : Log())
        if (e.what == what) out.push_back(e.value);
    return out;
}

inline bool Has(const char* what)
{
    for (const Event& e : Log())
        if (e.what == what) return true;
    return false;
}

// Index of the first event named `what`, -1 when none.
inline int IndexOf(const char* what)
{
    for (size_t i = 0; i < Log().size(); ++i)
        if (Log()[i].what == what) return static_cast<int>(i);
    return -1;
}

// CWinInet with every operation logged.
class RecordingTransport {
public:
    // Tests that wait for a silent server shorten the exchange's time-out.
    static DWORD& timeout()
    {
        static DWORD ms = lintrop::kExchangeTimeout;
        return ms;
    }
    RecordingTransport() : inner_(timeout()) { Log().push_back({"create"}); }
    ~RecordingTransport() { Log().push_back({"destroy"}); }
    HRESULT Open(const char* url, DWORD length, const char* headers)
    {
        Log().push_back({"open", length});
        lastUrl() = url ? url : "(null)";
        lastHeaders() = headers ? headers : "";
        return inner_.Open(url, length, headers);
    }
    HRESULT Write(const void* data, DWORD count)
    {
        Log().push_back({"write", count});
        return inner_.Write(data, count);
    }
    HRESULT EndRequest()
    {
        Log().push_back({"end"});
        return inner_.EndRequest();
    }
    long long GetContentLength()
    {
        long long n = inner_.GetContentLength();
        Log().push_back({"length", n});
        return n;
    }
    HRESULT Read(void* buffer, DWORD capacity, DWORD* count)
    {
        HRESULT hr = inner_.Read(buffer, capacity, count);
        Log().push_back({"read", capacity, SUCCEEDED(hr) ? static_cast<long long>(*count) : -1});
        return hr;
    }
    DWORD GetStatusCode() { return inner_.GetStatusCode(); }
    const std::wstring& Why() const { return inner_.Why(); }
    lintrop::ContentCoding ReplyCoding() { return inner_.ReplyCoding(); }
    static std::string& lastUrl()
    {
        static std::string s;
        return s;
    }
    static std::string& lastHeaders()
    {
        static std::string s;
        return s;
    }

private:
    lintrop::CWinInet inner_;
};

// A host's progress handler: logs each report and answers S_OK unless
// `answer` says otherwise for a value.
class ProgressRecorder : public IQelProgress {
public:
    std::function<HRESULT(long)> answer;
    std::vector<std::wstring> operations;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IQelProgress) {
            *out = static_cast<IQelProgress*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE SetProgress(BSTR bsOperation, long lProgress) override
    {
        operations.push_back(bsOperation ? bsOperation : L"(null)");
        Log().push_back({"progress", lProgress});
        return answer ? answer(lProgress) : S_OK;
    }
    ULONG refs() const { return refs_; }

private:
    ULONG refs_ = 1;  // lives on the test's stack
};

} // namespace rec
