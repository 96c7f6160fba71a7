#include "packages/base/text.hpp"
