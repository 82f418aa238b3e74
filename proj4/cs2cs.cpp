#include "proj4/cs2cs.h"
