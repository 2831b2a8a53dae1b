/*
 * Declares lower_value(), the one function this header gives its includers.
 */
#pragma once
int lower_value();
