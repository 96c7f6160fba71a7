#include "packages/base/timefmt.hpp"
