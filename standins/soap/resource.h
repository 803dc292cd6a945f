// Resource ids of SoapToolkit30.dll.
#pragma once

// Registry script shared by the four classes (ProgID, class id and text replaced per class).
#define IDR_SOAPCLASS 101
