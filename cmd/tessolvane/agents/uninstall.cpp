// `uninstall`: plan what the set-up put on this machine, ask, then remove it item by item.
#include "cmd/tessolvane/agents/uninstall.hpp"

#include <re2/re2.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <vector>

#include "cmd/tessolvane/agents/agent_file.hpp"
#include "cmd/tessolvane/agents/agents.hpp"
#include "cmd/tessolvane/agents/codex_toml.hpp"
#include "cmd/tessolvane/agents/doctor_install.hpp"
#include "cmd/tessolvane/agents/setup_mcp.hpp"
#include "cmd/tessolvane/agents/setup_mcp_claude_code.hpp"
#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"
#include "cmd/tessolvane/agents/setup_mcp_cursor.hpp"
#include "cmd/tessolvane/agents/setup_skills.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/auth/login.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/fs_path.hpp"

namespace tessolvane {

namespace {

// The block that `setup mcp` appends to config.toml, with the line feed before it (an editor
// may have dropped the last line feed of the file).
const RE2& codexAddedBlock() {
  // Group 1 is the URL as written; a backslash takes the next character with it, so an escaped
  // quote does not end the string. The key and timeout lines are optional, so blocks with either,
  // both or neither match. The last of them may also end with the file instead of a line feed. A
  // line in another order or with another value stops the match there, and what remains is left
  // for cutCodexBlock to judge.
  static const RE2 re("(?m)\\n?^" + RE2::QuoteMeta(codexBlockComment) +
                      "\\n"
                      "\\[mcp_servers\\.tessolvane\\]\\n"
                      "url = \"((?:[^\"\\\\\\n]|\\\\.)*)\"\\n"
                      "(?:bearer_token_env_var = \"TESSOLVANE_API_KEY\"\\n)?"
                      "(?:tool_timeout_sec = 120(?:\\n|\\z))?");
  return re;
}

// What an item's action did: removed it, failed with `err`, or left it as it now finds it, for
// the reason in `kept` (the file changed while the question was open).
struct actOutcome {
  actOutcome() = default;
  actOutcome(base::Error e) : err(std::move(e)) {}  // implicit: actions return their error
  // A kept item is not an error: `err` stays empty, so it does not count towards the failures in
  // the report.
  static actOutcome keep(std::string why) {
    actOutcome o;
    o.kept = std::move(why);
    return o;
  }
  // With both fields empty the item was removed. runUninstallAct looks at `err` first.
  base::Error err;
  std::string kept;
};

// One line of the plan and later of the report. The planners set the status to would_remove, kept,
// failed or absent, and runUninstallAct turns would_remove into removed, kept or failed. The
// planners fill the fields by position, so their order matters.
struct uninstallItem {
  std::string kind;
  std::string agent;
  std::string path;
  std::string status;
  std::string note;
  std::function<actOutcome()> action;  // set for the items that can be removed
};

constexpr std::string_view editedSkillNote =
    "this file was edited; left as is (--force removes it)";
// An MCP entry that another program took out while the question was open.
constexpr std::string_view entryGoneNote =
    "the file changed after the question and no longer holds the entry; left as is";

// Kind and status are written for each item; agent, path and note are left out when empty, as the
// agent is for the binary and the credentials.
json::Value itemJSON(const uninstallItem& item) {
  json::Value v = json::Value::object();
  v.set("kind", item.kind);
  if (!item.agent.empty()) v.set("agent", item.agent);
  if (!item.path.empty()) v.set("path", item.path);
  v.set("status", item.status);
  if (!item.note.empty()) v.set("note", item.note);
  return v;
}

// The "url" of a server entry in Cursor's mcp.json; empty when the entry does not decode.
std::string cursorEntryURL(const std::string& rawEntry) {
  auto entry = json::parse(rawEntry);
  if (!entry.ok() || !entry->isObject()) return {};
  std::string url;
  json::Reader r(*entry);
  r.str("url", url);
  // A failed read gives an empty string too, so a "url" that could not be read is not mistaken for
  // an address.
  return r.ok() ? url : std::string();
}

// Looks at the name itself without following a link, so a link whose target is gone still counts
// as existing. An error while looking counts as not existing.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(sys::fsPath(path), ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

// Adds one item for each skills folder that holds a SKILL.md. A missing file adds nothing, and an
// unreadable one becomes a failed item while the planning goes on with the next folder.
void planSkills(const base::Context& ctx, const env& e, const std::string& home, bool force,
                std::vector<uninstallItem>& plan) {
  std::set<std::string> seen;
  for (const std::string& id : skillAgents()) {
    const std::string dir = skillsDir(e, home, id);
    // Several agents share one folder. The first id that leads to it names the item, and later
    // ones are skipped, so the same file is not planned twice.
    if (!seen.insert(dir).second) continue;
    const std::string folder = pathJoin(e.goos, {dir, skillName});
    const std::string path = pathJoin(e.goos, {folder, "SKILL.md"});
    auto content = sys::readFile(ctx, path);
    if (!content.ok() && sys::isNotExist(content.error())) continue;
    uninstallItem item{"skill", id, path, "", "", nullptr};
    if (!content.ok()) {
      item.status = "failed";
      item.note = content.error().message();
    } else if (force || skillIsPristine(*content)) {
      item.status = "would_remove";
      // Path, folder and `force` are copied, because the action runs after this loop has ended.
      // The context is held by reference and has to outlive the plan, as it does in runUninstall.
      item.action = [&ctx, path, folder, force]() -> actOutcome {
        // The file as it is now: one edited while the question was open stays.
        if (!force) {
          // With --force the content does not matter, so the second read is skipped. A file that
          // has disappeared meanwhile passes both checks and goes on to removeFile.
          auto now = sys::readFile(ctx, path);
          if (!now.ok() && !sys::isNotExist(now.error())) {
            return fileError("read", path, now.error());
          }
          if (now.ok() && !skillIsPristine(*now)) {
            return actOutcome::keep(std::string(editedSkillNote));
          }
        }
        if (base::Error err = sys::removeFile(path)) return err;
        std::error_code ec;  // the folder goes only when it is empty now
        // The error is dropped on purpose: a folder with other files beside SKILL.md cannot be
        // removed this way, and the item still counts as removed.
        std::filesystem::remove(sys::fsPath(folder), ec);
        return {};
      };
    } else {
      item.status = "kept";
      item.note = std::string(editedSkillNote);
    }
    plan.push_back(std::move(item));
  }
}

// Takes one of two routes. With the codex program on PATH, Codex is asked for its entry and later
// told to remove it, and the file is not edited here. Without it, config.toml is read directly and
// the block written by `setup mcp` is cut out as text. On both routes the entry is removed only if
// its URL is the one in `url`.
void planCodex(const base::Context& ctx, const env& e, const std::string& home,
               const std::string& url, std::vector<uninstallItem>& plan) {
  const std::string path = codexConfigPath(e, home);
  const std::string name(mcpServerName);
  uninstallItem item{"mcp", std::string(agentCodex), path, "", "", nullptr};
  // Moves the item into the plan, so the caller has to return at once; `item` is empty afterwards.
  auto fail = [&](std::string note) {
    item.status = "failed";
    item.note = std::move(note);
    plan.push_back(std::move(item));
  };
  if (const std::optional<std::string> codex = lookPath(e, "codex")) {
    const codexEntry existing = codexExisting(ctx, e, *codex);
    if (existing.err) return fail(existing.err.message());
    // No entry means no item, so Codex does not appear in the report.
    if (!existing.exists) return;
    if (sameMCPURL(existing.url, url)) {
      item.status = "would_remove";
      // The program's path is copied out of the optional, which ends with this block, while the
      // context and the environment are referred to and must live until the action runs.
      item.action = [&ctx, &e, program = *codex, name]() -> base::Error {
        return runExternal(ctx, e, false, program, {"mcp", "remove", name}).err;
      };
    } else {
      item.status = "kept";
      item.note = fmt::format("Codex's {} server points at {}, not {}", base::quote(name),
                              existing.url, url);
    }
    plan.push_back(std::move(item));
    return;
  }
  auto content = readOptional(ctx, path);
  if (!content.ok()) return fail(content.error().message());
  if (content->empty()) return;
  auto entry = readCodexToml(*content);
  if (!entry.ok()) {
    // Whether the entry is there cannot be told; a file that never names it has none.
    if (content->find(name) == std::string::npos) return;
    return fail(fmt::format(
        "{} is not valid TOML: {}; could not tell whether it holds the {} entry, so it was left "
        "as it is",
        path, entry.error().message(), name));
  }
  if (!entry->exists) return;
  // This cut is a trial that decides the status. Its text is thrown away, and the action makes a
  // new cut from the file as it is then.
  const std::optional<codexBlockCut> cut = cutCodexBlock(*content);
  // Three things must hold: exactly one block is there, it points at this server, and cutting it
  // would take nothing of the user's along and leave no part of the entry behind.
  if (cut && sameMCPURL(cut->url, url) && cut->changed.empty()) {
    item.status = "would_remove";
    item.action = [&ctx, path, url]() -> actOutcome {
      // The file as it is now: what Codex or an editor added while the question was open stays,
      // and the block is cut only while it is still there as written. A change made while the
      // cut is written is read and looked at again.
      actOutcome done;
      // Returning text asks for the file to be rewritten with it. Returning no value leaves the
      // file alone, and `done` then carries the reason.
      auto cutNow =
          [&](const std::optional<std::string>& read) -> base::Result<std::optional<std::string>> {
        // The function can run more than once for one edit, so a reason noted on an earlier
        // attempt must not survive into the next.
        done = {};
        const std::string now = read.value_or("");
        const std::optional<codexBlockCut> current = cutCodexBlock(now);
        if (!current || !sameMCPURL(current->url, url)) {
          // Two cases need different advice: either the entry is gone and nothing is left to do,
          // or it is still there in another form and the user has to remove it. Text that does not
          // parse falls into the second case, since it cannot show that the entry is gone.
          if (auto entry = readCodexToml(now); entry.ok() && !entry->exists) {
            done = actOutcome::keep(std::string(entryGoneNote));
          } else {
            done = actOutcome::keep(
                "the file changed after the question and no longer holds the entry `tessolvane "
                "setup mcp` wrote as it was written; left as is (remove it by hand or with "
                "`codex mcp remove tessolvane`)");
          }
          return std::optional<std::string>();
        }
        // The same test as in the plan, repeated because a key may have been added below the block
        // while the question was open.
        if (!current->changed.empty()) {
          done = actOutcome::keep(fmt::format(
              "the file changed after the question ({}); left as is (remove the entry by hand or "
              "with `codex mcp remove tessolvane`)",
              current->changed));
          return std::optional<std::string>();
        }
        return std::optional<std::string>(current->remaining);
      };
      // A failed edit takes precedence over `done`, which may hold a reason from an attempt that
      // was not the last.
      if (base::Error err = editAgentFile(ctx, path, 0600, cutNow)) return err;
      return done;
    };
  } else if (cut && sameMCPURL(cut->url, url)) {
    // The block is recognisably the one from `setup mcp`, but cutting it would not be clean, so
    // the note names what stands in the way.
    item.status = "kept";
    item.note = fmt::format(
        "the entry `tessolvane setup mcp` wrote was changed by hand ({}); remove it by hand or "
        "with `codex mcp remove tessolvane`",
        cut->changed);
  } else {
    item.status = "kept";
    item.note =
        "the entry was not written by `tessolvane setup mcp` (or was edited); remove it by hand "
        "or with `codex mcp remove tessolvane`";
  }
  plan.push_back(std::move(item));
}

// Reads Claude Code's user configuration to find the entry but leaves the removal to the claude
// command. Without that command the entry is kept, and the note gives the command to run.
void planClaude(const base::Context& ctx, const env& e, const std::string& home,
                const std::string& url, std::vector<uninstallItem>& plan) {
  const std::string path = claudeUserConfig(e, home);
  const std::optional<claudeEntry> existing = claudeExisting(ctx, path);
  if (!existing) return;
  const std::string name(mcpServerName);
  uninstallItem item{"mcp", std::string(agentClaudeCode), path, "", "", nullptr};
  // The address is compared before the command is looked up, so an entry for another server is
  // reported as such and the user is not told to remove it.
  if (!sameMCPURL(existing->url, url)) {
    item.status = "kept";
    item.note = fmt::format("Claude Code's {} server points at {}, not {}", base::quote(name),
                            existing->url, url);
  } else if (const std::optional<std::string> claude = lookPath(e, "claude")) {
    item.status = "would_remove";
    item.action = [&ctx, &e, program = *claude, name]() -> base::Error {
      // The entry was looked up in the user configuration, so the removal names the user scope and
      // leaves a project's own entry of the same name alone.
      return runExternal(ctx, e, false, program, {"mcp", "remove", "--scope", "user", name}).err;
    };
  } else {
    item.status = "kept";
    item.note = "the claude command was not found; run: claude mcp remove --scope user tessolvane";
  }
  plan.push_back(std::move(item));
}

// Edits no file yet: it looks into mcp.json, and the action hands the removal to
// removeCursorEntry. A file without a server list, with an unreadable one or without this entry
// adds no item.
void planCursor(const base::Context& ctx, const env& e, const std::string& home,
                const std::string& url, std::vector<uninstallItem>& plan) {
  const std::string path = cursorConfigPath(e, home);
  const std::string name(mcpServerName);
  // Prepared in advance for the two ways in which the file can fail: it cannot be read, or it
  // cannot be understood.
  uninstallItem failed{"mcp", std::string(agentCursor), path, "failed", "", nullptr};
  auto content = readOptional(ctx, path);
  if (!content.ok()) {
    failed.note = content.error().message();
    plan.push_back(std::move(failed));
    return;
  }
  if (content->empty()) return;
  auto text = base::decodeMarkedText(*content);
  // A decoding error is carried over into `root`, so both kinds of failure go through the branch
  // below. Text that could not be decoded cannot be searched for the name either, and is reported
  // as failed.
  auto root =
      text.ok() ? orderedObject::parse(text->text) : base::Result<orderedObject>(text.error());
  if (!root.ok()) {
    // Whether the entry is there cannot be told; a file that never names it has none.
    if (text.ok() && text->text.find(json::quote(name)) == std::string::npos) return;
    failed.note = fmt::format(
        "{} is not plain JSON ({}); could not tell whether it holds the {} server, so it was "
        "left as it is",
        path, root.error().message(), base::quote(name));
    plan.push_back(std::move(failed));
    return;
  }
  const std::string* rawServers = root->get("mcpServers");
  if (rawServers == nullptr) return;
  auto servers = orderedObject::parse(*rawServers);
  if (!servers.ok()) return;
  const std::string* rawEntry = servers->get(name);
  if (rawEntry == nullptr) return;

  const std::string entryURL = cursorEntryURL(*rawEntry);
  uninstallItem item{"mcp", std::string(agentCursor), path, "", "", nullptr};
  if (sameMCPURL(entryURL, url)) {
    item.status = "would_remove";
    item.action = [&ctx, path, url]() -> actOutcome {
      auto removed = removeCursorEntry(ctx, path, url);
      if (!removed.ok()) return removed.error();
      // An empty string means the entry was removed; anything else is the reason for leaving it.
      if (!removed->empty()) return actOutcome::keep(std::move(*removed));
      return {};
    };
  } else {
    item.status = "kept";
    item.note =
        fmt::format("Cursor's {} server points at {}, not {}", base::quote(name), entryURL, url);
  }
  plan.push_back(std::move(item));
}

// The status is taken without following the link, which would describe the target instead. A path
// that cannot be examined is not treated as a link.
bool isLink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(sys::fsPath(path), ec)) && !ec;
}

