// The name of an import descriptor's kind, as the JSON document and the
// Python module write it.
#pragma once

#include "core/ImportExport.h"

namespace modulart {

inline const char* ImportKindName(EImportKind kind)
{
    switch (kind) {
    case EImportKind::DelayLoad: return "delayLoad";
    case EImportKind::Bound: return "bound";
    case EImportKind::Normal: break;
    }
    return "normal";
}

} // namespace modulart
