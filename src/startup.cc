#include "startup.h"

namespace mirla {

int run() { return 0; }

}  // namespace mirla
