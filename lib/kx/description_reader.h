// Reads one component folder of the component directory into a description.
#pragma once

#include "kx/component_info.h"

#include <vector>

namespace KX::CM {

// The description of `folder` (a path inside `directory`). Null when the
// folder holds no "info.xml" (it is no component) or when its description
// cannot be used; the reason is then appended to `errors`.
RPtr<RComponentInfo> read_component_folder(const CString& directory, const CString& folder,
                                           std::vector<CString>& errors);

// Component type and media names of the descriptions ("importer", "video"...),
// 0 for an unknown name.
uint32_t component_type_code(const CString& name);
uint32_t media_code(const CString& name);

} // namespace KX::CM
