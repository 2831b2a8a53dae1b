/*
 * lower_value() adds its own detail to what upper/api.h gives it.
 */
#include "lower/pub.h"
#include "lower/own.h"
#include "upper/api.h"
int lower_value() { return lower_detail() + upper_value(); }