// The first copy on PATH that is a symbolic link to the program at `resolved`: the name a user
// types runs through it.
std::string pathLinkTo(const env& e, const std::string& resolved) {
  std::vector<std::string> names{"tessolvane"};
  if (e.goos == "windows") names = {"tessolvane.exe"};
  for (const std::string& folder : splitPathList(e.goos, e.var("PATH"))) {
    // An empty PATH element means the current folder on POSIX systems. It is skipped, so the
    // result does not depend on where the command was started.
    if (folder.empty()) continue;
    for (const std::string& name : names) {
      const std::string candidate = pathJoin(e.goos, {folder, name});
      // Comparing resolved paths also catches a link that reaches the program through further
      // links. A link of the same name to another program does not match.
      if (isLink(candidate) && resolvedOrAsIs(candidate) == resolved) return candidate;
    }
  }
  return {};
}

// The slashes around the name demand a complete folder name: `/usr/lib/node_modules/x` matches,
// `/opt/my_node_modules/x` does not.
bool npmPath(const std::string& path) {
  return forwardSlashes(path).find("/node_modules/") != std::string::npos;
}

// Decides which name of the running program goes: the link it was started through, else a link on
// PATH, else the file itself. When the program cannot be located or no longer exists, nothing is
// added to the plan.
void planBinary(const env& e, std::vector<uninstallItem>& plan) {
  const std::string located = runningExecutable(e);
  if (located.empty()) return;
  const std::string path = resolvedOrAsIs(located);
  std::error_code ec;
  if (!std::filesystem::exists(sys::fsPath(path), ec) || ec) return;

  // A link to the program (a link on PATH, or the one that was run) is what goes; the file it
  // points at may belong to someone else and is never deleted through it.
  const std::string link = isLink(located) ? located : pathLinkTo(e, path);
  const std::string& removed = link.empty() ? path : link;

  // Reduces the path to a bare name for the test below: `C:/Tools/Tessolvane.EXE` becomes
  // `tessolvane`. A path without a slash is used whole. The name is that of the link when a link
  // is to be removed, not that of its target.
  const std::string slashed = forwardSlashes(removed);
  std::string name =
      slashed.substr(slashed.rfind('/') == std::string::npos ? 0 : slashed.rfind('/') + 1);
  name = base::toLower(name);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);

  uninstallItem item{"binary", "", removed, "", "", nullptr};
  // Both ends are checked, because npm puts a link into a bin folder outside node_modules and only
  // its target lies inside.
  if (npmPath(path) || npmPath(removed)) {
    item.status = "kept";
    item.note = "installed by npm; run: npm uninstall -g @tessolvane/cli";
  } else if (name == "tessolvane") {
    item.status = "would_remove";
    if (!link.empty()) {
      item.note =
          fmt::format("a link to {}; the link is removed, the file it points at is kept", path);
    }
    const bool windows = e.goos == "windows";
    // `removed` is a reference to a local string, but the capture copies the string itself, so the
    // action can run after this function has returned.
    item.action = [removed, windows]() -> base::Error {
      base::Error err = sys::removeFile(removed);
      if (err && windows) {
        return base::newError(fmt::format(
            "{} (Windows cannot delete a running program: delete {} after this command exits)",
            err.message(), removed));
      }
      return err;
    };
  } else {
    // Keeps a program that runs under another name, since the name is what marks it as the
    // installed copy.
    item.status = "kept";
    item.note = "the running program is not named tessolvane, so it is not removed";
  }
  plan.push_back(std::move(item));
}

