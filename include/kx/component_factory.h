// The compiled-in components: a description's implementation element names
// the factory that makes its component. No code is loaded from the component
// directory.
#pragma once

#include "kx/component.h"
#include "kx/export.h"

#include <functional>
#include <vector>

namespace KX::CM {

using RComponentFactory = std::function<RPtr<RComponent>(const RPtr<RComponentInfo>& info)>;

// Registers (or replaces) the factory of `implementation`. Safe from any thread.
KX_API void registerComponentFactory(const CString& implementation, RComponentFactory factory);
KX_API bool hasComponentFactory(const CString& implementation);
// Null when no factory has that name.
KX_API RPtr<RComponent> createComponent(const CString& implementation, const RPtr<RComponentInfo>& info);

} // namespace KX::CM
