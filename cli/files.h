// Files that lintrop.exe writes: the attachments of a resource reply
// (get-resources); a module's file is download.h's.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <map>
#include <string>

namespace cli {

// The bytes the chunks of a chunk list hold (their base64 m:Data decoded).
unsigned long long ChunkBytes(IXMLDOMNode* chunkList);

// The longest attachment file name: with the name beside it that the file is
// written under first (~30 characters more) and a number for names alike, it
// stays within the 255 characters of a file name.
constexpr size_t kMaxAttachmentName = 200;

// A file name for a name from the service: letters, digits, '.', '-' and
// '_' kept, everything else '_', no leading or trailing dot (Windows drops
// trailing ones), no device name; "attachment-N" when nothing is left. A
// longer name than kMaxAttachmentName keeps its start and its extension
// around a digest of the whole.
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
// number. All are saved or none: each is written beside its place, and only
// when all are whole are they renamed into place, a failed rename undoing
// the ones before (a replaced file comes back), so a failed save leaves
// what was there. One line a file into `report`.
HRESULT SaveAttachments(IDispatch* attachments, const SaveOptions& options, std::wstring& report,
                        std::wstring& problem);

} // namespace cli