// Runs the item's action and records its outcome; the error, when there is one.
base::Error runUninstallAct(uninstallItem& item) {
  actOutcome done = item.action ? item.action() : actOutcome{};
  if (done.err) {
    item.status = "failed";
    item.note = done.err.message();
  } else if (!done.kept.empty()) {
    item.status = "kept";
    item.note = std::move(done.kept);
  } else {
    item.status = "removed";
  }
  return done.err;
}

// `ended`: the failure that ends the command whatever the items say (an interrupt).
base::Error uninstallReport(const invocation& inv, const std::string& home,
                            const std::vector<uninstallItem>& plan, bool dryRun,
                            const std::string& note, std::optional<failure> ended = std::nullopt) {
  int failedCount = 0;
  bool acted = false;
  for (const uninstallItem& item : plan) {
    if (item.status == "failed") ++failedCount;
    // Planned removals count too, so a plan that was cancelled or just shown is not followed by
    // "Nothing to remove".
    if (item.status == "would_remove" || item.status == "removed") acted = true;
  }
  std::optional<failure> failed;
  // A failed item makes the whole command fail with exit code 1, even when the others were
  // removed. Items already planned as failed count like those whose action failed.
  if (failedCount > 0) {
    failure f;
    f.Exit = 1;
    f.Type = "uninstall_failed";
    f.Code = "UNINSTALL_FAILED";
    f.Message = fmt::format("{} item(s) could not be removed", failedCount);
    f.Hint =
        "See each item's note; fix it and run `tessolvane uninstall` again (finished items are "
        "skipped).";
    failed = std::move(f);
  }
  // Comes after the count, so an interrupt replaces the general failure and supplies the exit code
  // and message.
  if (ended) failed = std::move(ended);

  if (inv.out.json) {
    json::Value doc = json::Value::map();
    doc.set("credentials", "kept unless --purge");
    doc.set("dry_run", dryRun);
    json::Value items = json::Value::array();
    for (const uninstallItem& item : plan) items.push(itemJSON(item));
    doc.set("items", std::move(items));
    if (!note.empty()) doc.set("note", note);
    // `ok` follows the final failure, so kept and absent items leave it true.
    doc.set("ok", !failed);
    return inv.out.emitReport(doc, failed);
  }

  const std::string_view goos = inv.env->goos;
  if (dryRun) inv.out.printf("Dry run: nothing was removed.\n");
  for (const uninstallItem& item : plan) {
    inv.out.printf("  {} {} {}\n", base::padRight(item.kind, 12), base::padRight(item.status, 9),
                   displayPath(home, item.path, goos));
    if (!item.note.empty()) inv.out.printf("               {}\n", item.note);
  }
  // Kept items alone also lead to this line. A failure, a dry run or a note already explains why
  // nothing went, so the line is left out then.
  if (plan.empty() || (!acted && failedCount == 0 && !dryRun && note.empty())) {
    inv.out.info("Nothing to remove.\n");
  }
  if (!note.empty()) inv.out.printf("{}\n", note);
  if (!inv.boolFlag("purge")) {
    inv.out.info(
        "Saved credentials were kept. `tessolvane logout` (or uninstall --purge) removes them; an "
        "API key stays valid until you revoke it in the dashboard.\n");
  }
  // In text mode the items are already printed at this point, and the error comes after them.
  if (failed) return failed->err();
  return {};
}

}  // namespace

