// Which certificates the transport trusts: what the system trusts, on each system.
#pragma once

#include <curl/curl.h>

namespace mcpclient {

// Makes a transfer check the server's certificate against the system's own trust: Debian's CA
// bundle, which libcurl is built to read, on Linux; the Windows certificate store (so a
// company's own root, installed there, is trusted) on Windows.
void trustSystemCertificates(CURL* easy);

}  // namespace mcpclient
