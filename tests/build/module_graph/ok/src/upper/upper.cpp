/*
 * upper_value() gets its result from lower through lower/pub.h alone.
 */
#include "upper/api.h"
#include "lower/pub.h"
int upper_value() { return lower_value(); }
