// The saved credential, the base URL and the session every service command connects with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/mcpclient/files.hpp"
#include "packages/mcpclient/oauth.hpp"
#include "packages/sys/files.hpp"

namespace mcpclient {
class Client;
class HTTPClient;
}  // namespace mcpclient

namespace tessolvane {

struct env;
struct invocation;

// The one record of credentials.json.
struct storedCredentials {
  int Version = 1;
  std::string AuthType;  // "oauth" or "api_key"
  std::string BaseURL;
  std::string APIKey;
  std::optional<mcpclient::OAuthState> OAuth;
  base::Time SavedAt{};
};

// The configuration folder: TESSOLVANE_CONFIG_DIR, else the system's rule for `goos`.
base::Result<std::string> configDir(const std::function<std::string(std::string_view)>& getenv,
                                    std::string_view goos);
base::Result<std::string> credentialsPath(const env& e);

// The saved record, or none when there is no file. A file another program holds without
// sharing it is waited for as `whenHeld` says.
base::Result<std::optional<storedCredentials>> loadStored(
    const base::Context& ctx, const std::string& path,
    sys::WhenHeld whenHeld = sys::WhenHeld::wait);
// Stamps version 1 and the time, and writes the record owner-only.
base::Error saveStored(const base::Context& ctx, const std::string& path, storedCredentials rec);
// Takes the lock file beside the credential file (15 seconds at most).
base::Result<std::function<void()>> lockCredentials(const base::Context& ctx,
                                                    const std::string& path);

// The token source's storage over the credential file. Save refuses when another process
// replaced the grant meanwhile.
class oauthFile : public mcpclient::Persister {
 public:
  oauthFile(std::string path, const mcpclient::OAuthState& state);
  base::Result<mcpclient::OAuthState> Load(const base::Context& ctx) override;
  base::Result<std::function<void()>> Lock(const base::Context& ctx) override;
  base::Error Save(const base::Context& ctx, const mcpclient::OAuthState& state) override;

 private:
  struct grantIdentity {
    std::string mcpURL, clientID, refreshToken;
    bool operator==(const grantIdentity&) const = default;
  };
  static grantIdentity identityOf(const mcpclient::OAuthState& s);

  std::string path_;
  grantIdentity grant_;
};

struct session {
  std::string baseURL;
  std::string mcpURL;
  std::string method;  // "api_key" or "oauth"
  std::string source;  // "flag", "env" or "saved"
  std::string apiKey;
  std::shared_ptr<mcpclient::TokenSource> tokens;
  std::string path;
};

// "https://host[:port][/path]" without trailing slashes, or the usage failure.
base::Result<std::string> normalizeBaseURL(std::string_view text);
// The effective base URL: --base-url, TESSOLVANE_BASE_URL, the saved record's, the default.
base::Result<std::string> baseURL(const invocation& inv, const storedCredentials* saved);
base::Result<session> resolveSession(const base::Context& ctx, const invocation& inv);
std::shared_ptr<mcpclient::Client> mcpClient(const invocation& inv, const session& s);

struct connection {
  session sess;
  std::shared_ptr<mcpclient::Client> client;
};
base::Result<connection> connect(const base::Context& ctx, const invocation& inv);

// The failure of a missing or mismatched credential (exit 3).
failure authError(std::string message);

// The env's client, else a new one with the --timeout time-out.
std::shared_ptr<mcpclient::HTTPClient> httpClient(const invocation& inv);
// The env's client, else a new one with a 30-second time-out.
std::shared_ptr<mcpclient::HTTPClient> oauthHTTPClient(const invocation& inv);

std::string userAgent();

}  // namespace tessolvane
