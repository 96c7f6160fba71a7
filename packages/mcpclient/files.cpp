/*
 * Keeps a saved sign-in in owner-only JSON files and hands out access tokens from it. A token
 * still good in memory is returned at once; otherwise the token source takes the persister's lock,
 * re-reads the saved state, and asks the token endpoint only if that state is no use either. New
 * tokens go into memory first and are then saved, before the lock is released. One mutex guards
 * the state, the HTTP client and the clock.
 */
#include "packages/mcpclient/files.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"

namespace mcpclient {
namespace {

constexpr size_t kMaxPrivateFile = 1 << 20;  // 1 MiB
// Shared by the writer and its cleanup: the two must agree, or temporaries left behind would not
// be found.
constexpr std::string_view kTemporaryPrefix = ".credentials-";

}  // namespace

const base::Error& ErrSignInExpired() {
  static const base::Error e = base::newError("Tessolvane sign-in expired");
  return e;
}

const base::Error& ErrSignInOtherEndpoint() {
  static const base::Error e =
      base::newError("saved Tessolvane sign-in belongs to a different MCP endpoint");
  return e;
}

const base::Error& ErrCredentialsNotPrivate() {
  static const base::Error e = base::newError("saved Tessolvane credentials are not private");
  return e;
}

// ---- private files -------------------------------------------------------------------------

base::Error WritePrivateJSON(const base::Context& ctx, const std::string& path,
                             const json::Value& value) {
  const std::string dir = sys::dirOf(path);
  // The folder is made and closed to others before anything is written, so the credentials never
  // land in a folder that was refused.
  if (auto err = sys::mkdirAll(dir, 0700)) return err;
  if (auto err = MakeFolderPrivate(dir)) return err;
  sys::removeOldTemporaries(dir, kTemporaryPrefix, kStaleTemporary);
  std::string bytes = json::write(value);
  bytes += '\n';
  // Whatever is at the path (a link included) is replaced by a new owner-only file.
  sys::AtomicOptions how;
  how.folderMode = 0700;
  how.keepExisting = false;
  how.tempPrefix = std::string(kTemporaryPrefix);
  return sys::writeFileAtomic(ctx, path, bytes, 0600, how);
}

base::Error ReadPrivateJSON(const base::Context& ctx, const std::string& path,
                            const std::function<bool(const json::Value&)>& decode,
                            sys::WhenHeld whenHeld) {
  const base::Error tooLarge = base::newError("saved Tessolvane credentials are too large");
  const auto check = [&](unsigned perm, uint64_t size) {
    // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 gives
    // 0.
    if ((perm & 077) != 0) {
      return base::wrapAround(
          "", ErrCredentialsNotPrivate(),
          fmt::format(": {} can be read or written by other users; fix it with: chmod 600 {}", path,
                      path));
    }
    if (size > kMaxPrivateFile) return tooLarge;
    return base::Error();
  };
  auto data = sys::readFile(ctx, path, kMaxPrivateFile, check, whenHeld);
  if (!data.ok()) return data.error();
  // Tested again on the bytes actually read, as the size seen by the check may differ from them.
  if (data->size() > kMaxPrivateFile) return tooLarge;
  auto doc = json::parse(*data);
  // Text that does not parse never reaches decode; both failures give the same error.
  if (!doc || !decode(*doc)) return base::newError("saved Tessolvane credentials are invalid");
  return {};
}

base::Error ReadPrivateJSON(const base::Context& ctx, const std::string& path,
                            json::Value& target) {
  // Accepts any JSON document; target is left untouched when reading or parsing fails.
  return ReadPrivateJSON(ctx, path, [&target](const json::Value& v) {
    target = v;
    return true;
  });
}

// ---- token source --------------------------------------------------------------------------

TokenSource::TokenSource(OAuthState state, std::shared_ptr<Persister> persister,
                         std::string command)
    : state_(std::move(state)),
      persister_(std::move(persister)),
      command_(std::move(command)),
      client_(curlTransport(), std::chrono::seconds(20)),
      now_([] {
        // Wall-clock time, because expiry times are saved and compared by other processes later.
        return std::chrono::time_point_cast<base::Time::duration>(std::chrono::system_clock::now());
      }) {}

std::shared_ptr<TokenSource> NewTokenSource(OAuthState state, std::shared_ptr<Persister> persister,
                                            std::string command) {
  return std::make_shared<TokenSource>(std::move(state), std::move(persister), std::move(command));
}

// Reads state_, rejected_ and now_ without locking, so the caller must hold mu_. More than 60
// seconds must remain: a token with exactly 60 left is refreshed.
bool TokenSource::usable() const {
  if (base::trimSpace(state_.AccessToken).empty()) return false;
  if (state_.AccessToken == rejected_) return false;
  return state_.ExpiresAt - now_() > std::chrono::seconds(60);
}

base::Result<std::string> TokenSource::Token(const base::Context& ctx, std::string_view mcpURL) {
  std::lock_guard<std::mutex> guard(mu_);
  // Only the caller's URL is trimmed; the stored one is compared as it is, so it must already lack
  // outer spaces and trailing slashes.
  const std::string_view want = base::trimTrailingSlashes(base::trimSpace(mcpURL));
  if (want != state_.MCPURL) {
    return base::wrapAround("", ErrSignInOtherEndpoint(),
                            fmt::format("; run {} again for that endpoint", command_));
  }
  if (usable()) return state_.AccessToken;

  // Declared after `guard`, so the lock file is released before the mutex.
  struct Unlock {
    std::function<void()> fn;
    ~Unlock() {
      if (fn) fn();
    }
  } unlock;
  if (persister_) {
    auto locked = persister_->Lock(ctx);
    if (!locked) return locked.error();
    unlock.fn = std::move(*locked);
    // Another process may have refreshed meanwhile, replacing the refresh token.
    auto saved = persister_->Load(ctx);
    // A failed load, an incomplete state or one for another endpoint is passed over, and the
    // refresh goes on with the state in memory.
    if (saved && saved->Complete() && saved->MCPURL == state_.MCPURL) {
      // Taken over even if its access token is no longer usable, so that the refresh below sends
      // the latest refresh token. A token marked as refused stays refused when the file still
      // holds the same one.
      state_ = std::move(*saved);
      if (usable()) return state_.AccessToken;
    }
  }

  auto fresh = RefreshTokens(ctx, client_, state_.TokenEndpoint, state_.RefreshToken,
                             state_.ClientID, state_.MCPURL);
  if (!fresh) {
    base::Error err = fresh.error();
    const OAuthError* oe = err.as<OAuthError>();
    // Only a refusal or an invalid response asks for a new sign-in. Other errors, wrapped below,
    // leave the state unchanged, so a later call can try again.
    if ((oe && oe->Rejected()) || err.is(ErrInvalidTokenResponse())) {
      return base::wrapAround("", ErrSignInExpired(), fmt::format("; run {} again", command_));
    }
    return base::wrap("refresh Tessolvane sign-in", err);
  }
  state_.AccessToken = fresh->AccessToken;
  state_.RefreshToken = fresh->RefreshToken;
  state_.ExpiresAt = expiryAfter(now_(), fresh->ExpiresIn);
  // Cleared so that the mark against the old token cannot hit the new one, even if the endpoint
  // issues the same text again.
  rejected_.clear();
  if (persister_) {
    // The service has spent the saved refresh token: the new one exists only here until it is
    // saved, so an interrupt or a deadline does not cut the save short (its waits are bounded);
    // the command still ends as the context says once it is done.
    if (auto err = persister_->Save(base::Context::background(), state_)) {
      if (err.as<sys::InUseError>()) {
        return base::wrapAround("save refreshed Tessolvane sign-in: ", err,
                                fmt::format("; the sign-in may need {} again", command_));
      }
      return base::wrap("save refreshed Tessolvane sign-in", err);
    }
  }
  // Checked only after the save. The new tokens stay in memory, so a later call with a live
  // context can return them without another refresh.
  if (base::Error err = ctx.err()) return err;
  return state_.AccessToken;
}

void TokenSource::Invalidate(std::string_view token) {
  std::lock_guard<std::mutex> guard(mu_);
  // Compared with the current token, so a late refusal of an old one does not discard its
  // replacement.
  if (!token.empty() && token == state_.AccessToken) rejected_ = std::string(token);
}

OAuthState TokenSource::State() {
  // Waits for a refresh in progress, then returns a copy, so the caller never sees half-updated
  // tokens.
  std::lock_guard<std::mutex> guard(mu_);
  return state_;
}

void TokenSource::SetHTTPClient(HTTPClient client) {
  std::lock_guard<std::mutex> guard(mu_);
  client_ = std::move(client);
}

void TokenSource::setClock(std::function<base::Time()> now) {
  std::lock_guard<std::mutex> guard(mu_);
  now_ = std::move(now);
}

}  // namespace mcpclient
