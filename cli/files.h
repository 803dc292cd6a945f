// Files that lintrop.exe writes: a module's file rebuilt from its chunk list
// (download) and the attachments of a resource reply (get-resources).
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <map>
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

// The bytes the chunks of a chunk list hold (their base64 m:Data decoded).
unsigned long long ChunkBytes(IXMLDOMNode* chunkList);

// The check value of a chunk's bytes, as the file type handler writes it.
std::wstring ChunkCheckValue(const std::string& bytes);

// A file name for a name from the service: letters, digits, '.', '-' and
// '_' kept, everything else '_', no leading or trailing dot (Windows drops
// trailing ones), no device name; "attachment-N" when nothing is left.
std::wstring AttachmentFileName(const std::wstring& id, long index);

// Two file names that name one file on Windows have the same key (letter
// case folded, trailing dots and spaces dropped).
std::wstring FileNameKey(const std::wstring& name);

struct SaveOptions {
    std::wstring directory;
    bool overwrite = false;                        // replace existing files
    std::map<std::wstring, std::wstring> names;   // attachment id -> resource name
};

// Saves every attachment of a collection (late bound: _NewEnum, Id,
// SaveToFile) into the directory, each under its resource's name (its id
// when the reply names none). Nothing is written when a file is there
// already and `overwrite` is off; names that collide on Windows get a
// number. Each is written beside its file and renamed into place, so a
// failed save leaves what was there. One line a file into `report`.
HRESULT SaveAttachments(IDispatch* attachments, const SaveOptions& options, std::wstring& report,
                        std::wstring& problem);

} // namespace cli
