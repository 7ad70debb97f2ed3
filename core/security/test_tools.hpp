// Test helper: fake tools as small shell scripts that record their arguments and print fixed text.
#pragma once
#include <string>
#include <string_view>

#include <vusk_core/platform/tool_runner.hpp>

#include "../engine/test_support.hpp"

namespace vusk_test {

// Points `tool` at a script in `dir` running `body`; each run appends its arguments, one per line, to
// <dir>/<tool>.argv.
inline void fake_tool(const TempDir& dir, const std::string& tool, std::string_view body) {
    const std::string path = dir / tool;
    write_tool(path, body);
    vusk_core::platform::set_tool_path(tool, path);
}

inline std::string argv_of(const TempDir& dir, const std::string& tool) {
    return read_all(dir / (tool + ".argv"));
}

// Points `tool` at a path where nothing is.
inline void absent_tool(const std::string& tool) { vusk_core::platform::set_tool_path(tool, "/nonexistent/" + tool); }

}  // namespace vusk_test
