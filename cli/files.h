// Files that lintrop.exe writes: the attachments of a resource reply
// (get-resources); a module's file is download.h's.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

namespace cli {

// A file name for an attachment id from the service: letters, digits, '.',
// '-' and '_' kept, everything else '_', no leading dot, no device name;
// "attachment-N" when nothing is left.
std::wstring AttachmentFileName(const std::wstring& id, long index);

// Saves every attachment of a collection (late bound: _NewEnum, Id,
// SaveToFile) into `directory`; one "saved" line a file into `report`.
HRESULT SaveAttachments(IDispatch* attachments, const std::wstring& directory, std::wstring& report,
                        std::wstring& problem);

} // namespace cli
