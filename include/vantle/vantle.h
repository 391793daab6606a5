// Vantle public header: everything a host needs (interfaces, records, constants, identifiers,
// callback types, safe-array functions). Usable from C++ with nothing else of the project.
#pragma once
#include "vantle/vnBase.h"
#include "vantle/vnRecords.h"
#include "vantle/vnSafeArray.h"
#include "vantle/vnInterfaces.h"
