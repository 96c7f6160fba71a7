// What keeps a browser sign-in usable across many short-lived processes: the token source that
// refreshes it, the Persister it re-reads and stores it through under a cross-process lock, and
// the owner-only JSON files and lock file beneath the credential file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/oauth.hpp"
#include "packages/sys/files.hpp"

namespace json {
class Value;
}

namespace mcpclient {

// ---- errors --------------------------------------------------------------------------------

// "Tessolvane sign-in expired": the refresh grant was refused.
const base::Error& ErrSignInExpired();
// "saved Tessolvane sign-in belongs to a different MCP endpoint".
const base::Error& ErrSignInOtherEndpoint();
// "saved Tessolvane credentials are not private": the credential file can be read or written by
// other users. ReadPrivateJSON wraps it with the path and the command that fixes it.
const base::Error& ErrCredentialsNotPrivate();

// ---- private files -------------------------------------------------------------------------

// Writes the value as compact JSON and a line feed to `path`, owner-only: missing folders are
// made 0700, the file 0600, written to a temporary file named ".credentials-" and a random part,
// flushed to disk and renamed over `path`; a file it replaces keeps its owner and group (as
// writeFileAtomic). On failure `path` keeps its previous content and no temporary is left. Where
// others hold the file open for a moment, the replace waits for them as writeFileAtomic does,
// within the context. The folder must be private as MakeFolderPrivate makes it.
//
// A writer killed mid-write leaves its temporary, with the whole record in it; each write first
// removes the ones older than kStaleTemporary, which no live writer can own. Only names of the
// writer's own shape count (sys::removeOldTemporaries): a user's ".credentials-backup.json"
// stays.
base::Error WritePrivateJSON(const base::Context& ctx, const std::string& path,
                             const json::Value& value);

// The age past which a temporary of WritePrivateJSON is a dead writer's: a live writer renames or
// removes its temporary moments after writing it, once the replace is done or has waited
// sys::kInUseWait in vain.
inline constexpr std::chrono::seconds kStaleTemporary{30};

// Keeps other users from replacing files in an existing folder: one that group or others can
// write to is made 0700 when it is the user's own, and refused with a clear error when it is
// shared (another owner, or the sticky bit of a folder such as /tmp).
base::Error MakeFolderPrivate(const std::string& dir);

// Reads a JSON file of at most 1 MiB. A missing file gives a sys::PathError (see sys::isNotExist).
// Anything but a regular file is refused without waiting on it; so is a file that others can read
// or write (ErrCredentialsNotPrivate). `decode` turns the parsed document into the caller's record;
// returning false makes the file "invalid". A file that another program holds open without
// sharing it is waited for within the context, as `whenHeld` says (sys::readFile).
base::Error ReadPrivateJSON(const base::Context& ctx, const std::string& path,
                            const std::function<bool(const json::Value&)>& decode,
                            sys::WhenHeld whenHeld = sys::WhenHeld::wait);
base::Error ReadPrivateJSON(const base::Context& ctx, const std::string& path, json::Value& target);

// Takes an exclusive lock on `path` + ".lock", waiting at most `timeout` (polling every 50 ms)
// or until the context ends (its error is returned then). The lock is the system's lock on the
// open file: it ends when its holder ends, however it ends, so a lock left by a process that died
// never blocks, and one whose holder lives (even stopped) is never taken from it. The unlock
// function removes the lock file while still holding it (on Windows the file stays); a lock file
// left on disk without a holder is simply locked again.
base::Result<std::function<void()>> LockFile(const base::Context& ctx, const std::string& path,
                                             base::Duration timeout);

// ---- token source --------------------------------------------------------------------------

// Where the token source re-reads and stores the saved sign-in.
class Persister {
 public:
  virtual ~Persister() = default;
  virtual base::Result<OAuthState> Load(const base::Context& ctx) = 0;
  // Takes the cross-process lock; the returned function releases it.
  virtual base::Result<std::function<void()>> Lock(const base::Context& ctx) = 0;
  // Stores a state the token endpoint has just issued. The token source calls it with a context
  // that no interrupt or deadline ends: the service no longer accepts the refresh token this
  // state replaced, so the save must not be abandoned half-way. Its waits are bounded.
  virtual base::Error Save(const base::Context& ctx, const OAuthState& state) = 0;
};

// Hands out a valid access token for one MCP URL, refreshing it when it is about to expire or
// was refused. Every operation holds one mutex for its whole duration, so two calls of Token
// never refresh at the same time; across processes the persister's lock does the same.
class TokenSource {
 public:
  TokenSource(OAuthState state, std::shared_ptr<Persister> persister, std::string command);
  TokenSource(const TokenSource&) = delete;
  TokenSource& operator=(const TokenSource&) = delete;

  // An access token for the MCP URL the caller is about to use. Once the token endpoint has
  // answered a refresh, the new state is saved whatever becomes of `ctx` meanwhile (an
  // interrupt, a deadline); the context's error is returned afterwards when it has ended, and
  // a failed save is reported rather than the context's end.
  base::Result<std::string> Token(const base::Context& ctx, std::string_view mcpURL);
  // Marks the token as refused when it is the current one; the next Token refreshes.
  void Invalidate(std::string_view token);
  OAuthState State();
  void SetHTTPClient(HTTPClient client);
  // The clock used for expiry decisions (the system clock by default).
  void setClock(std::function<base::Time()> now);

 private:
  bool usable() const;

  std::mutex mu_;
  OAuthState state_;
  std::shared_ptr<Persister> persister_;
  std::string command_;
  HTTPClient client_;
  std::string rejected_;
  std::function<base::Time()> now_;
};

// A token source with a 20-second HTTP client and the system clock. `persister` may be null
// (nothing is then re-read or stored, and no cross-process lock is taken).
std::shared_ptr<TokenSource> NewTokenSource(OAuthState state, std::shared_ptr<Persister> persister,
                                            std::string command);

}  // namespace mcpclient
