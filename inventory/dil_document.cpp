#include "inventory/dil_document.h"

#include "common/not_built.h"

int TIRO_CreateDIL(ODLParseResult* /*odl*/) {
    return TIRO_NOT_BUILT_REFUSAL("no inventory document is written");
}
