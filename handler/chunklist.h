// The chunk list of one file as XML text (the format of CHUNKLIST.md):
//     <m:ChunkList xmlns:m=... m:Algorithm="gear-cdc-1" m:Size=... m:MinSize=... m:AverageSize=... m:MaxSize=...>
//       <m:Order>ID ID ...</m:Order>
//       <m:Chunk ID="..."><m:DataCRC>...</m:DataCRC><m:Data>...</m:Data></m:Chunk> ...
//     </m:ChunkList>
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace quandix {

// Reads the file twice through one bounded buffer: once to cut and hash,
// once (only when `withData`) to encode the data straight into the result,
// which is allocated once at its exact length. Writers are kept out while
// the file is open, so both passes see the same bytes. On failure `error`
// says what went wrong with which file, and `*out` stays none.
HRESULT BuildChunkListText(const wchar_t* path, bool withData, BSTR* out, std::wstring& error);

} // namespace quandix
