#include "packages/json/json.hpp"
