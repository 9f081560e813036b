// The editor link of a build without an editor: the client reports no editor.
#include "vokrin/engine/editorlink.h"

namespace vokrin {

EditorLink createEditor(VokrinClient*) { return {}; }

}  // namespace vokrin