// Returns no value unless the text holds exactly one block. Otherwise the result has the text
// without the block, the block's URL and, in `changed`, the reason why the cut must not be used;
// an empty `changed` means it may. Nothing is written here, so planCodex can use it both to plan
// and to act.
std::optional<codexBlockCut> cutCodexBlock(std::string_view content) {
  const re2::StringPiece whole(content.data(), content.size());
  re2::StringPiece groups[2];
  if (!codexAddedBlock().Match(whole, 0, content.size(), RE2::UNANCHORED, groups, 2)) {
    return std::nullopt;
  }
  // The groups are views into `content`, so subtracting the two pointers gives the block's offset.
  // This works only because the match ran on the same bytes without a copy.
  const size_t start = static_cast<size_t>(groups[0].data() - content.data());
  const size_t end = start + groups[0].size();
  // Exactly one block: nothing matches after the first one.
  re2::StringPiece again;
  // Starts where the first match ended but still passes the whole text, so the line anchor sees
  // what comes before. With two blocks it is unclear which one counts, so neither is cut.
  if (codexAddedBlock().Match(whole, end, content.size(), RE2::UNANCHORED, &again, 1)) {
    return std::nullopt;
  }
  codexBlockCut cut;
  // The optional line feed in front belongs to the match. A file with `a = 1`, an empty line and
  // then the block is left with `a = 1` and its own line feed.
  cut.remaining = std::string(content.substr(0, start)) + std::string(content.substr(end));
  // The block writes the URL as a JSON string (with & < > escaped), so it is read back the same
  // way; text that does not decode is compared as it stands.
  cut.url = std::string(groups[1].data(), groups[1].size());
  if (auto decoded = json::parse("\"" + cut.url + "\""); decoded.ok() && decoded->isString()) {
    cut.url = decoded->text();
  }
  // The block's table runs on to the next table header: a key there (enabled = false, say) is
  // the user's, and cutting the block would hand it to the table before.
  size_t pos = end;
  while (pos < content.size()) {
    size_t lineEnd = content.find('\n', pos);
    // The last line may lack its line feed. `pos` then becomes one more than the size, which ends
    // the loop.
    if (lineEnd == std::string_view::npos) lineEnd = content.size();
    const std::string_view line = base::trimSpace(content.substr(pos, lineEnd - pos));
    pos = lineEnd + 1;
    // A new table header closes the block's table, and keys after it belong to someone else's
    // table.
    if (line.starts_with("[")) break;
    // Empty lines and comments may follow the block, as they carry no setting and change no table
    // when they are left behind.
    if (line.empty() || line.starts_with("#")) continue;
    // The first such key settles the matter, so the function returns here without checking the
    // remaining text.
    cut.changed = "a key follows the block inside its table (" + std::string(line) + ")";
    return cut;
  }
  // What is left must still be valid TOML, without the entry.
  auto left = readCodexToml(cut.remaining);
  if (!left.ok()) {
    cut.changed =
        "the file would not be valid TOML without the block (" + left.error().message() + ")";
  } else if (left->exists) {
    // Cutting would take away a part and leave Codex with an incomplete entry, so the whole is
    // left to the user.
    cut.changed = "parts of the entry lie outside the block";
  }
  return cut;
}

