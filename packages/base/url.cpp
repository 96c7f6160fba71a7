#include "packages/base/url.hpp"
