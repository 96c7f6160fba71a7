/*
 * Turns a saved or given credential into a client ready to call the service. connect drives the
 * path: resolveSession takes a key from the flag or the environment, else the record that
 * loadStored reads, settles the base URL and fills a session, and mcpClient wraps that session in
 * a client that produces its credential on demand. For a browser sign-in the session also holds a
 * token source, which keeps its tokens in the same file through oauthFile. loadStored and
 * saveStored take no lock themselves, so code that reads, changes and writes the record has to
 * hold one around both.
 */
#include "cmd/tessolvane/auth/credentials.hpp"

#include "cmd/tessolvane/auth/oauth_origin.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/version.hpp"
#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/process.hpp"

namespace tessolvane {

namespace {

constexpr auto lockWait = std::chrono::seconds(15);

std::string trimmedVar(const std::function<std::string(std::string_view)>& getenv,
                       std::string_view name) {
  return getenv ? std::string(base::trimSpace(getenv(name))) : std::string();
}

// Creates the folder and its parents (0700 for the ones it makes).
base::Error makeFolders(const std::string& dir) {
  if (dir.empty()) return {};
  return sys::mkdirAll(dir, 0700);
}

// The folder part of the path; empty when there is none.
std::string parentOf(const std::string& path) {
  // A path with no slash and one directly under the root, such as "/x", both give an empty string,
  // which makeFolders takes as nothing to create.
  const size_t slash = path.find_last_of(buildOS == "windows" ? "\\/" : "/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

json::Value recordToJSON(const storedCredentials& rec) {
  json::Value v = json::Value::object();
  v.set("version", rec.Version);
  v.set("auth_type", rec.AuthType);
  v.set("base_url", rec.BaseURL);
  // An unused credential is left out rather than written empty, so on reading back the "oauth"
  // lookup finds nothing and rec.OAuth stays unset.
  if (!rec.APIKey.empty()) v.set("api_key", rec.APIKey);
  if (rec.OAuth) v.set("oauth", mcpclient::oauthStateToJSON(*rec.OAuth));
  v.set("saved_at", base::formatRFC3339Nano(rec.SavedAt));
  return v;
}

bool recordFromJSON(const json::Value& doc, storedCredentials& rec) {
  if (!doc.isObject()) return false;
  json::Reader r(doc);
  int64_t version = 0;
  std::string savedAt;
  r.int64("version", version).str("auth_type", rec.AuthType).str("base_url", rec.BaseURL);
  r.str("api_key", rec.APIKey).str("saved_at", savedAt);
  const json::Value* oauth = r.object("oauth");
  if (!r.ok()) return false;
  rec.Version = static_cast<int>(version);
  if (oauth) {
    mcpclient::OAuthState state;
    if (!mcpclient::oauthStateFromJSON(*oauth, state)) return false;
    rec.OAuth = std::move(state);
  }
  // A record without a time is accepted and keeps the default SavedAt; a time that is present but
  // cannot be parsed refuses the whole record.
  if (!savedAt.empty()) {
    auto t = base::parseRFC3339(savedAt);
    if (!t.ok()) return false;
    rec.SavedAt = *t;
  }
  return true;
}

base::Time nowUTC() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

base::Result<std::string> configDir(const std::function<std::string(std::string_view)>& getenv,
                                    std::string_view goos) {
  // The override is used exactly as given, with no "tessolvane" folder added below it, and it
  // comes before the platform rules on every system.
  if (std::string dir = trimmedVar(getenv, "TESSOLVANE_CONFIG_DIR"); !dir.empty()) return dir;
  if (goos == "windows") {
    if (std::string appData = trimmedVar(getenv, "APPDATA"); !appData.empty()) {
      return pathJoin(goos, {appData, "tessolvane"});
    }
    // The system takes the user configuration folder from the same variable.
    return base::wrap("locate the config directory", base::newError("%AppData% is not defined"));
  }
  std::string xdg = trimmedVar(getenv, "XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over, not reported: the XDG rules call such a value
  // invalid, and it would make the folder depend on the working directory. The search then goes on
  // with HOME.
  if (!xdg.empty() && xdg.front() == '/') return pathJoin(goos, {xdg, "tessolvane"});
  std::string home = trimmedVar(getenv, "HOME");
  if (home.empty()) {
    // A failed lookup is not returned here; home stays empty and the check below reports one error
    // for both sources.
    if (auto user = sys::userHomeDir(); user.ok()) home = *user;
  }
  if (home.empty()) {
    return base::wrap("locate the home directory", base::newError("$HOME is not defined"));
  }
  return pathJoin(goos, {home, ".config", "tessolvane"});
}

base::Result<std::string> credentialsPath(const env& e) {
  auto dir = configDir(e.getenv, e.goos);
  if (!dir.ok()) return dir.error();
  return pathJoin(e.goos, {*dir, "credentials.json"});
}

base::Result<std::optional<storedCredentials>> loadStored(const base::Context& ctx,
                                                          const std::string& path,
                                                          sys::WhenHeld whenHeld) {
  storedCredentials rec;
  base::Error err = mcpclient::ReadPrivateJSON(
      ctx, path, [&](const json::Value& doc) { return recordFromJSON(doc, rec); }, whenHeld);
  if (err) {
    // A missing file is the normal signed-out state, so it becomes an empty optional. Other read
    // errors are passed on, so that a damaged or locked file is not mistaken for being signed out.
    if (sys::isNotExist(err)) return std::optional<storedCredentials>();
    return err;
  }
  // The type decides which credential must be present. An "oauth" record with only an API key is
  // incomplete, and an unknown type is refused, so callers can rely on a returned record holding
  // what its type promises.
  if (rec.AuthType == "oauth") {
    if (!rec.OAuth || !rec.OAuth->Complete()) {
      return base::newError("saved Tessolvane credentials are incomplete");
    }
  } else if (rec.AuthType == "api_key") {
    if (base::trimSpace(rec.APIKey).empty()) {
      return base::newError("saved Tessolvane credentials are incomplete");
    }
  } else {
    return base::newError("saved Tessolvane credentials are invalid");
  }
  return std::optional<storedCredentials>(std::move(rec));
}

// The record is taken by value, so the stamps go on this copy and the caller's record keeps its
// old version and time.
base::Error saveStored(const base::Context& ctx, const std::string& path, storedCredentials rec) {
  rec.Version = 1;
  rec.SavedAt = nowUTC();
  return mcpclient::WritePrivateJSON(ctx, path, recordToJSON(rec));
}

base::Result<std::function<void()>> lockCredentials(const base::Context& ctx,
                                                    const std::string& path) {
  if (base::Error err = makeFolders(parentOf(path))) return err;
  return mcpclient::LockFile(ctx, path, lockWait);
}

oauthFile::oauthFile(std::string path, const mcpclient::OAuthState& state)
    : path_(std::move(path)), grant_(identityOf(state)) {}

// A grant is told apart by server, client and refresh token together. A refresh that issues a new
// refresh token therefore changes the identity, and grant_ has to follow it.
oauthFile::grantIdentity oauthFile::identityOf(const mcpclient::OAuthState& s) {
  return {s.MCPURL, s.ClientID, s.RefreshToken};
}

base::Result<mcpclient::OAuthState> oauthFile::Load(const base::Context& ctx) {
  auto rec = loadStored(ctx, path_);
  if (!rec.ok()) return rec.error();
  if (!*rec || (*rec)->AuthType != "oauth" || !(*rec)->OAuth) {
    return base::newError("no saved OAuth sign-in");
  }
  const mcpclient::OAuthState& state = *(*rec)->OAuth;
  // Adopts a token that another process has rotated: started with R1, finding R2 in the file,
  // grant_ becomes R2 and a later Save compares against R2. A record for another server is not
  // adopted, so a Save after it is refused.
  if (state.MCPURL == grant_.mcpURL) grant_ = identityOf(state);
  return state;
}

base::Result<std::function<void()>> oauthFile::Lock(const base::Context& ctx) {
  // The folder is checked before a refresh replaces the refresh token: a new token that could
  // not be saved afterwards would be lost.
  const std::string dir = parentOf(path_);
  if (base::Error err = makeFolders(dir)) return err;
  if (!dir.empty()) {
    if (base::Error err = mcpclient::MakeFolderPrivate(dir)) return err;
  }
  return mcpclient::LockFile(ctx, path_, lockWait);
}

// Writes refreshed tokens only over the grant they came from. The comparison and the write are
// separate steps on the file, so they hold together only while the caller keeps the lock taken by
// Lock.
base::Error oauthFile::Save(const base::Context& ctx, const mcpclient::OAuthState& state) {
  auto rec = loadStored(ctx, path_);
  if (!rec.ok()) return rec.error();
  if (!*rec || (*rec)->AuthType != "oauth" || !(*rec)->OAuth) {
    return base::newError("the saved sign-in changed while refreshing; run the command again");
  }
  storedCredentials updated = **rec;
  // If grant_ is R2 and the file now holds R9 from a new login, writing would destroy that login,
  // so the file is kept. If it still holds R2, the new state goes in and the rest of the record is
  // carried over.
  if (!(identityOf(*updated.OAuth) == grant_)) {
    return base::newError(
        "a newer sign-in replaced this one while it was refreshing and was kept; run the command "
        "again");
  }
  updated.OAuth = state;
  if (base::Error err = saveStored(ctx, path_, std::move(updated))) return err;
  // Moved on only after a successful write. Without this the next Save of the same object would
  // find its own new token in the file and take it for a foreign sign-in.
  grant_ = identityOf(state);
  return {};
}

failure authError(std::string message) {
  failure f;
  f.Exit = 3;
  f.Type = "auth_required";
  f.Code = "UNAUTHORIZED";
  f.Message = std::move(message);
  f.Hint = std::string(signInHint);
  return f;
}

base::Result<std::string> normalizeBaseURL(std::string_view text) {
  // Built once up front because both the parse failure and the shape check below return it.
  const failure absolute = usageError("--base-url must be an absolute https:// URL such as " +
                                      std::string(publicOrigin));
  auto parsed = base::parseURL(base::trimSpace(text));
  if (!parsed.ok()) return absolute.err();
  base::URL u = *parsed;
  // Callers append paths such as "/mcp" to the result as plain text. After a query or fragment
  // that suffix would land inside it and not in the path, so even a bare "?" is refused.
  if ((u.scheme != "https" && u.scheme != "http") || u.host.empty() || u.hasUser ||
      !u.rawQuery.empty() || u.forceQuery || !u.fragment.empty() || !u.opaque.empty()) {
    return absolute.err();
  }
  if (u.scheme == "http" && !mcpclient::IsLoopbackHost(u.hostname())) {
    return usageError("--base-url must use https:// (plain http is allowed only for localhost)")
        .err();
  }
  // Both the decoded and the escaped path are trimmed so that they keep describing the same path:
  // "/x//" becomes "/x", and "/" becomes empty, which makes base + "/mcp" hold a single slash.
  u.path = std::string(base::trimTrailingSlashes(u.path));
  u.rawPath = std::string(base::trimTrailingSlashes(u.rawPath));
  return u.string();
}

base::Result<std::string> baseURL(const invocation& inv, const storedCredentials* saved) {
  std::string chosen(base::trimSpace(inv.globals.baseURL));
  if (chosen.empty()) chosen = std::string(base::trimSpace(inv.env->var("TESSOLVANE_BASE_URL")));
  if (chosen.empty() && saved) chosen = std::string(base::trimSpace(saved->BaseURL));
  // The default also passes through normalizeBaseURL, so callers get one form whatever the source,
  // and addresses can be compared as strings.
  if (chosen.empty()) chosen = std::string(publicOrigin);
  return normalizeBaseURL(chosen);
}

base::Result<session> resolveSession(const base::Context& ctx, const invocation& inv) {
  auto path = credentialsPath(*inv.env);
  if (!path.ok()) return path.error();

  std::string key, source;
  // A flag that was given but is blank is an error. Falling through to the environment or the file
  // would run the command with a credential the user did not ask for.
  if (inv.globals.apiKeySet) {
    key = std::string(base::trimSpace(inv.globals.apiKey));
    if (key.empty()) return usageError("--api-key needs a value").err();
    source = "flag";
  } else {
    key = std::string(base::trimSpace(inv.env->var("TESSOLVANE_API_KEY")));
    if (!key.empty()) source = "env";
  }

  std::optional<storedCredentials> saved;
  // The file is read only when no key was given, so a damaged or locked file cannot stop a command
  // that brings its own key.
  if (key.empty()) {
    auto loaded = loadStored(ctx, *path);
    if (!loaded.ok()) return loaded.error();
    saved = std::move(*loaded);
  }
  auto base = baseURL(inv, key.empty() && saved ? &*saved : nullptr);
  if (!base.ok()) return base.error();

  session s;
  s.baseURL = *base;
  s.mcpURL = *base + "/mcp";
  s.path = *path;
  if (!key.empty()) {
    s.method = "api_key";
    s.source = source;
    s.apiKey = key;
    return s;
  }
  if (!saved) return authError("not signed in to Tessolvane").err();
  // A saved credential is used only with the server it was issued for. If the record names server
  // A and --base-url names B, the command ends with exit 3 before anything is sent to B.
  if (saved->BaseURL != s.baseURL) {
    return authError(fmt::format("the saved sign-in is for {}, not {}", saved->BaseURL, s.baseURL))
        .err();
  }
  s.source = "saved";
  if (saved->AuthType == "api_key") {
    s.method = "api_key";
    s.apiKey = saved->APIKey;
    return s;
  }
  s.method = "oauth";
  // The token source and this storage object start from the same state, so grant_ names the grant
  // that the first refresh will use.
  auto file = std::make_shared<oauthFile>(s.path, *saved->OAuth);
  s.tokens = mcpclient::NewTokenSource(*saved->OAuth, file, "tessolvane login");
  // The refresh token goes to the service's own origin and nowhere else, redirects included.
  s.tokens->SetHTTPClient(*pinnedToOrigin(*oauthHTTPClient(inv), s.mcpURL, "the token endpoint"));
  return s;
}

std::shared_ptr<mcpclient::Client> mcpClient(const invocation& inv, const session& s) {
  auto client = std::make_shared<mcpclient::Client>();
  client->Endpoint = s.mcpURL;
  client->HTTPClient = httpClient(inv);
  client->UserAgent = userAgent();
  if (s.method == "api_key") {
    // The key, and below the token source and URL, are copied into the callbacks, which may
    // therefore outlive the session they came from.
    const std::string key = s.apiKey;
    client->Credential = [key](const base::Context&) -> base::Result<mcpclient::Credential> {
      return mcpclient::APIKeyCredential(key);
    };
    return client;
  }
  auto tokens = s.tokens;
  const std::string mcpURL = s.mcpURL;
  client->Credential = [tokens,
                        mcpURL](const base::Context& ctx) -> base::Result<mcpclient::Credential> {
    auto token = tokens->Token(ctx, mcpURL);
    if (!token.ok()) return token.error();
    return mcpclient::BearerCredential(*token);
  };
  client->OnUnauthorized = [tokens](const mcpclient::Credential& refused) {
    std::string_view value = refused.Value;
    // The refused credential carries the whole header value, while Invalidate is given the bare
    // token, so the seven characters of "Bearer " are cut off first.
    if (value.starts_with("Bearer ")) value.remove_prefix(7);
    tokens->Invalidate(value);
    return true;
  };
  return client;
}

base::Result<connection> connect(const base::Context& ctx, const invocation& inv) {
  auto s = resolveSession(ctx, inv);
  if (!s.ok()) return s.error();
  // The session is moved into the connection first and the client is then built from that copy,
  // since *s is no longer usable after the move.
  connection c{std::move(*s), nullptr};
  c.client = mcpClient(inv, c.sess);
  return c;
}

std::shared_ptr<mcpclient::HTTPClient> httpClient(const invocation& inv) {
  if (inv.env && inv.env->httpClient) return inv.env->httpClient;
  return std::make_shared<mcpclient::HTTPClient>(mcpclient::curlTransport(), inv.globals.timeout);
}

std::shared_ptr<mcpclient::HTTPClient> oauthHTTPClient(const invocation& inv) {
  if (inv.env && inv.env->httpClient) return inv.env->httpClient;
  return std::make_shared<mcpclient::HTTPClient>(mcpclient::curlTransport(),
                                                 std::chrono::seconds(30));
}

std::string userAgent() {
  return fmt::format("tessolvane-cli/{} ({}/{})", cliVersion, buildOS, buildArch);
}

}  // namespace tessolvane
