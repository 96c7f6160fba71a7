// The system's trust on Windows: OpenSSL checks the chain (the system's TLS layer is not used),
// against the roots of the Windows certificate store, which libcurl reads for it.
#include <curl/curl.h>

#include "packages/mcpclient/system_trust.hpp"

namespace mcpclient {

void trustSystemCertificates(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace mcpclient
