/*
 * Declares upper_value(), the one function this header gives its includers.
 */
#pragma once
int upper_value();
