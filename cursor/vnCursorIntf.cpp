// TDSCursor: the creation function.
#include "cursor/vnCursor.h"

#include <cstring>

namespace vantle {

IUnknown* CreateDSCursorObject() { return static_cast<IDSCursor*>(new TDSCursor); }


}  // namespace vantle