// Gives back an empty string when the entry was removed, or the reason why the file was left
// alone. Failures to read, decode, parse or write come back as errors. As in planCodex, the inner
// function may run several times and decides anew on each content it is given.
base::Result<std::string> removeCursorEntry(const base::Context& ctx, const std::string& path,
                                            const std::string& url) {
  const std::string name(mcpServerName);
  std::string kept;
  // The file as it is now: the plan was made before the question, and Cursor may write the file
  // at any time. A change made while it is written is read and looked at again.
  auto removeNow =
      [&](const std::optional<std::string>& content) -> base::Result<std::optional<std::string>> {
    kept.clear();
    auto text = base::decodeMarkedText(content.value_or(""));
    if (!text.ok()) return text.error();
    // A missing or blank file stays an empty object, and so ends up as "entry gone" instead of a
    // parse error.
    orderedObject root;
    if (!base::trimSpace(text->text).empty()) {
      auto parsed = orderedObject::parse(text->text);
      if (!parsed.ok()) return parsed.error();
      root = std::move(*parsed);
    }
    const std::string* rawServers = root.get("mcpServers");
    auto servers = orderedObject::parse(rawServers != nullptr ? *rawServers : std::string());
    // A missing list, a list that is null and a list without this name all mean that the entry is
    // gone. The pointer is tested first, as the second test reads through it.
    if (rawServers == nullptr || base::trimSpace(*rawServers) == "null" ||
        (servers.ok() && servers->get(name) == nullptr)) {
      kept = entryGoneNote;
      return std::optional<std::string>();
    }
    // Reached with a list that is present but cannot be parsed. It has to come before the next
    // line, where `servers` is used without a check; a list without the name has already returned
    // above.
    if (!servers.ok()) return servers.error();
    const std::string entryURL = cursorEntryURL(*servers->get(name));
    if (!sameMCPURL(entryURL, url)) {
      kept = fmt::format(
          "the file changed after the question: Cursor's {} server points at {}, not {}; left "
          "as is",
          base::quote(name), entryURL, url);
      return std::optional<std::string>();
    }
    servers->remove(name);
    // The list was parsed from a piece of raw text, so the shortened list has to be written back
    // into the root before the file is built. Other servers and settings stay in it.
    root.set("mcpServers", servers->marshal());
    // The encoding found on reading is passed on, so the file is written back in the form Cursor's
    // user had it.
    auto bytes = cursorConfigBytes(root, text->encoding);
    if (!bytes.ok()) return bytes.error();
    return std::optional<std::string>(std::move(*bytes));
  };
  if (base::Error err = editAgentFile(ctx, path, 0600, removeNow)) return err;
  return kept;
}

