// The system's trust on POSIX systems: libcurl's own CA bundle, as the system's package set it.
#include <curl/curl.h>

#include "packages/mcpclient/system_trust.hpp"

namespace mcpclient {

void trustSystemCertificates(CURL*) {}

}  // namespace mcpclient
