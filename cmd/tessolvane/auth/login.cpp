// login, logout and whoami.
#include "cmd/tessolvane/auth/login.hpp"

#include <algorithm>
#include <ctime>
#include <ostream>

#include "cmd/tessolvane/auth/cli_tools.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/auth/oauth_origin.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/version.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/login.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {

namespace {

// Caps what is read from a pipe. UTF-16 needs two bytes for each ASCII letter, so a key of 512
// letters takes 1024 bytes plus the mark and fits well within it.
constexpr size_t maxPipedKeyBytes = 4096;
constexpr size_t maxAPIKeyBytes = 512;
// Bounds the revocation request, so that a server that does not answer cannot hold up the end of a
// login or logout for longer.
constexpr auto revokeLimit = std::chrono::seconds(10);
// 1 << 20 is 1,048,576 bytes; fetchUsage sets it as the request's limit and compares the received
// body with it again.
constexpr size_t maxUsageBytes = 1 << 20;

// Shares exit code 3 with authError but has its own type and code, so a script can tell a sign-in
// that failed from one that is missing.
failure loginFailed(std::string message, std::string hint) {
  failure f;
  f.Exit = 3;
  f.Type = "login_failed";
  f.Code = "LOGIN_FAILED";
  f.Message = std::move(message);
  f.Hint = std::move(hint);
  return f;
}

bool hasControlCharacters(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, a byte of a non-ASCII letter such as 0xC3 is -61 and would pass as
    // less than 0x20. The cast keeps such letters from counting as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// The first line of a piped standard input without its line feed, at most `max` bytes. Windows
// tools may put a byte-order mark in front, and PowerShell 5.1's `>` writes UTF-16: the line ends
// at the line feed of the encoding that the mark names. One byte at a time, so nothing past the
// line is taken from the descriptor.
base::Result<std::string> readPipedLine(const base::Context& ctx, std::istream* in, size_t max) {
  std::string line;
  base::TextEncoding encoding = base::TextEncoding::utf8;
  char c = 0;
  while (line.size() < max) {
    auto n = readInput(ctx, in, &c, 1);
    if (!n.ok()) return n.error();
    // End of input also ends the line, so a key piped without a final line feed is returned whole,
    // and an empty pipe gives an empty string.
    if (*n == 0) break;
    line += c;
    // The encoding is worked out again while the first three bytes arrive, because the longest
    // mark, that of UTF-8, has three. After that it is fixed, and later bytes cannot change how
    // the line ends.
    if (line.size() <= 3) encoding = base::markedEncoding(line);
    if (encoding == base::TextEncoding::utf16LE || encoding == base::TextEncoding::utf16BE) {
      const size_t end = line.size();
      // UTF-16 is compared only at whole two-byte units. In big-endian text the units 4100 and
      // 0A42 are the bytes 41 00 0A 42, whose middle pair looks like a line feed though neither
      // unit is one.
      if (end % 2 != 0) continue;
      const std::string_view feed(encoding == base::TextEncoding::utf16LE ? "\n\0" : "\0\n", 2);
      if (std::string_view(line).substr(end - 2) == feed) {
        // Drops both bytes of the line feed but keeps the mark, which decodeMarkedText needs
        // later: FF FE 6B 00 0A 00 is cut to FF FE 6B 00, the letter "k".
        line.resize(end - 2);
        break;
      }
    } else if (c == '\n') {
      line.pop_back();
      break;
    }
  }
  return line;
}

// Revokes a saved browser sign-in, but only at an address on the origin of its MCP URL: the
// file names the address, and the refresh token must not travel anywhere else, not even by a
// redirect.
base::Error revokeSaved(const base::Context& ctx, const invocation& inv,
                        const mcpclient::OAuthState& state) {
  const std::string url = state.RevocationURL();
  // Checked before the request is built, so a refused address gets no contact at all; the pinned
  // client below then covers where the server may redirect to.
  if (base::Error err = checkEndpoint(state.MCPURL, url)) {
    return base::wrap("not revoking the sign-in", err);
  }
  const base::Context limited = ctx.withTimeout(revokeLimit);
  const auto pinned =
      pinnedToOrigin(*oauthHTTPClient(inv), state.MCPURL, "the revocation endpoint");
  return mcpclient::Revoke(limited, *pinned, url, state.RefreshToken, state.ClientID);
}

// Saves a browser sign-in that the service has just issued, under the credentials lock, and
// tells which sign-in it replaced: the one saved now, else the one read before the sign-in. The
// lock and the file are waited for a bounded time, and no interrupt cuts that short: the grant
// exists nowhere else.
base::Error saveSignIn(const std::string& path, const std::string& baseURL,
                       const mcpclient::OAuthState& fresh, const storedCredentials* before,
                       std::optional<storedCredentials>& replaced) {
  // A background context is used in place of the command's own, so Ctrl-C during the save cannot
  // drop a grant that has already been issued.
  const base::Context ctx = base::Context::background();
  auto unlock = lockCredentials(ctx, path);
  if (!unlock.ok()) return base::wrap("save credentials", unlock.error());
  // Its failure is ignored, so a file that another program holds is waited for once, by the
  // save.
  if (auto current = loadStored(ctx, path, sys::WhenHeld::fail); current.ok() && *current) {
    // The record must be read before saveStored overwrites it, and under the lock. Another login
    // may have finished while the browser was open, and then its grant is the one being replaced,
    // not the one in `before`.
    replaced = std::move(*current);
  } else if (before) {
    replaced = *before;
  }
  // Starts from an empty record, so an API key saved earlier does not survive next to the new
  // sign-in.
  storedCredentials rec;
  rec.AuthType = "oauth";
  rec.BaseURL = baseURL;
  rec.OAuth = fresh;
  // The result is held back until the lock has been released, so a failed save frees it just as a
  // successful one does.
  base::Error saveErr = saveStored(ctx, path, rec);
  (*unlock)();
  // A file still held by another program gets its own wording, because the new grant was not
  // stored and the user may have to sign in once more.
  if (saveErr.as<sys::InUseError>()) {
    return base::wrapAround("save credentials: ", saveErr,
                            "; the sign-in may need tessolvane login again");
  }
  if (saveErr) return base::wrap("save credentials", saveErr);
  return {};
}

}  // namespace

// Tells whether to skip the browser and the reason shown to the user. The first match wins: the
// flag, then a sign of SSH, then a missing display. --no-browser=false only skips the first test,
// so an SSH session still counts.
std::pair<bool, std::string> noBrowserReason(const invocation& inv) {
  if (inv.has("no-browser") && inv.boolFlag("no-browser")) return {true, "--no-browser"};
  const env& e = *inv.env;
  for (const char* var : {"SSH_CONNECTION", "SSH_TTY", "SSH_CLIENT"}) {
    if (!e.var(var).empty()) return {true, "this is an SSH session"};
  }
  // Only systems other than macOS and Windows are judged by these variables. One of the two is
  // enough, so a Wayland session without DISPLAY still opens a browser.
  if (e.goos != "darwin" && e.goos != "windows" && e.var("DISPLAY").empty() &&
      e.var("WAYLAND_DISPLAY").empty()) {
    return {true, "no graphical display was found"};
  }
  return {false, ""};
}

namespace {

base::Error runLogin(const base::Context& ctx, invocation& inv) {
  if (!inv.args.empty()) return usageError("login takes no arguments").err();
  auto path = credentialsPath(*inv.env);
  if (!path.ok()) return path.error();
  // Its failure is ignored, so a file that another program holds is not waited for here: the
  // save waits for it, once.
  std::optional<storedCredentials> saved;
  if (auto loaded = loadStored(ctx, *path, sys::WhenHeld::fail); loaded.ok()) {
    saved = std::move(*loaded);
  }
  // The saved record is left out on purpose by passing nullptr: a plain login after one to a test
  // server goes to the default address again unless the flag or variable names another.
  auto base = baseURL(inv, nullptr);
  if (!base.ok()) return base.error();
  // The key may come as login's own flag or as the global one. A bare --api-key has no value but
  // still selects this path, and loginWithAPIKey then looks for the key elsewhere.
  if (inv.has("api-key") || inv.globals.apiKeySet) {
    return loginWithAPIKey(ctx, inv, *base, *path);
  }
  return loginWithBrowser(ctx, inv, *base, *path, saved ? &*saved : nullptr);
}

}  // namespace

// Finds a key, proves it by listing the tools with it, and only then writes it, so a key that is
// refused leaves the earlier credentials in place. Sources are tried from the most explicit to the
// least: flags, environment, then prompt or pipe.
base::Error loginWithAPIKey(const base::Context& ctx, invocation& inv, const std::string& base,
                            const std::string& path) {
  const env& e = *inv.env;
  std::string key(base::trimSpace(inv.flag("api-key")));
  if (key.empty()) key = std::string(base::trimSpace(inv.globals.apiKey));
  // Taken before the environment is consulted, since the shell history tip below applies only to a
  // key typed as an argument.
  const bool fromCommandLine = !key.empty();
  if (key.empty()) key = std::string(base::trimSpace(e.var("TESSOLVANE_API_KEY")));
  if (key.empty()) {
    // On a terminal the key is asked for through readSecret. Otherwise one line is read from the
    // pipe, so a script is not left waiting at a prompt.
    if (e.stdinTTY) {
      inv.out.info("Create or copy an API key at {}/app/access\n", base);
      if (!e.readSecret) return base::wrap("read API key", base::newError("no console"));
      auto read = e.readSecret(ctx, "Tessolvane API key: ");
      if (!read.ok()) return base::wrap("read API key", read.error());
      key = std::string(base::trimSpace(*read));
    } else {
      auto read = readPipedLine(ctx, e.in, maxPipedKeyBytes);
      if (!read.ok()) return base::wrap("read API key from stdin", read.error());
      // Decoding comes before trimming and the checks below, because the raw line may still hold a
      // mark and two-byte letters that would fail as control characters.
      auto text = base::decodeMarkedText(*read);
      if (!text.ok()) {
        return usageError("read API key from stdin: {}", text.error().message()).err();
      }
      key = std::string(base::trimSpace(text->text));
    }
  }
  if (key.empty()) {
    return usageError(
               "no API key given; pass --api-key=<key>, set TESSOLVANE_API_KEY, or pipe the key on "
               "stdin")
        .err();
  }
  // Control characters too: UTF-16 without a mark reads as a key with a NUL after each letter.
  if (key.size() > maxAPIKeyBytes || key.find(' ') != std::string::npos ||
      hasControlCharacters(key)) {
    return usageError("that does not look like a Tessolvane API key").err();
  }

  inv.out.info("Checking the API key with {} ...\n", base);
  // The session is filled by hand because resolveSession would look for credentials that are
  // already saved. mcpClient takes just the address, the method and the key from it, so the source
  // given here has no effect on the check.
  session s;
  s.baseURL = base;
  s.mcpURL = base + "/mcp";
  s.method = "api_key";
  s.source = "flag";
  s.apiKey = key;
  s.path = path;
  auto client = mcpClient(inv, s);
  auto tools = listCLITools(ctx, *client);
  if (!tools.ok()) {
    failure f = classify(tools.error());
    // Exit 3 means the server refused the credential, so the message speaks of the key itself.
    // Other failures, such as a network error, keep their own class and exit code and only gain
    // the note that nothing was saved.
    if (f.Exit == 3) {
      failure refused;
      refused.Exit = 3;
      refused.Type = "auth_required";
      refused.Code = "INVALID_API_KEY";
      refused.Message =
          "Tessolvane rejected this API key (invalid, inactive, or the plan has no API/MCP "
          "access); nothing was saved";
      refused.Hint = "Check the key at " + base +
                     "/app/access, or run `tessolvane login` to sign in with your browser.";
      return refused.err();
    }
    f.Message = "could not validate the API key; nothing was saved: " + f.Message;
    return f.err();
  }

  // The lock is taken only after the server has answered; holding it during the request could make
  // other commands run into their 15-second limit.
  auto unlock = lockCredentials(ctx, path);
  if (!unlock.ok()) return base::wrap("save credentials", unlock.error());
  storedCredentials rec;
  rec.AuthType = "api_key";
  rec.BaseURL = base;
  rec.APIKey = key;
  // Kept in a variable so that the lock is released before the error is returned.
  base::Error saveErr = saveStored(ctx, path, rec);
  (*unlock)();
  if (saveErr) return base::wrap("save credentials", saveErr);

  if (fromCommandLine) {
    inv.out.info(
        "Tip: command-line arguments can end up in shell history; prefer the prompt or "
        "TESSOLVANE_API_KEY.\n");
  }
  // The JSON form returns here, so the text lines below do not mix with the document.
  if (inv.out.json) {
    json::Value doc = json::Value::map();
    doc.set("auth_method", "api_key");
    doc.set("base_url", base);
    doc.set("credentials_path", path);
    doc.set("ok", true);
    doc.set("tools_available", static_cast<long long>(tools->size()));
    return inv.out.emit(doc);
  }
  inv.out.printf("Saved API key for {} ({} tools available).\n", base, tools->size());
  inv.out.info("Credentials: {}\nNext: tessolvane tools\n", path);
  return {};
}

// Signs in through the browser in a fixed order: discover the endpoints, check that they belong to
// the server, run the login, save the grant, then revoke the one it replaced. An endpoint is used
// only after its check, and the old grant is given up only once the new one is on disk.
base::Error loginWithBrowser(const base::Context& ctx, invocation& inv, const std::string& base,
                             const std::string& path, const storedCredentials* before) {
  const env& e = *inv.env;
  // Port 0 lets the system pick a free port, so two logins do not collide. Only the loopback
  // address is listened on, also when --port is given.
  std::string listen = "127.0.0.1:0";
  if (inv.has("port")) {
    auto port = base::parseInt(base::trimSpace(inv.flag("port")));
    if (!port || *port < 1 || *port > 65535) {
      return usageError("--port must be a TCP port number between 1 and 65535").err();
    }
    listen = "127.0.0.1:" + std::to_string(*port);
  }
  auto [noBrowser, reason] = noBrowserReason(inv);
  // The terminal's descriptor allows the redirect address to be pasted; -1 stands for no manual
  // input and also selects the other hint in Present.
  const int manualInput = e.stdinTTY ? STDIN_FILENO : -1;

  const std::string mcpURL = base + "/mcp";
  auto pinned = pinnedToOrigin(*oauthHTTPClient(inv), mcpURL);
  // A context of its own lets Present stop the login without cancelling the command, and makes it
  // possible below to tell such a stop from a user's interrupt.
  const base::Context signIn = ctx.withCancel();

  base::Error originErr;
  auto metadata = mcpclient::Discover(signIn, *pinned, mcpURL);
  // Holds an error until Login replaces it, so that a path on which Login does not run cannot pass
  // for a sign-in.
  base::Result<mcpclient::OAuthState> state = base::newError("sign-in did not start");
  if (metadata.ok()) {
    // The endpoints come from the server's own answer, so they are compared with the address the
    // user named before a client is registered or a code exchanged there.
    originErr = validateMetadata(mcpURL, metadata->Issuer, metadata->AuthorizationEndpoint,
                                 metadata->TokenEndpoint, metadata->RegistrationEndpoint,
                                 metadata->RevocationEndpoint);
  }
  if (metadata.ok() && !originErr) {
    mcpclient::LoginConfig cfg;
    cfg.MCPURL = mcpURL;
    cfg.ClientName = "Tessolvane CLI";
    cfg.HTTPClient = pinned;
    cfg.ListenAddr = listen;
    cfg.Timeout = std::chrono::minutes(10);
    cfg.LoginCommand = "tessolvane login";
    cfg.ManualInput = manualInput;
    // Called by the login with the finished address. It returns nothing, so a refusal is stored in
    // originErr and the login is stopped through the context.
    cfg.Present = [&, noBrowser = noBrowser, reason = reason](const std::string& authURL,
                                                              const std::string& redirectURI) {
      // The address the user will open is checked too, before it is printed or handed to the
      // browser, although the endpoint it is built from has passed validateMetadata.
      if (base::Error err = checkEndpoint(mcpURL, authURL)) {
        originErr = err;
        signIn.cancel();
        return;
      }
      // The address is printed to a terminal, where a byte such as 0x1B would start a control
      // sequence and not show up as text.
      if (hasControlCharacters(authURL)) {
        originErr = base::newError("the server's sign-in address holds control characters");
        signIn.cancel();
        return;
      }
      std::ostream& err = *e.err;
      err << "Sign in to Tessolvane by opening this URL in a browser:\n\n  " << authURL << "\n\n";
      // An empty reason means that a browser may be tried. If that fails the reason is filled in,
      // so both cases share the manual instructions below.
      std::string why = noBrowser ? reason : std::string();
      if (why.empty()) {
        if (!e.openBrowser || e.openBrowser(authURL)) {
          why = "the browser could not be opened automatically";
        } else {
          err << "Your browser has been opened. Waiting for you to approve access ...\n";
        }
      }
      if (!why.empty()) {
        // The port lies between the last colon and the last slash. In a redirect ending in
        // ":8765/callback" these are five apart, so 5 - 1 = 4 characters are taken. It has to be
        // read from here because with port 0 it is known only once the listener is open.
        const size_t lastColon = redirectURI.rfind(':');
        const size_t lastSlash = redirectURI.rfind('/');
        std::string port;
        if (lastColon != std::string::npos && lastSlash != std::string::npos &&
            lastSlash > lastColon) {
          port = redirectURI.substr(lastColon + 1, lastSlash - lastColon - 1);
        }
        err << "Not opening a browser (" << why << "). Waiting for sign-in on " << redirectURI
            << " ...\n"
            << "If your browser runs on another machine (for example over SSH), either:\n"
            << "  - forward the callback port first:  ssh -L " << port << ":127.0.0.1:" << port
            << " <this-host>   (use --port to pick a fixed port), or\n";
        if (manualInput >= 0) {
          err << "  - approve access, then copy the address of the page that fails to load\n"
                 "    (it starts with "
              << redirectURI << "?code=) and paste it here.\n";
        } else {
          err << "  - run `tessolvane login` in an interactive terminal to paste the redirect "
                 "address, or use `tessolvane login --api-key`.\n";
        }
      }
      // The login goes on waiting after this, so buffered text has to reach the user now.
      err.flush();
    };
    state = mcpclient::Login(signIn, cfg);
  }
  // Ends whatever still runs under the sign-in context, whether the login succeeded, failed or was
  // not started.
  signIn.cancel();

  // Tested before the other errors because a refusal in Present also cancels the login; the
  // cancellation would otherwise hide the real reason.
  if (originErr) {
    return loginFailed("refusing to sign in: " + originErr.message(),
                       "Check --base-url (or TESSOLVANE_BASE_URL): Tessolvane's sign-in "
                       "endpoints must be on the server you named.")
        .err();
  }
  // If discovery failed, state holds only its placeholder, so the discovery error is the one to
  // report.
  base::Error failed = metadata.ok() ? state.error() : metadata.error();
  if (failed) {
    // A cancellation counts as the user's only if the command's own context has ended. It is then
    // returned unchanged and is not reported as a failed login with advice to retry.
    if (failed.is(base::errCanceled()) && ctx.done()) return failed;
    return loginFailed(failed.message(),
                       "Retry `tessolvane login`, or use `tessolvane login --api-key` where a "
                       "browser is not available.")
        .err();
  }

  mcpclient::OAuthState fresh = *state;
  // A revocation address outside the server's origin is not worth losing the sign-in for, so it is
  // dropped and does not reach the file.
  if (checkEndpoint(mcpURL, fresh.RevocationEndpoint)) fresh.RevocationEndpoint.clear();

  // The code was exchanged: the service has issued the grant, which is saved even when an
  // interrupt comes meanwhile; the command then ends as the interrupt says.
  std::optional<storedCredentials> replaced;
  if (base::Error err = saveSignIn(path, base, fresh, before, replaced)) return err;
  if (base::Error err = ctx.err()) return err;

  // Runs after the save, so a failure up to that point leaves the old sign-in usable. The result
  // is ignored, as the new sign-in stands whether or not the old grant could be revoked.
  if (replaced && replaced->AuthType == "oauth" && replaced->OAuth) {
    (void)revokeSaved(ctx, inv, *replaced->OAuth);
  }

  if (inv.out.json) {
    json::Value doc = json::Value::map();
    doc.set("access_token_expires_at", base::formatRFC3339(fresh.ExpiresAt));
    doc.set("auth_method", "oauth");
    doc.set("base_url", base);
    doc.set("credentials_path", path);
    doc.set("ok", true);
    return inv.out.emit(doc);
  }
  inv.out.printf("Signed in to {}.\n", base);
  inv.out.info("Credentials: {} (tokens refresh automatically)\nNext: tessolvane whoami\n", path);
  return {};
}

// Revokes the saved sign-in if there is one, then removes the file, and records each step in the
// result. A failed revocation does not stop the removal; an interrupt before or during the
// revocation does.
logoutResult performLogout(const base::Context& ctx, const invocation& inv,
                           const std::string& path) {
  logoutResult r;
  r.report = json::Value::map();
  r.report.set("ok", true);
  r.report.set("credentials_path", path);
  // Both steps start as false and are set only once they have happened, so the report is also
  // right on an early return.
  r.report.set("removed", false);
  r.report.set("revoked", false);

  // A lock that cannot be had is no reason to keep a sign-in the user wants gone, but an
  // interrupt is: it ends the command before any step, so the saved sign-in stays as it was
  // and a later logout can still revoke it.
  auto unlock = lockCredentials(ctx, path);
  // Releases the lock on each of the returns below. It is declared after `unlock`, so it is
  // destroyed first and its pointer is still valid; a null pointer means the lock was not
  // obtained.
  struct Release {
    std::function<void()>* fn;
    ~Release() {
      if (fn) (*fn)();
    }
  } release{unlock.ok() ? &*unlock : nullptr};
  if (base::Error err = ctx.err()) {
    r.err = err;
    return r;
  }
  // An unreadable or damaged file leaves the record empty: there is nothing to revoke then, but
  // the file is still removed below.
  if (auto loaded = loadStored(ctx, path); loaded.ok() && *loaded) r.record = std::move(*loaded);

  if (r.record && r.record->AuthType == "oauth" && r.record->OAuth) {
    // Revocation needs the refresh token from the file, so it has to come before the removal.
    r.revokeError = revokeSaved(ctx, inv, *r.record->OAuth);
    // Interrupted while the service was asked: whether it revoked is not known, and the file is
    // the only copy that can still revoke the grant.
    if (base::Error err = ctx.err()) {
      r.err = err;
      return r;
    }
    r.report.set("revoked", !r.revokeError);
    if (r.revokeError) r.report.set("revoke_error", r.revokeError.message());
  }
  if (r.record) r.report.set("auth_method", r.record->AuthType);

  // Removed through the system's own path functions: a profile folder named "José" is found.
  // Another program holding the file is waited for, as a save waits.
  const bool existed = sys::statPath(path).exists;
  if (base::Error err = sys::removeFile(ctx, path)) {
    const bool revoked =
        r.record && r.record->AuthType == "oauth" && r.record->OAuth && !r.revokeError;
    // Only a file in use after a successful revocation gets the longer message. With an API key,
    // or if the revocation failed, the saved credential may still work, so the plain error is
    // enough.
    if (revoked && err.as<sys::InUseError>()) {
      // The file now holds a grant the service refuses: every command would say so until the
      // file is gone.
      r.err = base::wrapAround(
          "remove credentials: ", err,
          "; the sign-in was revoked at the service, and `tessolvane logout` removes the file "
          "once it is free");
    } else {
      r.err = base::wrap("remove credentials", err);
    }
  } else if (existed) {
    r.report.set("removed", true);
  }
  return r;
}

namespace {

base::Error runLogout(const base::Context& ctx, invocation& inv) {
  if (!inv.args.empty()) return usageError("logout takes no arguments").err();
  auto path = credentialsPath(*inv.env);
  if (!path.ok()) return path.error();
  logoutResult r = performLogout(ctx, inv, *path);
  // Returned before any output, so an interrupted or failed logout does not print a success
  // report.
  if (r.err) return r.err;
  // Logout cannot unset a variable of the calling shell, and resolveSession prefers it to the
  // file, so the user is told that commands will still authenticate.
  const bool envKey = !base::trimSpace(inv.env->var("TESSOLVANE_API_KEY")).empty();
  if (inv.out.json) {
    if (envKey) r.report.set("note", "TESSOLVANE_API_KEY is still set in the environment");
    return inv.out.emit(r.report);
  }
  const json::Value* removed = r.report.get("removed");
  if (removed && removed->boolean()) {
    inv.out.printf("Signed out; removed {}.\n", *path);
  } else {
    inv.out.printf("Not signed in; no saved credentials to remove.\n");
  }
  // Only a warning, since the local file is gone and the command still succeeds; the JSON report
  // carries the same text as "revoke_error".
  if (r.revokeError) {
    inv.out.info(
        "warning: the server did not confirm revoking the sign-in ({}); it expires on its own.\n",
        r.revokeError.message());
  }
  if (r.record && r.record->AuthType == "api_key") {
    inv.out.info(
        "The API key itself is still active; revoke or rotate it at {}/app/access if needed.\n",
        r.record->BaseURL);
  }
  if (envKey) {
    inv.out.info(
        "Note: TESSOLVANE_API_KEY is still set in your environment and will keep "
        "authenticating.\n");
  }
  return {};
}

}  // namespace

// Asks the service's plain HTTP interface for credits and daily limits. Each failure, from a
// missing credential to an unexpected body, gives nullopt, so whoami can go on without these
// numbers.
std::optional<usageSummary> fetchUsage(const base::Context& ctx, const invocation& inv,
                                       const session& s, mcpclient::Client& client) {
  if (!client.Credential) return std::nullopt;
  // This request does not pass through the MCP client, so the credential is obtained from its
  // callback and put into the headers by hand. That works alike for API keys and access tokens.
  auto cred = client.Credential(ctx);
  if (!cred.ok()) return std::nullopt;
  mcpclient::Request req;
  req.method = "GET";
  req.url = s.baseURL + "/api/v1/auth/usage";
  req.headers = {
      {"Accept", "application/json"}, {"User-Agent", userAgent()}, {cred->Header, cred->Value}};
  req.maxBody = maxUsageBytes;
  // The credential goes to this one address only: no redirect is followed.
  mcpclient::HTTPClient http = *httpClient(inv);
  // Set on a local copy of the client, because httpClient may return the one shared through env
  // and its other users keep their redirect setting.
  http.setFollowRedirects(false);
  auto resp = http.send(ctx, req);
  if (!resp.ok() || resp->status != 200 || resp->body.size() > maxUsageBytes) return std::nullopt;
  auto doc = json::parse(resp->body);
  if (!doc.ok() || !doc->isObject()) return std::nullopt;
  json::Reader outer(*doc);
  // The numbers sit inside a "data" object; an answer without it is treated as unreadable, not as
  // an account with zero credits.
  const json::Value* data = outer.object("data");
  if (!outer.ok() || !data) return std::nullopt;
  usageSummary u;
  json::Reader r(*data);
  r.int64("credits_remaining", u.CreditsRemaining)
      .int64("daily_live_limit", u.DailyLiveLimit)
      .int64("daily_live_remaining", u.DailyLiveRemaining)
      .str("organization_id", u.OrganizationID);
  if (!r.ok()) return std::nullopt;
  return u;
}

// Reads the account through a tool, which is called only if the server listed it. Servers without
// the tool thus give nullopt without a failing call.
std::optional<accountSummary> fetchAccount(const base::Context& ctx, mcpclient::Client& client,
                                           const std::vector<std::string>& toolNames) {
  if (std::find(toolNames.begin(), toolNames.end(), "account_info") == toolNames.end()) {
    return std::nullopt;
  }
  auto result = client.CallTool(ctx, "account_info", json::Value::map());
  if (!result.ok() || result->IsError) return std::nullopt;
  auto doc = json::parse(result->Data());
  if (!doc.ok()) return std::nullopt;
  // A null answer is an account that could be read but has nothing to report, which differs from
  // nullopt, the sign of a failed read.
  if (doc->isNull()) return accountSummary{};
  if (!doc->isObject()) return std::nullopt;
  accountSummary a;
  json::Reader r(*doc);
  r.str("organization_id", a.OrganizationID)
      .str("organization_name", a.OrganizationName)
      .strings("plans", a.Plans)
      .boolean("trial_active", a.TrialActive)
      .int64("credits_remaining", a.CreditsRemaining);
  // The daily limits are optional: without the object the defaults stay, but an object with a
  // malformed number makes the whole account unreadable.
  if (const json::Value* pages = r.object("daily_live_pages")) {
    json::Reader p(*pages);
    p.int64("limit", a.DailyLivePages.Limit).int64("remaining", a.DailyLivePages.Remaining);
    if (!p.ok()) return std::nullopt;
  }
  if (!r.ok()) return std::nullopt;
  return a;
}

namespace {

// What whoami shows: the server, the tools, the token's expiry and the account as far as it can
// be read.
struct whoamiReport {
  mcpclient::ServerInfo server;
  std::vector<std::string> tools;  // sorted
  // Set only for a browser sign-in, as an API key session has no token source; the printing
  // functions take its presence as the sign of OAuth.
  std::optional<base::Time> expiry;
  // Comes from the usage request, or is filled from the account when that request gave nothing.
  std::optional<usageSummary> usage;
  std::optional<accountSummary> account;
  std::string plan;  // the plan names, empty when none is reported
};

// Gathers all that whoami shows. The handshake and the tool list must succeed, as they prove the
// credential; usage and account are extras whose failure only leaves gaps.
base::Result<whoamiReport> fetchWhoami(const base::Context& ctx, const invocation& inv,
                                       const session& s, mcpclient::Client& client) {
  auto info = client.Initialize(ctx, "tessolvane-cli", cliVersion);
  if (!info.ok()) return info.error();
  whoamiReport r;
  r.server = std::move(*info);
  auto tools = listCLITools(ctx, client);
  if (!tools.ok()) return tools.error();
  std::vector<std::string>& names = r.tools;
  for (const auto& t : *tools) names.push_back(t.Name);
  // Sorted so that the output does not depend on the order in which the server lists its tools.
  std::sort(names.begin(), names.end());

  // Read after the calls above, which may have refreshed the token, so the time shown belongs to
  // the token now in use.
  if (s.tokens) r.expiry = s.tokens->State().ExpiresAt;

  // An unreadable account is a finding; an interrupted read is not: the run ends as "canceled".
  std::optional<usageSummary>& usage = r.usage;
  usage = fetchUsage(ctx, inv, s, client);
  // fetchUsage gives nullopt for an interrupt as well as for a failure; only the context tells
  // them apart, so it is asked after each read.
  if (base::Error ended = ctx.err()) return ended;
  std::optional<accountSummary>& account = r.account;
  account = fetchAccount(ctx, client, names);
  if (base::Error ended = ctx.err()) return ended;
  if (!usage && account) {
    // The values are matched by position: credits, daily limit, daily remaining, organization. The
    // limit comes before the remainder, and two swapped numbers would still compile.
    usage = usageSummary{account->CreditsRemaining, account->DailyLivePages.Limit,
                         account->DailyLivePages.Remaining, account->OrganizationID};
  }
  std::string& plan = r.plan;
  if (account && !account->Plans.empty()) {
    for (size_t i = 0; i < account->Plans.size(); ++i) {
      // The separator goes before each name but the first: plans A and B in a trial give "A, B
      // (trial active)". Without a plan name the trial is not mentioned, and the plan stays empty.
      if (i) plan += ", ";
      plan += account->Plans[i];
    }
    if (account->TrialActive) plan += " (trial active)";
  }

  return r;
}

// Writes the report for scripts. Organization, plan and credits are present in each report, null
// when unknown, while the daily numbers, the token expiry and the organization name are left out
// if there is no value.
base::Error printWhoamiJSON(const output& out, const session& s, const whoamiReport& r) {
  const std::optional<base::Time>& expiry = r.expiry;
  const std::optional<usageSummary>& usage = r.usage;
  const std::string& plan = r.plan;
  json::Value auth = json::Value::map();
  auth.set("method", s.method);
  auth.set("source", s.source);
  if (expiry) {
    auth.set("access_token_expires_at", base::formatRFC3339(*expiry));
    auth.set("scope", "workspace selected at sign-in");
  }
  json::Value server = json::Value::map();
  server.set("name", r.server.ServerInfo.Name);
  server.set("version", r.server.ServerInfo.Version);
  server.set("protocol_version", r.server.ProtocolVersion);
  json::Value toolList = json::Value::array();
  for (const auto& n : r.tools) toolList.push(n);

  json::Value doc = json::Value::map();
  doc.set("ok", true);
  doc.set("authenticated", true);
  doc.set("base_url", s.baseURL);
  doc.set("mcp_url", s.mcpURL);
  doc.set("auth", std::move(auth));
  doc.set("server", std::move(server));
  doc.set("tools", std::move(toolList));
  doc.set("account_url", s.baseURL + "/app/access");
  // A plan name comes only from the account, and a readable account also fills usage. The last
  // case therefore means that both reads failed, and the middle one that no plan name was given.
  if (usage && !plan.empty()) {
    doc.set("note",
            "Plan, balance and allowance are read from the account this connection is "
            "signed in to.");
  } else if (usage) {
    doc.set("note", "The plan name is not reported over the API; see the dashboard.");
  } else {
    doc.set("note", "Credits could not be read for this sign-in; see the dashboard.");
  }
  // An empty organization is written as null, so a script need not test for two kinds of missing
  // value.
  doc.set("organization", usage && !usage->OrganizationID.empty()
                              ? json::Value(usage->OrganizationID)
                              : json::Value());
  doc.set("plan", plan.empty() ? json::Value() : json::Value(plan));
  doc.set("credits_remaining",
          usage ? json::Value(static_cast<long long>(usage->CreditsRemaining)) : json::Value());
  if (usage) {
    doc.set("daily_live_remaining", static_cast<long long>(usage->DailyLiveRemaining));
    doc.set("daily_live_limit", static_cast<long long>(usage->DailyLiveLimit));
  }
  if (r.account && !r.account->OrganizationName.empty()) {
    doc.set("organization_name", r.account->OrganizationName);
  }
  return out.emit(doc);
}

void printWhoamiText(const output& out, const session& s, const whoamiReport& r) {
  const std::optional<base::Time>& expiry = r.expiry;
  const std::optional<usageSummary>& usage = r.usage;
  const std::string& plan = r.plan;
  std::string how;
  if (s.method == "oauth") {
    // The source is not consulted for OAuth because resolveSession yields that method only from
    // the saved record; for API keys the source decides the wording.
    how = "browser sign-in (OAuth; workspace chosen at sign-in)";
  } else if (s.source == "env") {
    how = "API key from TESSOLVANE_API_KEY";
  } else if (s.source == "flag") {
    how = "API key from --api-key";
  } else if (s.source == "saved") {
    how = "saved API key";
  } else {
    how = "API key";
  }
  std::string text = fmt::format("Server:     {}\nSigned in:  yes, {}\n", s.baseURL, how);
  if (expiry) {
    text += fmt::format("Token:      access token valid until {} (refreshes automatically)\n",
                        base::formatLocalMinute(*expiry));
  }
  std::string joined;
  for (size_t i = 0; i < r.tools.size(); ++i) joined += (i ? ", " : "") + r.tools[i];
  text += fmt::format("Tools:      {} available: {}\n", r.tools.size(), joined);
  text += plan.empty() ? std::string("Plan:       not reported by the server\n")
                       : fmt::format("Plan:       {}\n", plan);
  if (usage) {
    text += fmt::format("Credits:    {} remaining\n", usage->CreditsRemaining);
    // A limit below 1 means the plan has no live pages, which reads better in words than as "0 of
    // 0 left today".
    if (usage->DailyLiveLimit < 1) {
      text += "Live pages: none included today (cached results only)\n";
    } else {
      text += fmt::format("Live pages: {} of {} left today (UTC)\n", usage->DailyLiveRemaining,
                          usage->DailyLiveLimit);
    }
  } else {
    text +=
        fmt::format("Credits:    not available for this sign-in; see {}/app/access\n", s.baseURL);
  }
  out.printf(text);
}

base::Error runWhoami(const base::Context& ctx, invocation& inv) {
  if (!inv.args.empty()) return usageError("whoami takes no arguments").err();
  // Without a usable credential this fails with exit 3 before the server is contacted.
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  // Everything is fetched before the first line is printed, so a failure halfway leaves no partial
  // report on standard output.
  auto report = fetchWhoami(ctx, inv, conn->sess, *conn->client);
  if (!report.ok()) return report.error();
  if (inv.out.json) return printWhoamiJSON(inv.out, conn->sess, *report);
  printWhoamiText(inv.out, conn->sess, *report);
  return {};
}

command loginEntry() {
  return command{
      .name = "login",
      .summary = "Sign in with your browser, or save an API key (--api-key)",
      .usage = "tessolvane login [--api-key[=KEY]] [--no-browser] [--port N]",
      .help =
          R"(Sign in to Tessolvane. Without flags your browser opens at Tessolvane to approve access
(OAuth 2.1 with PKCE). The CLI listens on a loopback callback
(http://127.0.0.1:<port>/callback) and stores refreshable tokens for the workspace you
choose. On SSH or headless machines it prints the URL and waits: paste the final
redirect address back, or forward the port with ssh -L.

With --api-key the key is read from --api-key=<key>, then $TESSOLVANE_API_KEY, then a
no-echo prompt (or the first line of stdin when piped), and is checked with the server
before it is saved.

Credentials are stored with 0600 permissions in credentials.json in the configuration
directory (~/.config/tessolvane; %APPDATA%\tessolvane on Windows; override it with
TESSOLVANE_CONFIG_DIR).

Nothing needs to be saved when TESSOLVANE_API_KEY is set: every command uses it.)",
      .flags{
          valueFlag("api-key", "KEY",
                    "save an API key instead of browser sign-in (prompts when no value)", "",
                    flagKind::optionalString),
          boolFlag("no-browser", "print the sign-in URL without opening a browser"),
          valueFlag("port", "N", "fixed loopback callback port (default: random free port)"),
      },
      .examples{
          R"(tessolvane login                          # browser sign-in)",
          R"(tessolvane login --no-browser --port 8765 # headless; then: ssh -L 8765:127.0.0.1:8765 <host>)",
          R"(tessolvane login --api-key                # prompt for a key (no echo))",
          R"(printf '%s\n' "$KEY" | tessolvane login --api-key --json   # non-interactive)",
      },
      .run = runLogin,
  };
}

// The help text is formatted when the entry is built, because the address in it comes from
// planPage() and is not a constant.
command logoutEntry() {
  return command{
      .name = "logout",
      .summary = "Remove saved credentials and revoke the browser sign-in",
      .usage = "tessolvane logout",
      .help = fmt::format(
          R"(Delete the saved credentials. A browser (OAuth) sign-in is also revoked on the server.
API keys stay valid; manage them at {}.)",
          planPage()),
      .examples{"tessolvane logout", "tessolvane logout --json"},
      .run = runLogout,
  };
}

command whoamiEntry() {
  return command{
      .name = "whoami",
      .summary = "Show the signed-in credential, server and available tools",
      .usage = "tessolvane whoami",
      .help = R"(Verify the current credential with the server and show how you are signed in and
which tools it can use. Exits 3 when no valid credential is available.

Plan, credits and today's live Google pages come from the account this connection is
signed in to, browser sign-ins included; in --json output they are null only when the
account cannot be read.)",
      .examples{"tessolvane whoami", "tessolvane whoami --json | jq '.tools'"},
      .run = runWhoami,
  };
}

}  // namespace

// Builds the entries anew on each call and returns them by value, in the order login, logout,
// whoami.
std::vector<command> loginCommands() {
  return {loginEntry(), logoutEntry(), whoamiEntry()};
}

}  // namespace tessolvane
