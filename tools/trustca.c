/* Adds a DER certificate file to the current user's Root store, so that a
 * prefix trusts a test CA (the service emulator's for `make install TEST_CA=1`,
 * the test service's for the test prefix). Run once at prefix setup.
 * usage: trustca.exe CERT.der */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: trustca CERT.der\n");
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "trustca: cannot open %ls (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    BYTE der[16384];
    DWORD size = 0;
    BOOL read = ReadFile(file, der, sizeof der, &size, NULL);
    CloseHandle(file);
    if (!read || size == 0 || size == sizeof der) {
        fprintf(stderr, "trustca: cannot read %ls\n", argv[1]);
        return 1;
    }
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!root) {
        fprintf(stderr, "trustca: cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der, size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    DWORD error = GetLastError();
    CertCloseStore(root, 0);
    if (!added) {
        fprintf(stderr, "trustca: cannot add the certificate (%lu)\n", error);
        return 1;
    }
    return 0;
}
