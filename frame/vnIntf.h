// Frame: the three engine interfaces (IDSBase, IDSCursor, IDSWriter) in slot order. The
// declarations are the public ones hosts include; the engine uses exactly the same.
#pragma once
#include "vantle/vnInterfaces.h"
