// The sign-in commands and the account lookups they share with doctor and uninstall.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/json/json.hpp"

namespace mcpclient {
class Client;
}

namespace tessolvane {

// The figures of the usage path.
struct usageSummary {
  int64_t CreditsRemaining = 0;
  int64_t DailyLiveLimit = 0;
  int64_t DailyLiveRemaining = 0;
  std::string OrganizationID;
};

// The answer of account_info.
struct accountSummary {
  std::string OrganizationID;
  std::string OrganizationName;
  std::vector<std::string> Plans;
  bool TrialActive = false;
  int64_t CreditsRemaining = 0;
  struct {
    int64_t Limit = 0;
    int64_t Remaining = 0;
  } DailyLivePages;
};

base::Error loginWithAPIKey(const base::Context& ctx, invocation& inv, const std::string& base,
                            const std::string& path);
base::Error loginWithBrowser(const base::Context& ctx, invocation& inv, const std::string& base,
                             const std::string& path, const storedCredentials* before);
// Whether not to open a browser, and why.
std::pair<bool, std::string> noBrowserReason(const invocation& inv);

struct logoutResult {
  json::Value report;
  std::optional<storedCredentials> record;
  base::Error revokeError;
  base::Error err;
};
// Deletes the credential file, revoking a browser sign-in first. When the context ends while it
// waits for the lock or for the revocation, `err` is the context's error and the file is left as
// it was. A file that another program holds is waited for as a save waits (sys::removeFile);
// when it stays in use after the sign-in was revoked, `err` says so.
logoutResult performLogout(const base::Context& ctx, const invocation& inv,
                           const std::string& path);

std::optional<usageSummary> fetchUsage(const base::Context& ctx, const invocation& inv,
                                       const session& s, mcpclient::Client& client);
std::optional<accountSummary> fetchAccount(const base::Context& ctx, mcpclient::Client& client,
                                           const std::vector<std::string>& toolNames);

// The entries of login, logout and whoami, in table order.
std::vector<command> loginCommands();

}  // namespace tessolvane
