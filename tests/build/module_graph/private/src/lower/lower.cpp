/*
 * lower_value() passes on lower_detail(), which comes from lower/own.h.
 */
#include "lower/pub.h"
#include "lower/own.h"
int lower_value() { return lower_detail(); }