namespace {

// What uninstall would remove, item by item, each with its status; nothing is changed yet.
base::Error planUninstall(const base::Context& ctx, invocation& inv, const std::string& home,
                          std::vector<uninstallItem>& plan) {
  const env& e = *inv.env;
  // The order here is the order in the report and of the removals. An error returned from this
  // function ends the command before the question, whereas trouble with a single agent is recorded
  // as a failed item.
  planSkills(ctx, e, home, inv.boolFlag("force"), plan);
  if (inv.boolFlag("mcp")) {
    // The MCP entries are compared with this address, so an entry for another server is kept. If
    // the address cannot be determined, nothing at all is removed.
    auto url = mcpURL(ctx, inv);
    if (!url.ok()) return url.error();
    planCodex(ctx, e, home, *url, plan);
    planClaude(ctx, e, home, *url, plan);
    planCursor(ctx, e, home, *url, plan);
  }
  if (inv.boolFlag("purge")) {
    auto path = credentialsPath(e);
    if (!path.ok()) return path.error();
    uninstallItem item{"credentials", "", *path, "", "", nullptr};
    if (!fileExists(*path)) {
      // Reported even though there is nothing to do, so a user who asked for --purge sees that no
      // credentials were saved.
      item.status = "absent";
    } else {
      item.status = "would_remove";
      item.note =
          "saved sign-in or API key; a browser sign-in is also revoked on the server (an API key "
          "itself stays valid: revoke it in the dashboard)";
      // The path is copied, while the context and the invocation are held by reference. The
      // removal is the same one that logout uses, and just its error is passed on.
      item.action = [&ctx, &inv, path = *path]() { return performLogout(ctx, inv, path).err; };
    }
    plan.push_back(std::move(item));
  }
  if (!inv.boolFlag("keep-binary")) planBinary(e, plan);
  return {};
}

// Plans, asks, acts and reports, in that order. Nothing is changed until the question is answered
// with yes or skipped with -y, and each later exit goes through uninstallReport so that the user
// sees the state of every item.
base::Error runUninstall(const base::Context& ctx, invocation& inv) {
  const env& e = *inv.env;
  if (!inv.args.empty()) return usageError("uninstall takes no arguments").err();
  auto home = homeDir(e);
  if (!home.ok()) return home.error();
  const bool purge = inv.boolFlag("purge");
  const bool dryRun = inv.boolFlag("dry-run");

  std::vector<uninstallItem> plan;
  if (base::Error err = planUninstall(ctx, inv, *home, plan)) return err;
  // Interrupted while an agent's tool was asked: nothing has been changed yet.
  if (base::Error ended = ctx.err()) return ended;

  bool anyToRemove = false;
  for (const uninstallItem& item : plan) {
    if (item.status == "would_remove") anyToRemove = true;
  }
  // A plan without anything to remove needs no question, so it also goes through without a
  // terminal.
  if (anyToRemove && !dryRun && !inv.boolFlag("yes")) {
    // Without a terminal nobody can answer, so the command refuses instead of waiting or taking
    // silence for consent.
    if (!e.stdinTTY) {
      return usageError(
                 "uninstall removes files and asks first; run it in a terminal, or pass -y "
                 "(--dry-run shows the plan)")
          .err();
    }
    if (e.err != nullptr) {
      std::string question = "This will remove:\n";
      for (const uninstallItem& item : plan) {
        // The question names just what will go; kept and failed items appear in the report
        // afterwards.
        if (item.status != "would_remove") continue;
        question += fmt::format("  {}  {}\n", item.kind, displayPath(*home, item.path, e.goos));
      }
      question += purge ? "Continue? [y/N] "
                        : "Saved credentials are kept (add --purge to remove them). Continue? "
                          "[y/N] ";
      *e.err << terminalSafe(question);
      // The prompt ends without a line feed and could otherwise stay in the buffer while the
      // program waits for the answer.
      e.err->flush();
    }
    auto line = readInputLine(ctx, e.in, 4096);
    // Interrupted at the question: nothing has been changed yet. The failure starts on a line of
    // its own, not after the question.
    if (base::Error ended = ctx.err()) {
      if (e.err != nullptr) *e.err << "\n";
      return ended;
    }
    // A failed read or a closed input counts as an empty answer, and an empty answer means no.
    const std::string answer = base::toLower(base::trimSpace(line.ok() ? *line : ""));
    if (answer != "y" && answer != "yes") {
      // Declining is not a failure. The items keep the status would_remove, and the note says that
      // nothing happened.
      return uninstallReport(inv, *home, plan, dryRun, "cancelled: nothing was removed");
    }
  }

  // An interrupt, between items or inside one (an item whose action ended because the context
  // did), stops the run: no further item starts, and the report shows what was already removed.
  base::Error interrupted;
  // Remembers the first interrupt, so once it has returned true it stays true. Called with an
  // empty error it just asks the context; called with an action's error it also recognises a
  // cancellation that the action itself reported. Other errors do not stop the run.
  auto stopped = [&](const base::Error& err) {
    if (!interrupted) interrupted = ctx.err();
    if (!interrupted && err && err.is(base::errCanceled())) interrupted = err;
    return static_cast<bool>(interrupted);
  };
  if (!dryRun) {
    // The program itself goes last, so an interrupt during the other items leaves a tessolvane
    // that can be run again to finish. The pointer into `plan` stays valid because the vector no
    // longer grows.
    uninstallItem* binary = nullptr;
    for (uninstallItem& item : plan) {
      if (item.status != "would_remove") continue;
      if (item.kind == "binary") {
        binary = &item;
        continue;
      }
      if (stopped({})) break;
      if (stopped(runUninstallAct(item))) {
        // An item that was completed or kept just before the interrupt keeps its status and note.
        // A failed one gets the interrupt put in front of its own message: `x` becomes
        // `interrupted before it finished (x)`.
        if (item.status == "failed") {
          item.note = "interrupted before it finished (" + item.note + ")";
        }
        break;
      }
    }
    // Skipped after an interrupt; the binary then stays in the report as would_remove. The result
    // of the last call is not needed, since `interrupted` holds it.
    if (binary != nullptr && !stopped({})) stopped(runUninstallAct(*binary));
  }
  if (interrupted) return uninstallReport(inv, *home, plan, dryRun, "", classify(interrupted));
  return uninstallReport(inv, *home, plan, dryRun, "");
}

}  // namespace

