/*
 * Declares lower_detail() for files that include lower's own header.
 */
#pragma once
int lower_detail();
