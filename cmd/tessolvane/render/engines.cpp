// The text form of the AI engine inventory.
#include "cmd/tessolvane/render/engines.hpp"

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane {

// Source picks one of two layouts. Any value but "mcp_tools_list" gives the full entry for each
// engine, and "mcp_tools_list" gives bare engine names followed by what each tool says about its
// engines. Both paths end with an empty error.
base::Error renderEngineInventory(const output& out, const engineInventory& inv) {
  if (inv.Source != "mcp_tools_list") {
    if (!inv.Complete) {
      out.printf(
          "The service reports this inventory as incomplete: engines and market details may be "
          "missing.\n");
    }
    for (const auto& e : inv.Engines) {
      out.printf("{}  {} ({})\n", e.Engine,
                 e.Available.value_or(false) ? "available" : "unavailable", e.Label);
      out.printf("  Platform: {}; access: {}\n", e.Platform, e.AccessMethod);
      if (!e.Detail.empty()) out.printf("  Details: {}\n", e.Detail);
      // An empty country list means the inventory itself sets no limit, not that the engine serves
      // no country, so it gets its own sentence instead of an empty list.
      if (e.Countries.empty()) {
        out.printf(
            "  Countries: no additional inventory restriction; request validation still "
            "applies\n");
      } else {
        out.printf("  Countries: {}\n", base::join(e.Countries, ", "));
      }
      // Languages is an ordered map, so the lines come out sorted by country key, whatever order
      // the data arrived in.
      for (const auto& [country, codes] : e.Languages) {
        out.printf("  Languages ({}): {}\n", country, base::join(codes, ", "));
      }
      if (!e.Summary.empty()) out.printf("  {}\n", e.Summary);
      if (!e.Limits.empty()) out.printf("  Limits: {}\n", e.Limits);
    }
    if (!inv.Note.empty()) out.printf("\n{}\n", inv.Note);
    return {};
  }
  out.printf("MCP engine discovery (partial; availability is not independently confirmed):\n");
  for (const auto& e : inv.Engines) out.printf("  {}\n", e.Engine);
  // An absent Discovery and an empty one print the same: nothing between the engine names and the
  // closing note.
  if (inv.Discovery) {
    for (const auto& d : *inv.Discovery) {
      if (d.EngineDescription.empty()) {
        out.printf("\n{}: engine details were not supplied.\n", d.Tool);
      } else {
        out.printf("\n{}: {}\n", d.Tool, d.EngineDescription);
      }
    }
  }
  out.printf("\n{}\n", inv.Note);
  return {};
}

}  // namespace tessolvane