// The flag names here are the strings that runUninstall, planUninstall and uninstallReport look
// up, so a renamed flag has to change in both places. `yes` also answers to the short form -y,
// which the refusal message without a terminal mentions.
command uninstallCommand() {
  return command{
      .name = "uninstall",
      .summary = "Remove the skill files, MCP entries and this binary that tessolvane installed",
      .usage = "tessolvane uninstall [--mcp] [--purge] [--keep-binary] [--dry-run] [-y]",
      .help =
          R"(Undo what the installer, tessolvane init and tessolvane setup put on this machine. It
shows what it will remove and asks first (-y skips the question; without a terminal it
refuses unless -y is given; --dry-run only shows the plan).

Removed:
  - the tessolvane-cli skill file for every agent (Codex, Cursor and others in
    ~/.agents/skills, Claude Code in ~/.claude/skills); files you edited are kept unless
    --force
  - the running tessolvane program (an npm installation is left to
    npm uninstall -g @tessolvane/cli; on Windows, delete the file after the command
    exits)
  - with --mcp, the tessolvane MCP server entry in Codex, Claude Code and Cursor, only
    when it points at this server

Never touched unless --purge: the saved credentials (a browser sign-in is revoked on the
server; an API key stays valid until you revoke it in the dashboard).

Never touched: TESSOLVANE_API_KEY in your environment and project-level skill copies
(for example .agents/skills in a repository). On Windows the installer adds its install
folder to PATH; remove that entry by hand.)",
      .flags{
          boolFlag("mcp",
                   "also remove the Tessolvane MCP server from Codex, Claude Code and Cursor"),
          boolFlag("purge", "also sign out and delete saved credentials (like tessolvane logout)"),
          boolFlag("keep-binary", "leave the tessolvane program in place"),
          boolFlag("force", "also remove skill files that were edited by hand"),
          boolFlag("dry-run", "show what would be removed and change nothing"),
          boolFlag("yes", "do not ask for confirmation", "y"),
      },
      .examples{
          R"(tessolvane uninstall --dry-run          # show what would be removed)",
          R"(tessolvane uninstall                    # ask, then remove skills and the binary)",
          R"(tessolvane uninstall --mcp -y           # also remove the MCP entries, no question)",
          R"(tessolvane uninstall --purge -y         # also sign out and delete saved credentials)",
      },
      .run = runUninstall,
  };
}

}  // namespace tessolvane
