// Files that lintrop.exe writes: a module's file rebuilt from its chunk list
// (download) and the attachments of a resource reply (get-resources).
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

namespace cli {

struct Rebuilt {
    unsigned long long bytes = 0;
    size_t chunks = 0;
};

// Rebuilds a file from an m:ChunkList: the chunks named by m:Order (in file
// order, space separated; the chunks' document order when there is none),
// each the base64 m:Data of the m:Chunk with that ID, checked against its
// m:DataCRC (first 96 bits of SHA-256, base64) and the total against m:Size.
// The file is written beside `path` and moved into place only when whole.
// On failure `problem` says what was wrong.
HRESULT RebuildFile(IXMLDOMNode* chunkList, const std::wstring& path, Rebuilt& result, std::wstring& problem);

// The check value of a chunk's bytes, as the file type handler writes it.
std::wstring ChunkCheckValue(const std::string& bytes);

// A file name for an attachment id from the service: letters, digits, '.',
// '-' and '_' kept, everything else '_', no leading dot, no device name;
// "attachment-N" when nothing is left.
std::wstring AttachmentFileName(const std::wstring& id, long index);

// Saves every attachment of a collection (late bound: _NewEnum, Id,
// SaveToFile) into `directory`; one "saved" line a file into `report`.
HRESULT SaveAttachments(IDispatch* attachments, const std::wstring& directory, std::wstring& report,
                        std::wstring& problem);

} // namespace cli
