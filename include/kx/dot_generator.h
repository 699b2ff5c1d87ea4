// Graphviz drawings of chains, for debugging. The file goes to the folder
// MXENCODE_DEBUG_DIR (the user's private temporary folder when unset) as
// "<name>.dot", the name reduced to a safe base name; it replaces an older
// drawing of that name whole. Nothing is displayed and no program is run.
#pragma once

#include "kx/chain.h"
#include "kx/export.h"

namespace KX::CM {

class KX_API DotGenerator {
public:
    // The path written; raises KX::CException when the file cannot be written.
    static CString CreateAndDisplayDOTGraph(const RPtr<Sys::RComponentChainDescription>& chain, const CString& name);
    // The drawing's text.
    static CString DOTText(const Sys::RComponentChainDescription& chain, const CString& name);
    // `name` without folders, ".." or characters other than letters, digits,
    // '-', '_' and '.'; "chain" when nothing but '_' and '.' is left.
    static CString SafeBaseName(const CString& name);
};

} // namespace KX::CM
