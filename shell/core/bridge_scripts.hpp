// The document-start scripts the shell injects into the top frame of its own pages: the bridge
// global (with this run's invoke key), the three page globals, the drag-region handler and the
// link interception. Their texts are bundled from shell/page-api at build time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// In injection order: internals, the three page globals (only when `with_page_globals`, the
// configuration's global script API switch), the drag-region handler, the link interception.
// The first script carries `invoke_key` and creates the bridge on app-scheme pages only. Empty
// when the key cannot be placed (a build defect).
std::vector<std::string> bridge_document_start_scripts(std::string_view invoke_key,
                                                       std::string_view window_label,
                                                       bool with_page_globals = true,
                                                       bool link_interception = true);

} // namespace orvane
