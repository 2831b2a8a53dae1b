/*
 * upper_value() calls lower_detail() directly, by including lower/own.h.
 */
#include "upper/api.h"
#include "lower/own.h"
int upper_value() { return lower_detail(); }
