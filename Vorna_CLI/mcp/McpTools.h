// McpTools: the tools of the MCP server "velmo-vorna", each one public operation of the engine.
#pragma once

#include "Vorna_CLI/mcp/McpServer.h"

#include <vector>

namespace vorna::cli::McpTools {

/// The tool table, in the order `tools/list` shows it.
std::vector<Mcp::Tool> all();

/// What the server leaves behind when its input ends: its waiting queue tickets are finished (running ones
/// stay with their lease).
void atEnd();

}  // namespace vorna::cli::McpTools
