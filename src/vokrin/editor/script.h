// The editor's layout script: the module "plugin" (gfx/plugin.wren, embedded at build time).
// Constant data: [any thread].
#pragma once

#include <span>

#include "zorbel/core/embedded.h"

namespace vokrin {

// Generated from gfx/plugin.wren.
std::span<const zorbel::EmbeddedFile* const> editorScriptFiles();

// The text of the module "plugin", zero-terminated.
inline const char* pluginScriptSource() { return reinterpret_cast<const char*>(editorScriptFiles()[0]->data); }

}  // namespace vokrin
