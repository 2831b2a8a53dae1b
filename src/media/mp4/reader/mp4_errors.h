// Result codes of the MP4/3GP reader and of every box class. 0 is success.
#pragma once

enum Mp4Err : int {
    MP4ERR_OK = 0,
    MP4ERR_BAD_ARG = 257,  // null argument, short path, unknown handler, small buffer
    MP4ERR_NO_MEMORY = 258,
    MP4ERR_OPEN = 259,
    MP4ERR_SEEK = 260,
    MP4ERR_READ = 261,  // short read, or a top-level box past the end of the file
    MP4ERR_WRITE = 262,
    MP4ERR_OVERFLOW = 264,         // an output buffer or a fixed table is too small
    MP4ERR_END_OF_DATA = 265,      // no data yet, or no track at all
    MP4ERR_BAD_SIZE = 769,         // a size or count that does not fit
    MP4ERR_END_OF_CHILDREN = 770,  // a box of size 0 or 1
    MP4ERR_NOT_SUPPORTED = 771,
    MP4ERR_MISSING_BOX = 772,
    MP4ERR_CREATE_CHILDREN = 773,
    MP4ERR_NO_SAMPLE_TABLE = 774,  // no sample table, or no further fragment
    MP4ERR_NO_MORE_SAMPLES = 775,  // the sample walk ran off either end of the table
};

// The code's name ("MP4ERR_READ"), or "MP4ERR_?" for a value outside the family.
const char* mp4_error_name(int code);
